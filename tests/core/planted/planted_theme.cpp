// A Qt platform theme plugin for the key "offscreen", the theme Qt looks
// for on the offscreen platform in QT_QPA_PLATFORM_PLUGIN_PATH and in
// every plugin folder it knows (QT_PLUGIN_PATH's among them).  Loaded, it
// notes so (PlantedNote.h); it serves nothing, and Qt goes on to its own.
#include "PlantedNote.h"

#include <QObject>
#include <QtPlugin>

namespace {
__attribute__((constructor)) void plantedThemeLoaded()
{
    planted::NoteLoaded(reinterpret_cast<const void *>(&plantedThemeLoaded));
}
}  // namespace

class PlantedTheme : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "offscreen.json")
};

#include "planted_theme.moc"
