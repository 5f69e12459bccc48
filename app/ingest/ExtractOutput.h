#pragma once
// The archiver's extract output, line by line: which kind of line it is and
// what a file line or a progress line says.
#include <QString>

namespace Ingest {

struct ExtractLine {
    enum class Kind { File, Progress, Prompt, Other };
    Kind kind = Kind::Other;
    // File line: field 4 (whole bytes) and field 6 split at its last "/".
    qint64 size = 0;
    QString folder;
    QString name;
    // Progress line: the percentage of the file in hand.
    qint64 percent = 0;
};

// The tests are made in this order, letter case ignored: "VL:" at the start
// (file line), "P:" at the start (progress line), "qva: [Q120]" or
// "qva: [A121]" at the start (the archiver asks for the next volume),
// anything else.
ExtractLine ParseExtractLine(const QString &line);

// An archiver path split at its last "/" into its folder and its name; a
// path without "/" is all name.
void SplitFilePath(QStringView path, QString &folder, QString &name);

// True when the text is a next-volume prompt as the archiver writes one:
// "qva: [Q120] ..." or "qva: [A121] ...".  The codes anywhere else (inside
// an entry name that a warning quotes, say) ask for nothing.
bool IsNextVolumePrompt(const QString &text);

// The marker that opens the archiver's end-of-run summary.
inline const QString kSummaryMarker = QStringLiteral("**** qva: execution summary ****");

// The code of the archiver's warning that it found no recorded data where
// the tape stands ("qva: [W004] warning - archive read error").
inline const QString kEndOfDataWarning = QStringLiteral("[W004]");

}  // namespace Ingest
