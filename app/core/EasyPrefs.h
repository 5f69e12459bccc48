#pragma once
// The application's few persistent settings: a text file of name=value
// lines in the user's preferences folder, held in memory as two parallel
// lists and rewritten as a whole on request.
//
// The file's mode is a new file's: asked for as 0666, less the user's
// umask.  InitPrefFile creates a missing file so; WritePrefsFile writes a
// new file and renames it over the old one, so a rewrite too gets a new
// file's mode, whatever mode the old file had.  No mode is ever set.
//
// InitPrefFile opens the preferences folder (Platform::PreferencesFolder)
// and holds it: the file is read, written and renamed inside that very
// folder, never in one that its path leads to later.  Run as root, neither
// the folder nor the file is reached through a link.
#include <QString>
#include <QStringList>

namespace EasyPrefs {

inline QString prefFile;       // full path of the preferences file
inline QStringList prefNames;
inline QStringList prefItems;  // prefItems[i] belongs to prefNames[i]

void InitPrefFile(const QString &fileName);
QString GetPrefString(const QString &name, const QString &defaultValue);
qint64 GetPrefNumber(const QString &name, qint64 defaultValue);
void SetPrefString(const QString &name, const QString &value);
void WritePrefsFile();

// The leading number of a text as a whole number cut toward zero
// ("12.9" -> 12, "-3.7" -> -3, "x" -> 0).
qint64 LeadingNumber(const QString &text);

}  // namespace EasyPrefs
