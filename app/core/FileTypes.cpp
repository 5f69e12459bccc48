/*
 * Builds the application's file types once, on demand of Init, into file-scope slots and one list,
 * and gives each type ways to list its extensions, make a file-dialog filter and test a path. Init
 * must run before the accessors return anything but empty types. Filter and Matches both derive
 * the extensions from ExtensionList. The three pseudo-types are recognised by their names, not by
 * extensions.
 */
#include "core/FileTypes.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {
FileType pApplicationXQva, pJpeg, pPng, pImageGif, pImageTiff, pFolder, pDisk, pAnyFile, pEDL, pTextLogfile, pText;
QList<FileType> pAllFileTypes;
bool initialised = false;

// The built type is copied into its slot and a second copy is appended to the list, so a slot and
// its list entry are separate values.
void declare(FileType &slot, const char *name, const char *extensions, const char *macType, const char *macCreator)
{
    FileType t;
    t.Name = QString::fromLatin1(name);
    t.Extensions = QString::fromLatin1(extensions);
    t.MacType = QString::fromLatin1(macType);
    t.MacCreator = QString::fromLatin1(macCreator);
    t.MimeType = QString();
    // Every type made here gets Imported true and the same ConformsTo text.
    t.Imported = true;
    t.ConformsTo = QStringLiteral(", public.data");
    slot = t;
    pAllFileTypes.append(t);
}
}  // namespace

QStringList FileType::ExtensionList() const
{
    QStringList out;
    // ".jfif;.jpe" gives "jfif" and "jpe"; empty pieces, and a lone ".", are dropped.
    for (const QString &e : Extensions.split(';', Qt::SkipEmptyParts)) {
        const QString bare = e.startsWith('.') ? e.mid(1) : e;
        if (!bare.isEmpty())
            out.append(bare);
    }
    return out;
}

QString FileType::Filter() const
{
    if (IsEmpty())
        return QString();
    const QStringList exts = ExtensionList();
    if (exts.isEmpty())
        return Name + QStringLiteral(" (*)");
    QStringList patterns;
    for (const QString &e : exts)
        patterns.append(QStringLiteral("*.") + e);
    return Name + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
}

bool FileType::Matches(const QString &path) const
{
    if (IsEmpty() || path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A special/disk path must be a folder that is the root of its own volume: the cleaned root
    // path and the cleaned folder path must be equal.
    if (Name == QLatin1String("special/any"))
        return info.exists();
    if (Name == QLatin1String("special/folder"))
        return info.isDir();
    if (Name == QLatin1String("special/disk")) {
        if (!info.isDir())
            return false;
        const QStorageInfo storage(info.absoluteFilePath());
        return storage.isValid()
               && QDir::cleanPath(storage.rootPath()) == QDir::cleanPath(info.absoluteFilePath());
    }
    if (!info.isFile())
        return false;
    const QString name = info.fileName();
    // The point is required and case is ignored: "a.JPG" matches "jpg", "ajpg" does not.
    for (const QString &e : ExtensionList())
        if (name.endsWith('.' + e, Qt::CaseInsensitive))
            return true;
    return false;
}

namespace FileTypes {

void Init()
{
    if (initialised)
        return;
    // The flag is set before anything is declared, so any later call returns at once.
    initialised = true;
    pAllFileTypes.clear();
    declare(pApplicationXQva, "application/x-qva", ".qva", "QVAx", "QVA");
    declare(pJpeg, "image/jpeg", ".jfif;.jpe;.jpeg;.jpg", "JPEG", "prvw");
    declare(pPng, "image/png", ".png", "PNGf", "prvw");
    declare(pImageGif, "image/gif", ".gif", "GIFf", "prvw");
    declare(pImageTiff, "image/tiff", ".jfx;.tif;.tiff", "TIFF", "????");
    declare(pFolder, "special/folder", "", "fold", "MACS");
    declare(pDisk, "special/disk", "", "disk", "MACS");
    declare(pAnyFile, "special/any", "", "????", "????");
    declare(pEDL, "text/edl", ".edl", "????", "????");
    declare(pTextLogfile, "text/logfile", ".log", "????", "????");
    declare(pText, "text", ".txt", "????", "????");
}

const FileType &ApplicationXQva() { return pApplicationXQva; }
const FileType &Jpeg() { return pJpeg; }
const FileType &Png() { return pPng; }
const FileType &ImageGif() { return pImageGif; }
const FileType &ImageTiff() { return pImageTiff; }
const FileType &Folder() { return pFolder; }
const FileType &Disk() { return pDisk; }
const FileType &AnyFile() { return pAnyFile; }
const FileType &EDL() { return pEDL; }
const FileType &TextLogfile() { return pTextLogfile; }
const FileType &Text() { return pText; }
const QList<FileType> &AllFileTypes() { return pAllFileTypes; }

}  // namespace FileTypes
