// Vulkan native-wide surfaces: the front end configures a wide width and a
// side margin, picks the frame buffer being widened (its VRAM x origin is
// the key) and clears parts of its surface; the batch flushes draw every
// batch into the current surface too, so geometry left and right of the 4:3
// picture stays visible. Surfaces are made on first use, never evicted, and
// read back as 0xFFRRGGBB rows for presentation.
//
// Design notes:
// - A slot is in use exactly when its colour image exists; its key is -1
//   otherwise. s_cur is -1 or a slot in use.
// - Uploads, fills and copies are not mirrored into the surfaces.

#include "render/vk/vk_wide.h"

#include <algorithm>
#include <cstring>

#include "render/vk/vk_context.h"
#include "render/vk/vk_perf.h"

namespace {

using vkctx::State;

// Fetches the shared Vulkan state anew on each use; nothing in this file caches it across calls,
// so scale and device are read as they stand at that moment.
State& S() {
    return vkctx::state();
}

// Value-initialises the struct before setting its type, so pNext, flags and other fields the
// caller leaves alone are null or zero rather than stack garbage handed to the driver.
template <class T>
T info(VkStructureType type) {
    T t{};
    t.sType = type;
    return t;
}

// Once four keys own surfaces, a fifth gets none: wide_surf_for returns -1 until vk_wide_free_all
// empties the slots.
constexpr int kSlots = 4;

struct WideSlot {
    VkImage img = VK_NULL_HANDLE; /* RGBA8, width * scale x 512 * scale */
    VkDeviceMemory mem = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkImage ds_img = VK_NULL_HANDLE; /* stencil bit 0 = mask bit */
    VkDeviceMemory ds_mem = VK_NULL_HANDLE;
    VkImageView ds_view = VK_NULL_HANDLE;
    VkFramebuffer fb = VK_NULL_HANDLE;
    // Layout the recorded commands leave the colour image in. The img_to helpers take its address,
    // and vk_wide_source hands that address out, so a layout change recorded elsewhere must be
    // written back here.
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    int base = -1; /* frame-buffer key, -1 when free */
};

int s_wide_w = 0;       // native pixels, 0 = mode off
int s_wide_offset = 0;  // each side margin
WideSlot s_slot[kSlots];
int s_cur = -1;
int s_cur_base = 0;  // the key last given to set_target
// In native pixels. Shift and pads are zero whenever s_view_en is 0, because vkb_wide_set_view
// zeroes them, so vk_wide_pass_begin uses them without testing the flag.
int s_view_en = 0, s_view_shift = 0, s_view_pad_l = 0, s_view_pad_r = 0;

bool ready() {
    return S().ready && S().dev;
}

// Closes the open draw pass first, since image clears, copies and a new render pass cannot be
// recorded inside a running one. The result can be null, and callers test it.
VkCommandBuffer work() {
    vkctx::draw_pass_close();
    ++vk_perf_cur().oneshot;
    return vkctx::work_begin();
}

// Pending batches belong to the target, view and margins in force when they were queued, so
// callers run this before changing any of those.
void flush_batches() {
    vkctx::draw_flush(false);
}

// Works on a half-built slot too: null handles are skipped and each handle is emptied afterwards,
// so a repeated call does nothing. Framebuffer goes before views, views before images, memory
// last. The GPU must be done with the slot, which vk_wide_free_all waits for; wide_surf_for calls
// this only before recording commands on the images.
void destroy_slot(WideSlot& w) {
    State& s = S();
    auto D = [&](auto destroy, auto& h) {
        if (h && destroy) destroy(s.dev, h, nullptr);
        h = {};
    };
    D(p_vkDestroyFramebuffer, w.fb);
    D(p_vkDestroyImageView, w.view);
    D(p_vkDestroyImageView, w.ds_view);
    D(p_vkDestroyImage, w.img);
    D(p_vkDestroyImage, w.ds_img);
    D(p_vkFreeMemory, w.mem);
    D(p_vkFreeMemory, w.ds_mem);
    w.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    w.base = -1;
}

// Names both aspects because a combined depth-stencil image changes layout as a whole.
void ds_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to,
                VkPipelineStageFlags src, VkPipelineStageFlags dst, VkAccessFlags sa, VkAccessFlags da) {
    VkImageMemoryBarrier b = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = sa;
    b.dstAccessMask = da;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Finds the surface of a key or builds one in the first free slot. Returns -1 with the mode off,
// the device not ready, the slots full or a creation step failing; a failure empties the slot
// again, so a later call can retry.
int wide_surf_for(int key) {
    if (s_wide_w <= 0 || !ready()) return -1;
    for (int i = 0; i < kSlots; ++i)
        if (s_slot[i].img && s_slot[i].base == key) return i;
    int i = 0;
    while (i < kSlots && s_slot[i].img) ++i;
    if (i == kSlots) return -1;
    State& s = S();
    WideSlot& w = s_slot[i];
    // With a wide width of 426 and scale 2 the surface is 852 x 1024. The size is fixed here,
    // which is why a new width has to free the surfaces.
    const uint32_t W = uint32_t(s_wide_w * s.scale), H = 512u * uint32_t(s.scale);
    if (!vkctx::make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                               VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                           VK_IMAGE_ASPECT_COLOR_BIT, &w.img, &w.mem, &w.view) ||
        !vkctx::make_image(
            s.ds_format, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
            VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &w.ds_img, &w.ds_mem, &w.ds_view)) {
        destroy_slot(w);
        return -1;
    }
    const VkImageView att[2] = {w.view, w.ds_view};
    VkFramebufferCreateInfo fi = info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fi.renderPass = s.rpass;
    fi.attachmentCount = 2;
    fi.pAttachments = att;
    fi.width = W;
    fi.height = H;
    fi.layers = 1;
    if (p_vkCreateFramebuffer(s.dev, &fi, nullptr, &w.fb) != VK_SUCCESS) {
        // The handle is not meaningful after a failed create, so it is nulled before destroy_slot
        // could try to destroy it.
        w.fb = VK_NULL_HANDLE;
        destroy_slot(w);
        return -1;
    }
    VkCommandBuffer cb = work();
    if (!cb) {
        destroy_slot(w);
        return -1;
    }
    // New images hold undefined contents. Clearing them makes margins that no batch has drawn yet
    // read as black with the mask bit off.
    vkctx::img_to(cb, w.img, &w.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, w.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    vkctx::img_to_color_attachment(cb, w.img, &w.layout);
    ds_barrier(cb, w.ds_img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
               VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkClearDepthStencilValue ds0{0.0f, 0};
    const VkImageSubresourceRange dsr{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdClearDepthStencilImage(cb, w.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds0, 1, &dsr);
    ds_barrier(cb, w.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    s.work_pending = 1;
    w.base = key;
    return i;
}

// Looks up without creating, so presenting or reading back a frame buffer that never had a surface
// does not use up one of the slots.
int slot_of(int key) {
    for (int i = 0; i < kSlots; ++i)
        if (s_slot[i].img && s_slot[i].base == key) return i;
    return -1;
}

// Begins a pass over the whole surface of slot i (for clears).
VkCommandBuffer begin_whole(int i) {
    State& s = S();
    WideSlot& w = s_slot[i];
    VkCommandBuffer cb = work();
    if (!cb) return VK_NULL_HANDLE;
    vkctx::img_to_color_attachment(cb, w.img, &w.layout);
    // Orders colour writes of earlier passes before the reads and writes of this one. The pass is
    // left open on return, so the caller has to end it.
    VkMemoryBarrier mb = info<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    mb.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    VkRenderPassBeginInfo bi = info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    bi.renderPass = s.rpass;
    bi.framebuffer = w.fb;
    bi.renderArea = {{0, 0}, {uint32_t(s_wide_w * s.scale), 512u * uint32_t(s.scale)}};
    p_vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    return cb;
}

// cols holds n pairs of left and right edges in scaled pixels, right edge exclusive, with n at
// most 2 to fit r below; rows are native. Batches are flushed first so that geometry queued before
// the clear ends up under it. A key without a surface gets one here.
void clear_rects(int key, int first_row, int rows, uint16_t c, const int (*cols)[2], int n) {
    if (!ready() || s_wide_w <= 0) return;
    flush_batches();
    const int i = wide_surf_for(key);
    if (i < 0) return;
    ++vk_perf_cur().wclr;
    const int sc = S().scale;
    // Clips to the 512-row surface: first_row -8 with 16 rows at scale 2 gives y0 = 0 and y1 = 16.
    // A range wholly outside leaves y0 >= y1, and nothing is recorded.
    const int y0 = std::max(first_row * sc, 0), y1 = std::min((first_row + rows) * sc, 512 * sc);
    if (y0 >= y1) return;
    VkCommandBuffer cb = begin_whole(i);
    if (!cb) return;
    VkClearAttachment att[2] = {};
    att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    att[0].colorAttachment = 0;
    // Red sits in the low five bits: 0x7C1F gives red 31, green 0, blue 31, so 1.0, 0.0, 1.0. Bit
    // 15 goes to alpha and also to stencil bit 0, keeping the two copies of the mask bit equal.
    att[0].clearValue.color = {{float(c & 31) / 31.0f, float((c >> 5) & 31) / 31.0f,
                                float((c >> 10) & 31) / 31.0f, (c & 0x8000) ? 1.0f : 0.0f}};
    att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    att[1].clearValue.depthStencil = {0.0f, (c & 0x8000) ? 1u : 0u};
    VkClearRect r[2] = {};
    for (int k = 0; k < n; ++k) {
        r[k].rect = {{cols[k][0], y0}, {uint32_t(cols[k][1] - cols[k][0]), uint32_t(y1 - y0)}};
        r[k].layerCount = 1;
    }
    p_vkCmdClearAttachments(cb, 2, att, uint32_t(n), r);
    p_vkCmdEndRenderPass(cb);
    S().work_pending = 1;
}

}  // namespace

int vk_wide_current() {
    return s_cur;
}

// On true the render pass is left open in cb, and push is filled in but not recorded; both are
// left to the caller. On false nothing was recorded and push is untouched.
bool vk_wide_pass_begin(VkCommandBuffer cb, int da_y1, int da_y2, VkbWidePush* push) {
    if (s_cur < 0 || !ready()) return false;
    State& s = S();
    WideSlot& w = s_slot[s_cur];
    const int sc = s.scale;
    ++vk_perf_cur().wide;
    vkctx::img_to_color_attachment(cb, w.img, &w.layout);
    // Makes stencil written by an earlier pass visible to this pass's tests; the same struct is
    // then reused for colour.
    VkMemoryBarrier mb = info<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    mb.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    mb.dstAccessMask =
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    p_vkCmdPipelineBarrier(
        cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 1, &mb, 0,
        nullptr, 0, nullptr);
    mb.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    VkRenderPassBeginInfo bi = info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    bi.renderPass = s.rpass;
    bi.framebuffer = w.fb;
    bi.renderArea = {{0, 0}, {uint32_t(s_wide_w * sc), 512u * uint32_t(sc)}};
    p_vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp{0.0f, 0.0f, float(s_wide_w * sc), float(512 * sc), 0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
    // Both draw-area rows are inclusive. Rows 10 to 600 clip to 10 to 511, a height of 502; a
    // reversed area gives height 0, so nothing is drawn rather than a negative size wrapping to a
    // huge unsigned one.
    const int y1 = std::max(da_y1, 0);
    const int h = std::max(0, std::min(da_y2, 511) - y1 + 1);
    const int wcols = std::max(0, s_wide_w - s_view_pad_l - s_view_pad_r);
    const VkRect2D r{{s_view_pad_l * sc, y1 * sc}, {uint32_t(wcols * sc), uint32_t(h * sc)}};
    p_vkCmdSetScissor(cb, 0, 1, &r);
    // Maps VRAM x to surface x. With origin 320, side offset 53 and no shift this is -267, so VRAM
    // x 320 lands on column 53, just right of the left margin.
    push->x_offset = float(s_view_shift + s_wide_offset - s_cur_base);
    push->half_width = float(s_wide_w) / 2.0f;
    return true;
}

bool vk_wide_full_rect(int x, int w, int* wide_width) {
    if (s_cur < 0) return false;
    // The picture width without margins: 426 - 2 * 53 = 320. With origin 0, a rectangle at x 0 and
    // width 320 passes, as does x -4 with width 324; x 0 with width 319 does not.
    const int w43 = s_wide_w - 2 * s_wide_offset;
    if (x > s_cur_base || w43 < 1 || x + w - s_cur_base < w43) return false;
    *wide_width = s_wide_w;
    return true;
}

// The layout is returned as a pointer into the slot, so the user updates the tracked value
// directly. The handles are valid only until the surfaces are freed.
bool vk_wide_source(int key, VkbWideSource* out) {
    if (!ready() || s_wide_w <= 0) return false;
    const int i = slot_of(key);
    if (i < 0) return false;
    *out = {s_slot[i].img, s_slot[i].view, &s_slot[i].layout, s_wide_w, s_wide_offset};
    return true;
}

void vk_wide_free_all() {
    bool any = false;
    for (const WideSlot& w : s_slot) any = any || w.img;
    // With no surface there is nothing the GPU could be using, so the costly waits are skipped.
    if (any && S().dev) {
        vk_gpu_sync_internal();
        // A present still in flight may be reading a surface.
        if (p_vkQueueWaitIdle) p_vkQueueWaitIdle(S().queue);
    }
    for (WideSlot& w : s_slot) destroy_slot(w);
    s_cur = -1;
}

// Goes further than vkb_wide_configure with width 0, which keeps the view settings and the last
// key.
void vk_wide_reset() {
    vk_wide_free_all();
    s_wide_w = s_wide_offset = 0;
    s_view_en = s_view_shift = s_view_pad_l = s_view_pad_r = 0;
    s_cur_base = 0;
}

extern "C" {

// A change of offset alone keeps the surfaces, as their size depends only on width. A new width
// frees them and leaves no current target, so drawing reaches a surface again only after
// vkb_wide_set_target.
void vkb_wide_configure(int width, int offset) {
    if (!ready() || (width == s_wide_w && offset == s_wide_offset)) return;
    flush_batches();
    if (width <= 0) {
        vk_wide_free_all();
        s_wide_w = s_wide_offset = 0;
        return;
    }
    if (width != s_wide_w) vk_wide_free_all();
    s_wide_w = width;
    s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (!enabled) shift = pad_left = pad_right = 0;
    // Folds any nonzero value to 1 so that the comparison below does not flush batches for an
    // unchanged view.
    enabled = enabled != 0;
    if (enabled == s_view_en && shift == s_view_shift && pad_left == s_view_pad_l &&
        pad_right == s_view_pad_r)
        return;
    flush_batches();
    s_view_en = enabled;
    s_view_shift = shift;
    s_view_pad_l = pad_left;
    s_view_pad_r = pad_right;
}

void vkb_wide_set_target(int key) {
    if (!ready()) {
        s_cur = -1;
        return;
    }
    // A current surface with the same key costs no flush. While s_cur is -1 each call tries again
    // to get a surface, for example after a full table was emptied.
    if (s_cur < 0 || s_slot[s_cur].base != key) {
        flush_batches();
        s_cur = wide_surf_for(key);
    }
    s_cur_base = key;
}

void vkb_wide_disable_target(void) {
    if (s_cur < 0) return;
    flush_batches();
    s_cur = -1;
}

void vkb_wide_clear(int key, int first_row, int rows, uint16_t colour15) {
    const int cols[1][2] = {{0, s_wide_w * S().scale}};
    clear_rects(key, first_row, rows, colour15, cols, 1);
}

void vkb_wide_clear_margins(int key, int first_row, int rows, uint16_t colour15, int flags) {
    const int sc = S().scale;
    // Without margins, or with margins that would meet or overlap, there is no side strip to
    // clear.
    if (s_wide_offset <= 0 || 2 * s_wide_offset * sc >= s_wide_w * sc) return;
    int cols[2][2];
    int n = 0;
    if (flags & 1) {
        cols[n][0] = 0;
        cols[n][1] = s_wide_offset * sc;
        ++n;
    }
    // Bit 0 selects the left strip, bit 1 the right. For width 426, offset 53 and scale 2 they
    // span columns 0 to 106 and 746 to 852.
    if (flags & 2) {
        cols[n][0] = (s_wide_w - s_wide_offset) * sc;
        cols[n][1] = s_wide_w * sc;
        ++n;
    }
    if (n) clear_rects(key, first_row, rows, colour15, cols, n);
}

// pitch is in bytes, and out must hold the scaled rows. Returns the number of pixels written, or 0
// when nothing was copied.
int vkb_render_wide_display(uint32_t* out, int pitch, int key, int first_row, int rows) {
    if (!ready() || s_wide_w <= 0 || !out) return 0;
    const int i = slot_of(key);
    if (i < 0) return 0;
    vkctx::draw_flush(true);
    State& s = S();
    const int sc = s.scale;
    const int y0 = std::max(first_row * sc, 0);
    // Clips at the surface bottom: first_row 500 with 240 rows at scale 1 copies 12 rows.
    const int n = std::min(rows * sc, 512 * sc - y0);
    if (n <= 0) return 0;
    const int W = s_wide_w * sc;
    VkBuffer b = VK_NULL_HANDLE;
    VkDeviceMemory m = VK_NULL_HANDLE;
    void* p = nullptr;
    if (!vkctx::staging_get(VkDeviceSize(W) * 4 * VkDeviceSize(n), &b, &m, &p)) return 0;
    VkCommandBuffer cb = work();
    if (!cb) {
        vkctx::staging_put(b, m);
        return 0;
    }
    WideSlot& w = s_slot[i];
    vkctx::img_to_transfer_src(cb, w.img, &w.layout);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {0, y0, 0};
    c.imageExtent = {uint32_t(W), uint32_t(n), 1};
    p_vkCmdCopyImageToBuffer(cb, w.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, 1, &c);
    // Puts the image back into the layout the draw passes expect before the sync runs the
    // commands.
    vkctx::img_to_color_attachment(cb, w.img, &w.layout);
    s.work_pending = 1;
    // The copy has to finish on the GPU before the mapped staging memory is read below.
    vk_gpu_sync_internal();
    const uint8_t* src = static_cast<const uint8_t*>(p);
    for (int y = 0; y < n; ++y) {
        uint32_t* row =
            reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(y) * size_t(pitch));
        for (int x = 0; x < W; ++x) {
            const uint8_t* q = src + (size_t(y) * W + x) * 4;
            // Swaps RGBA bytes to ARGB and forces alpha opaque, since the stored alpha is the mask
            // bit: bytes 10 20 30 00 (hex) become 0xFF102030.
            row[x] = 0xFF000000u | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
        }
    }
    vkctx::staging_put(b, m);
    return W * n;
}

}  // extern "C"
