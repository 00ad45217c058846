/* Where a presented picture lands in the swapchain image: fitting at the
 * display aspect (pillarbox or letterbox), the aspect of a native-wide
 * surface, and the rows a short CPU picture takes. Pure rules for the
 * present path. */
#ifndef KARVO_RENDER_VK_VK_FIT_H
#define KARVO_RENDER_VK_VK_FIT_H

struct VkbFitRect {
    int x0, y0, x1, y1; /* destination in swapchain pixels, x1/y1 exclusive */
};

/* The picture fitted into a W x H image at num : den (4 : 3 when either is
 * not positive, so no division by zero). */
VkbFitRect vk_fit_rect(int W, int H, int num, int den);
/* The aspect of a wide surface: 4 * width : 3 * (width - 2 * offset), the
 * width itself when that difference is not positive. */
void vk_wide_aspect(int wide_width, int offset, int* num, int* den);
/* A CPU picture of `height` rows shown in `r`: rows under 240 are shown
 * height * D / 240 tall (D the rectangle's height), centred vertically. */
VkbFitRect vk_cpu_picture_rect(VkbFitRect r, int height);

#endif
