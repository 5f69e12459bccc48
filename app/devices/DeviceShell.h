#pragma once
// Small helpers shared by device discovery, type detection and the LTFS
// volume routines: the text-field conventions their parsers use.  Text is
// compared without regard to the case of letters.
#include <QString>

namespace Devices {

// Field n (from 1) of text split at sep: the text between the (n-1)th and
// the nth occurrence of sep; the last field runs to the end; empty when the
// text has fewer fields.
QString Field(const QString &text, const QString &sep, int n);

// Number of fields of text split at sep (1 for a text without sep).
int FieldCount(const QString &text, const QString &sep);

// The volume name an LTFS index gives its root directory, from the index
// with every element on a line of its own: within the first <directory>
// element (up to the next "<directory>" or the end), the text of the first
// <name> element (up to "</name>", the next "<name>" or the end), with every
// "," and "'" removed.  Line breaks stay.  Empty when a tag is missing.
QString LtfsIndexVolumeName(const QString &index);

// A name that can stand as one folder inside another: "/" and the control
// characters (NUL, tab, CR, LF, ...) become "_", and so does every leading
// "." (no hidden folder, no "." or "..").
QString SafeFolderName(const QString &name);

}  // namespace Devices
