// A Qt platform plugin for the key "offscreen", which Qt looks for first in
// QT_QPA_PLATFORM_PLUGIN_PATH.  Loaded, it notes so (PlantedNote.h); it
// serves nothing, and Qt goes on to its own.
#include "PlantedNote.h"

#include <QObject>
#include <QtPlugin>

namespace {
__attribute__((constructor)) void plantedPlatformLoaded()
{
    planted::NoteLoaded(reinterpret_cast<const void *>(&plantedPlatformLoaded));
}
}  // namespace

class PlantedPlatform : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "offscreen.json")
};

#include "planted_platform.moc"
