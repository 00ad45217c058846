// The per-vblank host frame: installed by bring-up as the GPU's vblank hook.
#pragma once

extern "C" void sdl_vblank_present(void);
