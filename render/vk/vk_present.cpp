// Vulkan presentation: the host frame's pictures (the displayed VRAM
// rectangle, a CPU picture for 24-bit displays, a blank frame) fitted into
// the window at the display aspect, with the host's overlay images copied
// over them, and one statistics record closed per present. A native-wide
// surface is shown the same way in place of the VRAM rectangle. Every present
// first completes the drawing recorded so far.
//
// Design notes:
// - Pictures reach the swapchain image by an image blit (the sampling pass
//   is not built yet; the blit is what runs when that pass is missing).
// - The CPU-picture image and its staging buffer follow the picture size;
//   the overlay staging buffer only grows. Both go at teardown.

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include "host/host_osd.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "render/vk/vk_fit.h"
#include "render/vk/vk_perf.h"
#include "render/vk/vk_wide.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

namespace {

using vkctx::State;

State& S() {
    return vkctx::state();
}

template <class T>
T info(VkStructureType type) {
    T t{};
    t.sType = type;
    return t;
}

int s_aspect_num = 4, s_aspect_den = 3;
uint32_t s_present_idx = 0;

// CPU-picture cache.
VkImage s_cpres_img = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_bmem = VK_NULL_HANDLE;
void* s_cpres_map = nullptr;
int s_cpres_w = 0, s_cpres_h = 0;

// Overlay staging buffer.
VkBuffer s_osd_buf = VK_NULL_HANDLE;
VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
void* s_osd_map = nullptr;
VkDeviceSize s_osd_cap = 0;

bool host_buffer(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    State& s = S();
    VkBufferCreateInfo bi = info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (p_vkCreateBuffer(s.dev, &bi, nullptr, buf) != VK_SUCCESS) {
        *buf = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s.dev, *buf, &req);
    const int type = vkctx::memory_type(
        req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type < 0 ? 0u : uint32_t(type);
    if (type < 0 || p_vkAllocateMemory(s.dev, &ai, nullptr, mem) != VK_SUCCESS) {
        *mem = VK_NULL_HANDLE;
        p_vkDestroyBuffer(s.dev, *buf, nullptr);
        *buf = VK_NULL_HANDLE;
        return false;
    }
    if (p_vkBindBufferMemory(s.dev, *buf, *mem, 0) != VK_SUCCESS ||
        p_vkMapMemory(s.dev, *mem, 0, VK_WHOLE_SIZE, 0, map) != VK_SUCCESS) {
        p_vkDestroyBuffer(s.dev, *buf, nullptr);
        p_vkFreeMemory(s.dev, *mem, nullptr);
        *buf = VK_NULL_HANDLE;
        *mem = VK_NULL_HANDLE;
        *map = nullptr;
        return false;
    }
    return true;
}

void free_buffer(VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    State& s = S();
    if (*map && p_vkUnmapMemory) p_vkUnmapMemory(s.dev, *mem);
    if (*buf && p_vkDestroyBuffer) p_vkDestroyBuffer(s.dev, *buf, nullptr);
    if (*mem && p_vkFreeMemory) p_vkFreeMemory(s.dev, *mem, nullptr);
    *buf = VK_NULL_HANDLE;
    *mem = VK_NULL_HANDLE;
    *map = nullptr;
}

void free_cpu_picture() {
    State& s = S();
    if (s_cpres_img && p_vkDestroyImage) p_vkDestroyImage(s.dev, s_cpres_img, nullptr);
    if (s_cpres_mem && p_vkFreeMemory) p_vkFreeMemory(s.dev, s_cpres_mem, nullptr);
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    free_buffer(&s_cpres_buf, &s_cpres_bmem, &s_cpres_map);
    s_cpres_w = s_cpres_h = 0;
}

uint64_t now_qpc() {
    return SDL_GetPerformanceCounter();
}

void close_record() {
    vk_perf_close_record(s_present_idx++, now_qpc());
}

// Swapchain image (fresh from acquire) to transfer destination, cleared to
// black unless the picture about to be drawn covers all of it.
void clear_black(VkCommandBuffer cb, VkImage img, bool covered = false) {
    VkImageMemoryBarrier b = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
    const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!covered) p_vkCmdClearColorImage(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    // The blit and overlay copies below write after the clear.
    VkMemoryBarrier mb = info<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0,
                           nullptr, 0, nullptr);
}

void blit(VkCommandBuffer cb, VkImage src, int sx0, int sy0, int sx1, int sy1, VkImage dst, VkbFitRect d,
          bool linear) {
    if (d.x1 <= d.x0 || d.y1 <= d.y0 || sx1 <= sx0 || sy1 <= sy0) return;
    VkImageBlit r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.srcOffsets[0] = {sx0, sy0, 0};
    r.srcOffsets[1] = {sx1, sy1, 1};
    r.dstOffsets[0] = {d.x0, d.y0, 0};
    r.dstOffsets[1] = {d.x1, d.y1, 1};
    p_vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     1, &r, linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    ++vk_perf_cur().blit;
}

// One overlay image into the staging buffer at `offset` and onto the image.
void osd_copy_rect(VkCommandBuffer cb, VkImage img, const uint32_t* px, int w, int h, int x, int y,
                   VkDeviceSize offset) {
    const State& s = S();
    if (w < 1 || h < 1 || !px) return;
    const int W = int(s.sc_extent.width), H = int(s.sc_extent.height);
    const int cw = std::min(w, W - x), ch = std::min(h, H - y);
    if (cw < 1 || ch < 1 || x < 0 || y < 0) return;
    std::memcpy(static_cast<uint8_t*>(s_osd_map) + offset, px, size_t(w) * size_t(h) * 4);
    VkBufferImageCopy c{};
    c.bufferOffset = offset;
    c.bufferRowLength = uint32_t(w);
    c.bufferImageHeight = uint32_t(h);
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {x, y, 0};
    c.imageExtent = {uint32_t(cw), uint32_t(ch), 1};
    p_vkCmdCopyBufferToImage(cb, s_osd_buf, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
}

struct Overlay {
    const uint32_t* px = nullptr;
    int w = 0, h = 0, x = 0, y = 0;
};

void finish_present(VkCommandBuffer cb, VkImage img, uint32_t index, uint32_t slot) {
    State& s = S();
    const int W = int(s.sc_extent.width), H = int(s.sc_extent.height);
    Overlay o[4];
    o[0].x = o[0].y = 8;
    if (!host_osd_image(&o[0].px, &o[0].w, &o[0].h)) o[0].px = nullptr;
    if (host_osd_volume_image(&o[1].px, &o[1].w, &o[1].h)) {
        o[1].x = o[1].w + 8 < W ? W - o[1].w - 8 : 8;
        o[1].y = o[1].h < H ? (H - o[1].h) / 2 : 8;
    } else {
        o[1].px = nullptr;
    }
    if (psx_rewind_overlay_image(&o[2].px, &o[2].w, &o[2].h)) {
        o[2].x = o[2].w < W ? (W - o[2].w) / 2 : 0;
        o[2].y = H - int(float(o[2].h) * psx_rewind_slide() + 0.5f);
    } else {
        o[2].px = nullptr;
    }
    if (psx_savestate_menu_overlay_image(&o[3].px, &o[3].w, &o[3].h)) {
        o[3].x = o[3].w < W ? (W - o[3].w) / 2 : 0;
        o[3].y = o[3].h < H ? (H - o[3].h) / 2 : 0;
    } else {
        o[3].px = nullptr;
    }
    VkDeviceSize total = 0;
    for (const Overlay& e : o)
        if (e.px && e.w > 0 && e.h > 0) total += VkDeviceSize(e.w) * VkDeviceSize(e.h) * 4;
    const bool bgra = s.sc_format == VK_FORMAT_B8G8R8A8_UNORM || s.sc_format == VK_FORMAT_B8G8R8A8_SRGB;
    if (total && bgra) {
        if (s_osd_cap < total) {
            p_vkQueueWaitIdle(s.queue);
            free_buffer(&s_osd_buf, &s_osd_mem, &s_osd_map);
            s_osd_cap = 0;
            if (host_buffer(total, &s_osd_buf, &s_osd_mem, &s_osd_map)) s_osd_cap = total;
        }
        if (s_osd_cap >= total) {
            VkDeviceSize at = 0;
            for (const Overlay& e : o) {
                if (!e.px || e.w <= 0 || e.h <= 0) continue;
                osd_copy_rect(cb, img, e.px, e.w, e.h, e.x, e.y, at);
                at += VkDeviceSize(e.w) * VkDeviceSize(e.h) * 4;
            }
        }
    }
    (void)host_osd_present_done();
    vkctx::submit_present(cb, img, index, slot);
}

VkbFitRect fit(bool force_4_3) {
    const State& s = S();
    return vk_fit_rect(int(s.sc_extent.width), int(s.sc_extent.height), force_4_3 ? 4 : s_aspect_num,
                       force_4_3 ? 3 : s_aspect_den);
}

}  // namespace

namespace vkctx {

void present_objects_release() {
    free_cpu_picture();
    free_buffer(&s_osd_buf, &s_osd_mem, &s_osd_map);
    s_osd_cap = 0;
    s_present_idx = 0;
}

}  // namespace vkctx

extern "C" {

void vk_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_aspect_num = num;
    s_aspect_den = den;
}

// A fitted picture reaching every edge needs no black clear around it.
static bool covers_extent(const VkbFitRect& d) {
    const State& s = S();
    return d.x0 <= 0 && d.y0 <= 0 && d.x1 >= int(s.sc_extent.width) && d.y1 >= int(s.sc_extent.height);
}

int vk_renderer_present_vram(int x, int y, int w, int h, int post_filter, int force_4_3) {
    State& s = S();
    if (!s.ctx_ok || !s.ready) return 0;
    vkctx::draw_flush(true);
    vk_gpu_sync_internal();
    VkImage img = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint32_t index = 0, slot = 0;
    if (!vkctx::acquire_present(&img, &cb, &index, &slot)) return 1;
    const int sc = s.scale;
    x = std::clamp(x, 0, 1023);
    y = std::clamp(y, 0, 511);
    w = std::clamp(w, 0, 1024 - x);
    h = std::clamp(h, 0, 512 - y);
    const VkbFitRect d = fit(force_4_3 != 0);
    clear_black(cb, img, w > 0 && h > 0 && covers_extent(d));
    vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
    blit(cb, s.vram_img, x * sc, y * sc, (x + w) * sc, (y + h) * sc, img, d, post_filter != 0);
    finish_present(cb, img, index, slot);
    close_record();
    return 1;
}

// The rows of a native-wide surface over its whole width, fitted at the
// surface's own aspect (its margins are the wider picture). 0 when there is
// nothing to show, so the host takes another path.
int vk_renderer_present_wide(int key, int first_row, int rows, int post_filter) {
    State& s = S();
    if (!s.ctx_ok || !s.ready) return 0;
    VkbWideSource src{};
    if (!vk_wide_source(key, &src)) return 0;
    const int sc = s.scale;
    const int64_t top = int64_t(first_row) * sc, end = (int64_t(first_row) + rows) * sc;
    const int y0 = int(std::clamp<int64_t>(top, 0, 512 * sc)),
              y1 = int(std::clamp<int64_t>(end, 0, 512 * sc));
    if (rows < 1 || y0 >= y1) return 0;
    vkctx::draw_flush(true);
    vk_gpu_sync_internal();
    VkImage img = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint32_t index = 0, slot = 0;
    if (!vkctx::acquire_present(&img, &cb, &index, &slot)) return 1;
    int num = 4, den = 3;
    vk_wide_aspect(src.width, src.offset, &num, &den);
    const VkbFitRect d = vk_fit_rect(int(s.sc_extent.width), int(s.sc_extent.height), num, den);
    clear_black(cb, img, covers_extent(d));
    vkctx::img_to_transfer_src(cb, src.img, src.layout);
    blit(cb, src.img, 0, y0, src.width * sc, y1, img, d, post_filter != 0);
    // Later batches draw into it again.
    vkctx::img_to_color_attachment(cb, src.img, src.layout);
    finish_present(cb, img, index, slot);
    close_record();
    return 1;
}

void vk_renderer_present_cpu(const uint32_t* pixels, int width, int height, int linear, int force_4_3) {
    State& s = S();
    if (!s.ctx_ok || !s.ready || !pixels || width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return vk_renderer_present_blank();
    vkctx::draw_flush(false);
    vk_gpu_sync_internal();
    if (width != s_cpres_w || height != s_cpres_h) {
        p_vkQueueWaitIdle(s.queue);
        free_cpu_picture();
        VkImageCreateInfo ci = info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = VK_FORMAT_B8G8R8A8_UNORM;
        ci.extent = {uint32_t(width), uint32_t(height), 1};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        bool ok = host_buffer(VkDeviceSize(width) * VkDeviceSize(height) * 4, &s_cpres_buf, &s_cpres_bmem,
                              &s_cpres_map) &&
                  p_vkCreateImage(s.dev, &ci, nullptr, &s_cpres_img) == VK_SUCCESS;
        if (ok) {
            VkMemoryRequirements req{};
            p_vkGetImageMemoryRequirements(s.dev, s_cpres_img, &req);
            const int type = vkctx::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
            VkMemoryAllocateInfo ai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
            ai.allocationSize = req.size;
            ai.memoryTypeIndex = type < 0 ? 0u : uint32_t(type);
            ok = type >= 0 && p_vkAllocateMemory(s.dev, &ai, nullptr, &s_cpres_mem) == VK_SUCCESS &&
                 p_vkBindImageMemory(s.dev, s_cpres_img, s_cpres_mem, 0) == VK_SUCCESS;
        }
        if (!ok) {
            free_cpu_picture();
            return vk_renderer_present_blank();
        }
        s_cpres_w = width;
        s_cpres_h = height;
    }
    std::memcpy(s_cpres_map, pixels, size_t(width) * size_t(height) * 4);
    VkImage img = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint32_t index = 0, slot = 0;
    if (!vkctx::acquire_present(&img, &cb, &index, &slot)) return;
    vkctx::img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {uint32_t(width), uint32_t(height), 1};
    p_vkCmdCopyBufferToImage(cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    vkctx::img_to_transfer_src(cb, s_cpres_img, &s_cpres_layout);
    clear_black(cb, img);
    const VkbFitRect d = vk_cpu_picture_rect(fit(force_4_3 != 0), height);
    blit(cb, s_cpres_img, 0, 0, width, height, img, d, linear != 0);
    finish_present(cb, img, index, slot);
    p_vkQueueWaitIdle(s.queue);  // the cached image and buffer are reused next frame
    close_record();
}

void vk_renderer_present_blank(void) {
    State& s = S();
    if (!s.ctx_ok || !s.ready) return;
    vkctx::draw_flush(false);
    vk_gpu_sync_internal();
    VkImage img = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint32_t index = 0, slot = 0;
    if (!vkctx::acquire_present(&img, &cb, &index, &slot)) return;
    clear_black(cb, img);
    finish_present(cb, img, index, slot);
    close_record();
}

}  // extern "C"
