#pragma once
// The application's named pictures (icons of the please-wait dialogs, the
// About banner, the padlock of the authorisation window, ...).
#include <QPixmap>
#include <QString>

namespace Pictures {
// The picture with this name ("TapeRewind", "TapeLoad", "stop", "ReelCat",
// "Library_32x32", "Lib2240", "Marlox_Dravio_500", "SecurityMain64", ...);
// loaded on first use and kept for the run.
QPixmap Get(const QString &name);
// The application's badge ("ingest32x32", "ingest64x64") drawn at any size
// in pixels: its icon in the desktop's icon theme.
QPixmap Badge(int size);
}
