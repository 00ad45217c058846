/* Present image ring: the last 600 presented frames as 120-row RGB565
 * thumbnails. The pixel store is allocated on first use
 * (PSX_PRESENT_IMAGE_RING=0 disables the ring). */
#ifndef KARVO_PRESENT_IMAGE_RING_H
#define KARVO_PRESENT_IMAGE_RING_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define PRESENT_IMAGE_SLOTS 600
#define PRESENT_IMAGE_ROWS 120
#define PRESENT_IMAGE_MAX_W 720

int present_image_ring_thumb_w(int width, int height);
int present_image_ring_accepting(void);
void present_image_ring_push(int32_t frame, const uint8_t* rgbx, int width, int stride, int flip);
void present_image_ring_push_argb(int32_t frame, const uint32_t* argb, int width, int height, int row_step);
int present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
void present_image_ring_span(int32_t* lowest, int32_t* highest, int* count);
void present_image_ring_sequence_span(uint32_t* lowest, uint32_t* highest);
/* New RGB copies (3 bytes a pixel) the caller frees with free(). */
int present_image_ring_get_rgb(int32_t frame, uint8_t** pixels, int* width, int* height);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** pixels, int* width, int* height,
                                        int32_t* frame);
#ifdef __cplusplus
}
#endif
#endif
