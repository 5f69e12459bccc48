// A library for LD_PRELOAD: loaded, it notes so (PlantedNote.h); and so it
// does when the process ends normally with it loaded.  A process that
// starts afresh (execve) without it ends the first image without the note.
#include "PlantedNote.h"

namespace {
__attribute__((constructor)) void plantedPreloadLoaded()
{
    planted::NoteLoaded(reinterpret_cast<const void *>(&plantedPreloadLoaded));
}
__attribute__((destructor)) void plantedPreloadHeldToTheEnd()
{
    planted::NoteLoaded(reinterpret_cast<const void *>(&plantedPreloadLoaded), "held to the end");
}
}  // namespace
