#pragma once
// The file types the application declares at start-up.  The log file type
// filters the debug log's save dialog; the folder type is what the main
// window's drop targets accept.  The others are declared only.
#include <QList>
#include <QString>
#include <QStringList>

struct FileType {
    QString Name;          // MIME-style display name ("text/logfile")
    QString Extensions;    // ".log", ".jfif;.jpe;.jpeg;.jpg"; empty for the pseudo-types
    QString MacType;       // classic four-character type code, as stored
    QString MacCreator;    // classic creator code, as stored
    QString MimeType;      // empty for every type
    bool Imported = false; // a type the application uses, not one it owns
    QString ConformsTo;

    bool IsEmpty() const { return Name.isEmpty(); }
    // The extensions without their points ("log").
    QStringList ExtensionList() const;
    // A filter for a file dialog: "text/logfile (*.log)"; the pseudo-types
    // give "<name> (*)".
    QString Filter() const;
    // Whether the file or folder at this path is of this type.
    bool Matches(const QString &path) const;
};

namespace FileTypes {
// Creates the eleven types; run once at early start-up.  Running it again
// changes nothing.
void Init();

// Each returns its type; an empty type before Init().
const FileType &ApplicationXQva();
const FileType &Jpeg();
const FileType &Png();
const FileType &ImageGif();
const FileType &ImageTiff();
const FileType &Folder();
const FileType &Disk();
const FileType &AnyFile();
const FileType &EDL();
const FileType &TextLogfile();
const FileType &Text();

// All eleven, in the order they are created; empty before Init().
const QList<FileType> &AllFileTypes();
}  // namespace FileTypes
