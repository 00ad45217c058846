/* The clamp box and texel offset that make a Vulkan textured triangle or
 * sprite select the texels the console selects: coordinates that run
 * backwards across the screen are raised by one, and a box that crosses a
 * 256-texel boundary opens to the whole page (0..255). Pure rules for the
 * textured batch. */
#ifndef KARVO_RENDER_VK_VK_TEX_BOX_H
#define KARVO_RENDER_VK_VK_TEX_BOX_H

struct VkbTexBox {
    int umin, vmin, umax, vmax; /* inclusive texel box, 0..255 */
};

/* A triangle's box; may raise u[] or v[] of all three vertices by one.
 * x, y are the integer screen positions. */
VkbTexBox vk_tri_tex_box(const int x[3], const int y[3], int u[3], int v[3], bool perspective);
/* A rectangle's box from its two corner coordinates; may raise them by one. */
VkbTexBox vk_rect_tex_box(int* u0, int* v0, int* u1, int* v1);

#endif
