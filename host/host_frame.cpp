// Per-vblank host frame hook installed by bring-up. Stand-in until the host
// frame lands: it returns at once, so a run has no presentation or input.
#include "host/host_frame.h"

extern "C" void sdl_vblank_present(void) {}
