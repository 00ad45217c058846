/* Vulkan native-wide surfaces: up to four wider off-screen pictures, one per
 * frame buffer, into which every batch is drawn a second time while one is
 * current. The batch flushes (gpu_vk_renderer) ask for a pass into the
 * current surface; the operation table's wide slots live here. */
#ifndef KARVO_RENDER_VK_VK_WIDE_H
#define KARVO_RENDER_VK_VK_WIDE_H

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>

struct VkbWidePush {
    float x_offset;   /* view shift + side offset - frame-buffer origin */
    float half_width; /* wide width / 2 */
};

/* The current slot, or -1. */
int vk_wide_current();
/* Begins the render pass into the current surface with its viewport and
 * scissor (rows from the draw area); false when none is current. */
bool vk_wide_pass_begin(VkCommandBuffer cb, int da_y1, int da_y2, VkbWidePush* push);
/* A flat rectangle spanning the current frame buffer's whole 4:3 picture:
 * true with the surface width when it must also cover the surface. */
bool vk_wide_full_rect(int x, int w, int* wide_width);
/* The surface of `key` as a present source: its image, view, tracked layout,
 * wide width and side offset; false with the mode off or no surface for the key. */
struct VkbWideSource {
    VkImage img;
    VkImageView view;
    VkImageLayout* layout;
    int width, offset;
};
bool vk_wide_source(int key, VkbWideSource* out);
/* Completes recorded work, then frees every surface (teardown and width changes). */
void vk_wide_free_all();
/* Frees every surface and forgets width, offset, view and target (teardown). */
void vk_wide_reset();

extern "C" {
void vkb_wide_configure(int width, int offset);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void vkb_wide_set_target(int key);
void vkb_wide_disable_target(void);
void vkb_wide_clear(int key, int first_row, int rows, uint16_t colour15);
void vkb_wide_clear_margins(int key, int first_row, int rows, uint16_t colour15, int flags);
int vkb_render_wide_display(uint32_t* out, int pitch, int key, int first_row, int rows);
}

#endif
