/* Text translation as the GPU core sees it: re-applies VRAM patches after a
 * CPU-to-VRAM upload. */
#ifndef KARVO_TEXT_XLATE_H
#define KARVO_TEXT_XLATE_H
#ifdef __cplusplus
extern "C" {
#endif
void text_xlate_vram_upload(int x, int y, int w, int h);
#ifdef __cplusplus
}
#endif
#endif
