// A library for LD_PRELOAD: loaded, it notes so (PlantedNote.h).
#include "PlantedNote.h"

namespace {
__attribute__((constructor)) void plantedPreloadLoaded()
{
    planted::NoteLoaded(reinterpret_cast<const void *>(&plantedPreloadLoaded));
}
}  // namespace
