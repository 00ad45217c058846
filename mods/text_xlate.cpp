/* stand-in until text translation lands: no patch is ever loaded. */
#include "mods/text_xlate.h"
extern "C" {
void text_xlate_vram_upload(int, int, int, int) {}
}
