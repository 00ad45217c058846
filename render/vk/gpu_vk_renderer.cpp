// Vulkan renderer: the operation table VK_BACKEND. Fills, writes and CPU
// transfers run on the CPU copy of VRAM (the mirror) through the software
// rasterizer; writes and transfers are queued for upload, fills are drawn as
// solid quads of the same pixels; primitives are batched into vertex
// buffers and drawn into the scaled VRAM image; readers get the mirror after
// a whole-VRAM read-back when the GPU side is newer. The renderer front end
// calls the table; the context (vk_context) owns every Vulkan object.
//
// Design notes:
// - At most one batch (untextured or textured) is open: every primitive
//   flushes the other kind first, so drawing order is recording order.
// - Queued uploads are recorded before any later drawing; a pack pass brings
//   the raw 16-bit image up to date before a texture or palette read overlaps
//   s_pack_dirty.
// - s_gpu_dirty is set by every recorded draw, fill, copy and upload and cleared
//   only by a read-back, which always covers the whole VRAM.
// - The mask bit lives in the VRAM image's alpha; the stencil is a copy of it
//   for mask tests. A batch that does not test the mask writes no stencil in
//   VRAM and leaves its rectangle stale (s_stencil_stale), as does an opaque
//   textured batch for its bit-15 texels (a second pass only for them costs
//   as much as the first at high scales). Anything that tests the mask brings
//   that rectangle up to date from alpha first (stencil_refresh).
// - Consecutive batches share one open VRAM pass (s_pass_cb); any other
//   recording and every submit end it first.
// - Staging buffers used by recorded work wait on the pending list until the
//   next submit-and-wait; after it the GPU is idle and all may be reused.

#include "render/vk/gpu_vk_renderer.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gpu_display_info.h"
#include "netplay/psx_netplay.h"
#include "render/vk/vk_context.h"
#include "render/vk/vk_perf.h"
#include "render/vk/vk_tex_box.h"
#include "render/vk/vk_upload_queue.h"
#include "render/vk/vk_wide.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "vk_shaders/vk_blit_frag.h"
#include "vk_shaders/vk_blit_vert.h"
#include "vk_shaders/vk_geo_frag.h"
#include "vk_shaders/vk_geo_vert.h"
#include "vk_shaders/vk_pack_comp.h"
#include "vk_shaders/vk_tex_frag.h"
#include "vk_shaders/vk_tex_vert.h"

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

struct VkbDirtyRect {
    int32_t valid;          /* 1 = holds a rectangle */
    int32_t x0, y0, x1, y1; /* inclusive VRAM pixels */
};

struct VkbStagingSlot {
    VkBuffer buf; /* zero = empty slot */
    VkDeviceMemory mem;
    uint64_t size; /* bytes */
    void* map;     /* mapped for life */
    int32_t in_use;
};

struct VkbGeoVertex {
    float x, y;         /* VRAM pixels */
    float r, g, b;      /* 0..1 */
    float mask;         /* 0 or 1: the alpha written */
    int32_t tri[4];     /* triangles: vertices by row, x | y << 16 biased by 32768; [3] the kind (1-3) */
    int32_t tri_col[4]; /* Gouraud: their 15-bit colours */
};
static_assert(sizeof(VkbGeoVertex) == 56, "VkbGeoVertex: 56 bytes");

struct VkbTexVertex {
    float x, y;
    float u, v;
    float r, g, b, a;
    float page_x, page_y; /* 16-bit units */
    float clut_x, clut_y;
    float mode; /* 0 4-bit, 1 8-bit, 2 15-bit */
    float raw;  /* 1 = texel unmodulated */
    float umin, vmin, umax, vmax;
    float q;        /* perspective weight, 0 = none */
    int32_t tri[4]; /* triangles: as VkbGeoVertex's, [3] 2 or 3; zero for rectangles */
};
static_assert(sizeof(VkbTexVertex) == 92, "VkbTexVertex: 92 bytes");
static_assert(offsetof(VkbTexVertex, page_x) == 32 && offsetof(VkbTexVertex, umin) == 56 &&
                  offsetof(VkbTexVertex, q) == 72 && offsetof(VkbTexVertex, tri) == 76,
              "VkbTexVertex offsets");

struct VkbGeoPush {
    float bias, x_offset, half_width;
};
struct VkbTexPush {
    float bias, x_offset, half_width;
    int32_t pass, mask_flag;
    int32_t pad[3];
    int32_t window[4]; /* mask x, mask y, offset x, offset y */
};
static_assert(sizeof(VkbTexPush) == 48 && offsetof(VkbTexPush, window) == 32, "VkbTexPush layout");
struct VkbBlitPush {
    float bias;
    int32_t mode, mask_flag, scale;
    int32_t src_offset[2];
    int32_t pad[2];
    int32_t rect[4]; /* x0, y0, x1, y1 exclusive */
};
static_assert(sizeof(VkbBlitPush) == 48 && offsetof(VkbBlitPush, rect) == 32, "VkbBlitPush layout");

constexpr uint32_t kGeoVerts = 65536;
constexpr uint32_t kTexVerts = 24576;
constexpr int kStagingSlots = 16;
constexpr int kPendingMax = 1024;
constexpr int kPipes = 180;

// Mirror and coherence.
uint16_t* s_vram = nullptr;
int s_gpu_dirty = 0;
VkbDirtyRect s_pack_dirty{};
VkbDirtyRect s_stencil_stale{};  // VRAM stencil behind the alpha mask bits here
VkbUploadQueue s_upq{};
VkbStagingSlot s_staging_cache[kStagingSlots] = {};
VkBuffer s_pending_buf[kPendingMax] = {};
VkDeviceMemory s_pending_mem[kPendingMax] = {};
int s_pending_n = 0;
int s_depth24_skip_up = 0;

// Drawing state.
int s_semi_en = 0, s_semi_mode = 0;
int s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_texfilter = 0;
int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
int s_pc_valid = 0;
int32_t s_pc_x16[3] = {}, s_pc_y16[3] = {};  // 16.16 VRAM pixels
int s_pq_valid = 0;
float s_pq[3] = {};

// Untextured batch.
uint32_t s_vbase = 0, s_vcount = 0;
int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
VkbDirtyRect s_geo_bbox{};
int s_geo_mirror_suppress = 0;  // the open batch is not drawn into the wide surface
int s_geo_native = 0;           // the open batch has natively shaded Gouraud triangles

// Textured batch.
uint32_t s_tbase = 0, s_tcount = 0;
int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0;
int s_tb_twin[4] = {};
VkbDirtyRect s_tb_bbox{};  // the open batch's pixels, clipped to the draw area

// Shaders and pipelines.
VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE;
VkShaderModule s_mod_tex_v = VK_NULL_HANDLE, s_mod_tex_f = VK_NULL_HANDLE;
VkShaderModule s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE;
VkPipeline s_pipe_pack = VK_NULL_HANDLE;
VkPipeline s_pipe_cache[kPipes] = {};
// Untextured and textured pipelines without the stencil test (mode 3): VRAM
// draws that neither test nor keep the stencil, which is refreshed from the
// alpha mask bits before a draw tests it.
VkPipeline s_pipe_nostencil[20] = {};
// Untextured pipelines without the native Gouraud shading, by stencil mode
// (0-3), blend and colour mask.
VkPipeline s_pipe_geo_flat[40] = {};
// Textured pipelines with bilinear texture filtering, by stencil mode (0-3),
// blend and colour mask: the filter is compiled in or out, as software
// drivers run both sides of a branch on a push constant for every fragment.
VkPipeline s_pipe_tex_filtered[40] = {};

int s_offered = 1;

void log_reason(const char* reason) {
    std::printf("karvo: vulkan: %s\n", reason);
    std::fflush(stdout);
}

bool ready() {
    return S().ready && S().dev;
}

float bias() {
    return 0.5f / float(S().scale) - 1.0f / 64.0f;
}

void dirty_widen(VkbDirtyRect* r, int x0, int y0, int x1, int y1) {
    if (!r->valid) {
        *r = {1, x0, y0, x1, y1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

// Clips an inclusive box to the draw area and VRAM; false when empty.
bool clip_to_draw_area(int* x0, int* y0, int* x1, int* y1) {
    *x0 = std::max({*x0, s_da_x1, 0});
    *y0 = std::max({*y0, s_da_y1, 0});
    *x1 = std::min({*x1, s_da_x2, 1023});
    *y1 = std::min({*y1, s_da_y2, 511});
    return *x1 >= *x0 && *y1 >= *y0;
}

// ---------------------------------------------------------------- staging

int make_staging(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    State& s = S();
    int best = -1;
    for (int i = 0; i < kStagingSlots; ++i) {
        const VkbStagingSlot& c = s_staging_cache[i];
        if (!c.buf || c.in_use || c.size < size) continue;
        if (best < 0 || c.size < s_staging_cache[best].size) best = i;
    }
    if (best >= 0) {
        VkbStagingSlot& c = s_staging_cache[best];
        c.in_use = 1;
        *buf = c.buf;
        *mem = c.mem;
        *map = c.map;
        return 1;
    }
    VkBufferCreateInfo bi = info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer b = VK_NULL_HANDLE;
    if (p_vkCreateBuffer(s.dev, &bi, nullptr, &b) != VK_SUCCESS) return 0;
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s.dev, b, &req);
    const int type = vkctx::memory_type(
        req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory m = VK_NULL_HANDLE;
    VkMemoryAllocateInfo ai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type < 0 ? 0u : uint32_t(type);
    void* p = nullptr;
    if (type < 0 || p_vkAllocateMemory(s.dev, &ai, nullptr, &m) != VK_SUCCESS) {
        p_vkDestroyBuffer(s.dev, b, nullptr);
        return 0;
    }
    if (p_vkBindBufferMemory(s.dev, b, m, 0) != VK_SUCCESS ||
        p_vkMapMemory(s.dev, m, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) {
        p_vkDestroyBuffer(s.dev, b, nullptr);
        p_vkFreeMemory(s.dev, m, nullptr);
        return 0;
    }
    ++vk_perf_cur().alloc;
    vk_perf_cur().alloc_kb += uint32_t(size / 1024);
    for (VkbStagingSlot& c : s_staging_cache) {
        if (c.buf) continue;
        c = {b, m, uint64_t(size), p, 1};
        break;
    }
    *buf = b;
    *mem = m;
    *map = p;
    return 1;
}

VkbStagingSlot* cached(VkBuffer buf) {
    for (VkbStagingSlot& c : s_staging_cache)
        if (c.buf == buf) return &c;
    return nullptr;
}

void staging_destroy(VkBuffer buf, VkDeviceMemory mem) {
    State& s = S();
    if (VkbStagingSlot* c = cached(buf)) *c = {};
    if (p_vkUnmapMemory) p_vkUnmapMemory(s.dev, mem);
    if (p_vkDestroyBuffer) p_vkDestroyBuffer(s.dev, buf, nullptr);
    if (p_vkFreeMemory) p_vkFreeMemory(s.dev, mem, nullptr);
}

void staging_release(VkBuffer buf, VkDeviceMemory mem) {
    if (VkbStagingSlot* c = cached(buf)) {
        c->in_use = 0;
        return;
    }
    staging_destroy(buf, mem);
}

// Recorded work uses the buffer: it is released at the next submit-and-wait.
void staging_pending(VkBuffer buf, VkDeviceMemory mem) {
    if (s_pending_n >= kPendingMax) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buf;
    s_pending_mem[s_pending_n] = mem;
    ++s_pending_n;
}

// The next blit set, pointed at `view`; syncs first when the ring is used up.
VkDescriptorSet blit_set(VkImageView view) {
    State& s = S();
    if (s.ds_blit_idx >= vkctx::kBlitSets) vk_gpu_sync_internal();
    VkDescriptorSet set = s.ds_blit_ring[s.ds_blit_idx++];
    VkDescriptorImageInfo ii{s.samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w = info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = set;
    w.dstBinding = 0;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s.dev, 1, &w, 0, nullptr);
    return set;
}

// The work buffer whose VRAM pass is still open: consecutive batches draw in
// that one pass (draws in a subpass keep their order for blending and the
// stencil), so it ends only when other work records or the buffer is sent.
VkCommandBuffer s_pass_cb = VK_NULL_HANDLE;

void pass_close() {
    if (!s_pass_cb) return;
    State& s = S();
    if (s_pass_cb == s.work_cb) {
        p_vkCmdEndRenderPass(s_pass_cb);
        vkctx::img_to_transfer_src(s_pass_cb, s.vram_img, &s.vram_layout);
    }
    s_pass_cb = VK_NULL_HANDLE;
}

// Opens the work command buffer, counting one recording.
VkCommandBuffer work() {
    pass_close();
    ++vk_perf_cur().oneshot;
    return vkctx::work_begin();
}

// ---------------------------------------------------------------- pipelines

// Stencil modes 0-2 as stencil_for gives them, 3 for no stencil test; an
// untextured pipeline without `native` leaves out the native Gouraud shading;
// a textured one with `filtered` has the bilinear texture filter.
VkPipeline get_pipeline(int kind, int blend, int stencil, int no_colour, bool native = true, bool filtered = false) {
    State& s = S();
    if (kind < 0 || kind > 2 || blend < 0 || blend > 4 || stencil < 0 || stencil > 3 || no_colour < 0 ||
        no_colour > 1 || (stencil == 3 && kind == 2) || (filtered && kind != 1))
        return VK_NULL_HANDLE;
    VkPipeline& slot = kind == 0 && !native ? s_pipe_geo_flat[stencil * 10 + blend * 2 + no_colour]
                       : filtered           ? s_pipe_tex_filtered[stencil * 10 + blend * 2 + no_colour]
                       : stencil == 3       ? s_pipe_nostencil[kind * 10 + blend * 2 + no_colour]
                                            : s_pipe_cache[kind * 60 + blend * 6 + stencil * 2 + no_colour];
    if (slot) return slot;
    const VkShaderModule vm[3] = {s_mod_geo_v, s_mod_tex_v, s_mod_blit_v};
    const VkShaderModule fm[3] = {s_mod_geo_f, s_mod_tex_f, s_mod_blit_f};
    const VkPipelineLayout pl[3] = {s.pl_geo, s.pl_tex, s.pl_blit};
    vkctx::PipelineBase base = vkctx::pipeline_base(vm[kind], fm[kind]);
    const VkBool32 spec_on = (kind == 1 ? filtered : native) ? VK_TRUE : VK_FALSE;
    const VkSpecializationMapEntry spec_entry{0, 0, sizeof spec_on};
    const VkSpecializationInfo spec{1, &spec_entry, sizeof spec_on, &spec_on};
    if (kind != 2) base.stages[1].pSpecializationInfo = &spec;

    VkVertexInputBindingDescription bind{0, kind == 0 ? 56u : 92u, VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription geo_attr[4] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8},
                                                           {2, 0, VK_FORMAT_R32G32B32A32_SINT, 24},
                                                           {3, 0, VK_FORMAT_R32G32B32A32_SINT, 40}};
    const VkVertexInputAttributeDescription tex_attr[10] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},        {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},
        {4, 0, VK_FORMAT_R32G32_SFLOAT, 40},       {5, 0, VK_FORMAT_R32_SFLOAT, 48},
        {6, 0, VK_FORMAT_R32_SFLOAT, 52},          {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
        {8, 0, VK_FORMAT_R32_SFLOAT, 72},          {9, 0, VK_FORMAT_R32G32B32A32_SINT, 76}};
    VkPipelineVertexInputStateCreateInfo vi =
        info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    if (kind != 2) {
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &bind;
        vi.vertexAttributeDescriptionCount = kind == 0 ? 4 : 10;
        vi.pVertexAttributeDescriptions = kind == 0 ? geo_attr : tex_attr;
    }
    VkPipelineDepthStencilStateCreateInfo ds = info<VkPipelineDepthStencilStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    ds.stencilTestEnable = stencil == 3 ? VK_FALSE : VK_TRUE;
    VkStencilOpState so{};
    so.failOp = VK_STENCIL_OP_KEEP;
    so.depthFailOp = VK_STENCIL_OP_KEEP;
    so.compareMask = 1;
    so.writeMask = 1;
    so.passOp = stencil == 0   ? VK_STENCIL_OP_REPLACE
                : stencil == 1 ? VK_STENCIL_OP_KEEP
                               : VK_STENCIL_OP_INVERT;
    so.compareOp = stencil == 0 ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
    ds.front = ds.back = so;
    VkPipelineColorBlendAttachmentState ba{};
    ba.colorWriteMask = no_colour ? 0
                                  : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                        VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    float konst = 0.0f;
    if (blend > 0) {
        ba.blendEnable = VK_TRUE;
        ba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        ba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        ba.alphaBlendOp = VK_BLEND_OP_ADD;
        ba.colorBlendOp = VK_BLEND_OP_ADD;
        switch (blend) {
            case 1:  // B/2 + F/2
                ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
                konst = 0.5f;
                break;
            case 2:  // B + F
                ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
                konst = 1.0f;
                break;
            case 3:  // B - F
                ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
                ba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
                konst = 1.0f;
                break;
            default:  // B + F/4
                ba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
                ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
                konst = 0.25f;
                break;
        }
    }
    VkPipelineColorBlendStateCreateInfo cb =
        info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cb.attachmentCount = 1;
    cb.pAttachments = &ba;
    for (float& c : cb.blendConstants) c = konst;
    const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy =
        info<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo gi = vkctx::pipeline_info(base);
    gi.pVertexInputState = &vi;
    gi.pDepthStencilState = &ds;
    gi.pColorBlendState = &cb;
    gi.pDynamicState = &dy;
    gi.layout = pl[kind];
    gi.renderPass = s.rpass;
    gi.subpass = 0;
    VkPipeline p = VK_NULL_HANDLE;
    if (p_vkCreateGraphicsPipelines(s.dev, VK_NULL_HANDLE, 1, &gi, nullptr, &p) != VK_SUCCESS) {
        log_reason("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    slot = p;
    return p;
}

// ---------------------------------------------------------------- passes

void begin_geo_pass(VkCommandBuffer cb) {
    State& s = S();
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
    bi.framebuffer = s.fbo;
    bi.renderArea = {{0, 0}, {1024u * uint32_t(s.scale), 512u * uint32_t(s.scale)}};
    p_vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

void set_viewport(VkCommandBuffer cb) {
    const float sc = float(S().scale);
    const VkViewport v{0.0f, 0.0f, 1024.0f * sc, 512.0f * sc, 0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &v);
}

// The work buffer inside the VRAM pass, which is begun unless still open;
// textured batches need the raw image readable first, which only a closed
// pass can change.
VkCommandBuffer pass_open(bool raw_read) {
    State& s = S();
    if (s_pass_cb && s_pass_cb == s.work_cb &&
        (!raw_read || s.raw_layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
        return s_pass_cb;
    VkCommandBuffer cb = work();
    if (!cb) return VK_NULL_HANDLE;
    if (raw_read) vkctx::img_to_shader_read(cb, s.raw_img, &s.raw_layout);
    vkctx::img_to_color_attachment(cb, s.vram_img, &s.vram_layout);
    begin_geo_pass(cb);
    s_pass_cb = cb;
    return cb;
}

void set_vp_scissor(VkCommandBuffer cb) {
    const int sc = S().scale;
    set_viewport(cb);
    const int x1 = std::max(s_da_x1, 0), y1 = std::max(s_da_y1, 0);
    const int w = std::max(0, std::min(s_da_x2, 1023) - x1 + 1),
              h = std::max(0, std::min(s_da_y2, 511) - y1 + 1);
    const VkRect2D r{{x1 * sc, y1 * sc}, {uint32_t(w * sc), uint32_t(h * sc)}};
    p_vkCmdSetScissor(cb, 0, 1, &r);
}

// Stencil mode and reference of a draw by the mask settings: with mask check,
// only pixels whose mask bit is clear change (and flip to set with mask-set).
void stencil_for(int mask_set, int mask_check, int* mode, uint32_t* ref) {
    if (mask_check) {
        *mode = mask_set ? 2 : 1;
        *ref = 0;
    } else {
        *mode = 0;
        *ref = mask_set ? 1 : 0;
    }
}

// Copies the w x h VRAM rectangle at (sx, sy) to the same place in the
// scratch image and opens the VRAM pass to draw it back at (dx, dy) through
// the blit pipelines, scissored to there; null when no command buffer is had.
VkCommandBuffer scratch_draw_back(int sx, int sy, int dx, int dy, int w, int h) {
    State& s = S();
    const int sc = s.scale;
    VkCommandBuffer cb = work();
    if (!cb) return VK_NULL_HANDLE;
    vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
    vkctx::img_to(cb, s.scratch_img, &s.scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy ic{};
    ic.srcSubresource = ic.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    ic.srcOffset = ic.dstOffset = {sx * sc, sy * sc, 0};
    ic.extent = {uint32_t(w * sc), uint32_t(h * sc), 1};
    p_vkCmdCopyImage(cb, s.vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.scratch_img,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &ic);
    ++vk_perf_cur().blit;
    s.work_pending = 1;
    const VkDescriptorSet set = blit_set(s.scratch_view);
    cb = work();  // the ring may have synced
    if (!cb) return VK_NULL_HANDLE;
    vkctx::img_to_shader_read(cb, s.scratch_img, &s.scratch_layout);
    vkctx::img_to_color_attachment(cb, s.vram_img, &s.vram_layout);
    begin_geo_pass(cb);
    set_viewport(cb);
    const VkRect2D sr{{dx * sc, dy * sc}, {uint32_t(w * sc), uint32_t(h * sc)}};
    p_vkCmdSetScissor(cb, 0, 1, &sr);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pl_blit, 0, 1, &set, 0, nullptr);
    return cb;
}

// The bound blit pipeline over the rectangle (x0, y0)-(x1, y1), exclusive,
// from a source at `scale`, in two draws: texels without the mask bit leave
// stencil 0, those with it stencil 1.
void blit_by_mask_bit(VkCommandBuffer cb, int scale, int x0, int y0, int x1, int y1) {
    State& s = S();
    VkbBlitPush push{};
    push.bias = bias();
    push.scale = scale;
    push.rect[0] = x0;
    push.rect[1] = y0;
    push.rect[2] = x1;
    push.rect[3] = y1;
    for (int pass = 1; pass <= 2; ++pass) {
        push.mode = pass;
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, pass == 1 ? 0u : 1u);
        p_vkCmdPushConstants(cb, s.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                             sizeof push, &push);
        p_vkCmdDraw(cb, 6, 1, 0, 0);
    }
}

// Rewrites the stale stencil from the mask bits in alpha: the rectangle is
// copied to the scratch image and drawn back without colour, once for
// unmasked pixels (stencil 0) and once for masked ones (stencil 1).
void stencil_refresh() {
    if (!s_stencil_stale.valid || !ready()) return;
    State& s = S();
    const VkbDirtyRect r = s_stencil_stale;
    s_stencil_stale = {};
    const int x = r.x0, y = r.y0, w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    VkCommandBuffer cb = scratch_draw_back(x, y, x, y, w, h);
    if (!cb) return;
    if (const VkPipeline p = get_pipeline(2, 0, 0, 1)) {
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        blit_by_mask_bit(cb, 1, x, y, x + w, y + h);
    }
    p_vkCmdEndRenderPass(cb);
    vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
    s.work_pending = 1;
}

void flush_tex_batch();

void flush_geometry() {
    if (!s_vcount || !ready()) return;
    State& s = S();
    if (s_geo_check) stencil_refresh();  // first: a sync in it moves the open vertices
    ++vk_perf_cur().geo;
    const uint32_t first = s_vbase, n = s_vcount;
    s_vbase += n;
    s_vcount = 0;
    VkCommandBuffer cb = pass_open(false);
    if (!cb) return;
    set_vp_scissor(cb);
    const int blend = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
    int mode = 0;
    uint32_t ref = 0;
    stencil_for(s_geo_mask, s_geo_check, &mode, &ref);
    // Without mask test VRAM's stencil goes stale over the batch instead of
    // being written per fragment.
    const bool keep_stencil = s_geo_check != 0;
    const bool native = s_geo_native != 0;
    if (VkPipeline p = get_pipeline(0, blend, keep_stencil ? mode : 3, 0, native)) {
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
        const VkbGeoPush push{bias(), 0.0f, 512.0f};
        p_vkCmdPushConstants(cb, s.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        const VkDeviceSize off = 0;
        p_vkCmdBindVertexBuffers(cb, 0, 1, &s.vbuf, &off);
        p_vkCmdDraw(cb, n, 1, first, 0);
        VkbWidePush wp{};
        if (!s_geo_mirror_suppress && vk_wide_current() >= 0) {
            pass_close();
            const VkPipeline pw = keep_stencil ? p : get_pipeline(0, blend, mode, 0, native);
            if (pw && vk_wide_pass_begin(cb, s_da_y1, s_da_y2, &wp)) {
                p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pw);
                p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
                const VkbGeoPush wpush{bias(), wp.x_offset, wp.half_width};
                p_vkCmdPushConstants(cb, s.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof wpush, &wpush);
                p_vkCmdDraw(cb, n, 1, first, 0);
                p_vkCmdEndRenderPass(cb);
            }
        }
    }
    s_geo_mirror_suppress = 0;
    s.work_pending = 1;
    int x0 = s_geo_bbox.x0, y0 = s_geo_bbox.y0, x1 = s_geo_bbox.x1, y1 = s_geo_bbox.y1;
    if (s_geo_bbox.valid && clip_to_draw_area(&x0, &y0, &x1, &y1)) {
        dirty_widen(&s_pack_dirty, x0, y0, x1, y1);
        if (!s_geo_check) dirty_widen(&s_stencil_stale, x0, y0, x1, y1);
    }
    s_geo_bbox = {};
    s_gpu_dirty = 1;
}

void flush_tex_batch() {
    if (!s_tcount || !ready()) return;
    State& s = S();
    if (s_tb_check) stencil_refresh();  // first: a sync in it moves the open vertices
    const uint32_t first = s_tbase, n = s_tcount;
    s_tbase += n;
    s_tcount = 0;
    ++vk_perf_cur().tex;
    const bool opaque = s_tb_semi < 0;
    const VkbDirtyRect box = s_tb_bbox;
    s_tb_bbox = {};
    VkCommandBuffer cb = pass_open(true);
    if (!cb) return;
    set_vp_scissor(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pl_tex, 0, 1, &s.ds_tex, 0, nullptr);
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s.tbuf, &off);
    VkbTexPush push{};
    push.bias = bias();
    push.half_width = 512.0f;
    push.mask_flag = s_tb_mask;
    for (int i = 0; i < 4; ++i) push.window[i] = s_tb_twin[i];
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    int mode = 0;
    uint32_t ref = 0;
    stencil_for(s_tb_mask, s_tb_check, &mode, &ref);
    const bool filt = s_tb_filter != 0;
    const VkPipeline p1 = get_pipeline(1, 0, mode, 0, true, filt);
    const int mode2 = s_tb_check ? 2 : 0;
    const VkPipeline p2 = s_tb_semi < 0 ? get_pipeline(1, 0, mode2, 1, true, filt)
                                        : get_pipeline(1, s_tb_semi + 1, mode2, 0, true, filt);
    // Without mask test VRAM's stencil goes stale over the batch instead of
    // being written per fragment.
    const bool stale = !s_tb_check;
    const VkPipeline p1v = stale ? get_pipeline(1, 0, 3, 0, true, filt) : p1;
    const VkPipeline p2v = stale && !opaque ? get_pipeline(1, s_tb_semi + 1, 3, 0, true, filt) : p2;
    auto passes = [&](bool vram) {
        // First pass: texels without bit 15 (all texels in an opaque batch).
        if (const VkPipeline q1 = vram ? p1v : p1) {
            p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, q1);
            p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
            push.pass = s_tb_semi < 0 ? 0 : 1;
            p_vkCmdPushConstants(cb, s.pl_tex, vf, 0, sizeof push, &push);
            p_vkCmdDraw(cb, n, 1, first, 0);
        }
        // Second pass: texels with bit 15, blended in a semi-transparent
        // batch; in an opaque one they only get their mask bit in the
        // stencil, which VRAM leaves to stencil_refresh.
        const VkPipeline q2 = vram ? p2v : p2;
        if (q2 && !(vram && opaque)) {
            p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, q2);
            p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_tb_check ? 0u : 1u);
            push.pass = 2;
            p_vkCmdPushConstants(cb, s.pl_tex, vf, 0, sizeof push, &push);
            p_vkCmdDraw(cb, n, 1, first, 0);
        }
    };
    passes(true);
    if ((opaque || stale) && box.valid) dirty_widen(&s_stencil_stale, box.x0, box.y0, box.x1, box.y1);
    VkbWidePush wp{};
    if (vk_wide_current() >= 0) {
        pass_close();
        if (vk_wide_pass_begin(cb, s_da_y1, s_da_y2, &wp)) {
            push.x_offset = wp.x_offset;
            push.half_width = wp.half_width;
            passes(false);
            p_vkCmdEndRenderPass(cb);
        }
    }
    s.work_pending = 1;
    s_gpu_dirty = 1;
    // Sent now, the driver draws the costly batch while the frame goes on
    // instead of all at the next wait.
    vkctx::work_submit();
}

// ---------------------------------------------------------------- uploads

void flush_cpu_upload() {
    State& s = S();
    if (!s_upq.nrects || !ready() || !s_vram) return;
    flush_tex_batch();
    flush_geometry();
    ++vk_perf_cur().upload;
    VkbUploadRect rects[kVkbUploadRects];
    const int nr = s_upq.nrects;
    std::memcpy(rects, s_upq.rects, sizeof(VkbUploadRect) * size_t(nr));
    uint64_t pixels = 0;
    for (int i = 0; i < nr; ++i) {
        const uint64_t n = uint64_t(rects[i].x1 - rects[i].x0 + 1) * uint64_t(rects[i].y1 - rects[i].y0 + 1);
        pixels += n + (n & 1);
    }
    if (!pixels) {
        s_upq.nrects = 0;
        return;
    }
    VkBuffer rb = VK_NULL_HANDLE, cbuf = VK_NULL_HANDLE;
    VkDeviceMemory rm = VK_NULL_HANDLE, cm = VK_NULL_HANDLE;
    void* rp = nullptr;
    void* cp = nullptr;
    // Without buffers the rectangles stay queued: a read-back would otherwise
    // replace the CPU writes with the GPU's older pixels.
    if (!make_staging(pixels * 2, &rb, &rm, &rp)) return;
    if (!make_staging(pixels * 4, &cbuf, &cm, &cp)) {
        staging_release(rb, rm);
        return;
    }
    s_upq.nrects = 0;
    std::memset(s_upq.rects, 0, sizeof s_upq.rects);
    VkBufferImageCopy raw_regions[kVkbUploadRects] = {};
    VkBufferImageCopy col_regions[kVkbUploadRects] = {};
    uint64_t at = 0;
    for (int i = 0; i < nr; ++i) {
        const VkbUploadRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        uint16_t* raw = static_cast<uint16_t*>(rp) + at;
        uint8_t* col = static_cast<uint8_t*>(cp) + at * 4;
        for (int y = 0; y < h; ++y) {
            const uint16_t* src = s_vram + (r.y0 + y) * 1024 + r.x0;
            std::memcpy(raw + size_t(y) * w, src, size_t(w) * 2);
            for (int x = 0; x < w; ++x) {
                const uint16_t p = src[x];
                uint8_t* d = col + (size_t(y) * w + x) * 4;
                d[0] = uint8_t((p & 31) << 3);
                d[1] = uint8_t(((p >> 5) & 31) << 3);
                d[2] = uint8_t(((p >> 10) & 31) << 3);
                d[3] = (p & 0x8000) ? 255 : 0;
            }
        }
        VkBufferImageCopy c{};
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageOffset = {r.x0, r.y0, 0};
        c.imageExtent = {uint32_t(w), uint32_t(h), 1};
        c.bufferOffset = at * 2;
        raw_regions[i] = c;
        c.bufferOffset = at * 4;
        col_regions[i] = c;
        const uint64_t n = uint64_t(w) * uint64_t(h);
        at += n + (n & 1);
    }
    VkCommandBuffer cb = work();
    if (!cb) return;
    vkctx::img_to(cb, s.raw_img, &s.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, rb, s.raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(nr),
                             raw_regions);
    vkctx::img_to_shader_read(cb, s.raw_img, &s.raw_layout);
    vkctx::img_to(cb, s.up_img, &s.up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, cbuf, s.up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(nr),
                             col_regions);
    vkctx::img_to_shader_read(cb, s.up_img, &s.up_layout);
    s.work_pending = 1;
    staging_pending(rb, rm);
    staging_pending(cbuf, cm);
    const VkDescriptorSet set = blit_set(s.up_view);
    cb = work();  // the ring may have synced
    if (!cb) return;
    vkctx::img_to_color_attachment(cb, s.vram_img, &s.vram_layout);
    begin_geo_pass(cb);
    set_viewport(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pl_blit, 0, 1, &set, 0, nullptr);
    const VkPipeline p = get_pipeline(2, 0, 0, 0);
    const int sc = s.scale;
    for (int i = 0; i < nr && p; ++i) {
        const VkbUploadRect& r = rects[i];
        const VkRect2D sr{{r.x0 * sc, r.y0 * sc},
                          {uint32_t((r.x1 - r.x0 + 1) * sc), uint32_t((r.y1 - r.y0 + 1) * sc)}};
        p_vkCmdSetScissor(cb, 0, 1, &sr);
        ++vk_perf_cur().blit;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        blit_by_mask_bit(cb, sc, r.x0, r.y0, r.x1 + 1, r.y1 + 1);
    }
    p_vkCmdEndRenderPass(cb);
    vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
    s.work_pending = 1;
    s_gpu_dirty = 1;
}

void upq_flush_cb(void*) {
    flush_cpu_upload();
}

void queue_rect(int x0, int y0, int x1, int y1) {
    s_upq.ready = ready() ? 1 : 0;
    s_upq.flush = upq_flush_cb;
    up_add(&s_upq, x0, y0, x1, y1);
}

void queue_transfer(int x, int y, int w, int h) {
    s_upq.ready = ready() ? 1 : 0;
    s_upq.flush = upq_flush_cb;
    up_add_transfer(&s_upq, x, y, w, h);
}

// ---------------------------------------------------------------- pack and read-back

void pack_flush() {
    if (!s_pack_dirty.valid || !ready()) return;
    State& s = S();
    const VkbDirtyRect r = s_pack_dirty;
    s_pack_dirty = {};
    ++vk_perf_cur().pack;
    VkCommandBuffer cb = work();
    if (!cb) return;
    vkctx::img_to_shader_read(cb, s.vram_img, &s.vram_layout);
    vkctx::img_to(cb, s.raw_img, &s.raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s.pl_pack, 0, 1, &s.ds_pack, 0, nullptr);
    const int32_t push[3] = {s.scale, r.x0, r.y0};
    p_vkCmdPushConstants(cb, s.pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    p_vkCmdDispatch(cb, uint32_t((r.x1 - r.x0 + 8) / 8), uint32_t((r.y1 - r.y0 + 8) / 8), 1);
    vkctx::img_to_shader_read(cb, s.raw_img, &s.raw_layout);
    vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
    s.work_pending = 1;
}

void read_back() {
    State& s = S();
    if (psx_netplay_active()) {
        s_gpu_dirty = 0;
        return;
    }
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    // Outside the pack rectangle the raw image already equals the packed
    // VRAM image (uploads write both), so packing that rectangle makes all of
    // it current.
    pack_flush();
    VkBuffer b = VK_NULL_HANDLE;
    VkDeviceMemory m = VK_NULL_HANDLE;
    void* p = nullptr;
    if (!make_staging(1024u * 512u * 2u, &b, &m, &p)) return;
    VkCommandBuffer cb = work();
    if (!cb) {
        staging_release(b, m);
        return;
    }
    vkctx::img_to_transfer_src(cb, s.raw_img, &s.raw_layout);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {1024, 512, 1};
    p_vkCmdCopyImageToBuffer(cb, s.raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, 1, &c);
    vkctx::img_to_shader_read(cb, s.raw_img, &s.raw_layout);
    s.work_pending = 1;
    vk_gpu_sync_internal();
    // A 24-bit picture exists only in the mirror (its frames are not
    // uploaded): its band is left out of the read-back instead of erased.
    int bx = 0, by = 0, bw = 0, bh = 0;
    if (s_depth24_skip_up) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        bx = int(d.display_x & 1023);
        by = int(d.display_y & 511);
        bw = std::min(1024, std::max(8, int((d.width * 3 + 1) / 2)));
        bh = std::min(512, std::max(1, int(d.height)));
    }
    const uint16_t* gpu = static_cast<const uint16_t*>(p);
    for (int y = 0; y < 512; ++y) {
        const bool band = bh && ((y - by) & 511) < bh;
        if (!band) {
            std::memcpy(s_vram + y * 1024, gpu + y * 1024, 2048);
            continue;
        }
        for (int x = 0; x < 1024; ++x)
            if (((x - bx) & 1023) >= bw) s_vram[y * 1024 + x] = gpu[y * 1024 + x];
    }
    staging_release(b, m);
    s_gpu_dirty = 0;
}

// The upload queue must not still hold CPU writes older than the GPU side
// when a read-back replaces the mirror: flush_cpu_upload runs first there.
void read_back_if_due() {
    if (ready() && s_gpu_dirty && s_vram) read_back();
}

// ---------------------------------------------------------------- 24-bit policy

void depth24_track() {
    const int d24 = gpu_display_is_depth24() ? 1 : 0;
    if (d24 == s_depth24_skip_up) return;
    s_upq.nrects = 0;
    std::memset(s_upq.rects, 0, sizeof s_upq.rects);
    if (!d24) gpu_depth24_upload_span_reset();
    s_depth24_skip_up = d24;
}

// ---------------------------------------------------------------- primitives

// Room for n untextured vertices in the open batch of the primitive's state.
VkbGeoVertex* geo_begin(uint32_t n) {
    flush_cpu_upload();
    flush_tex_batch();
    const int semi = s_semi_en ? s_semi_mode : -1;
    if (s_vcount && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
        flush_geometry();
    if (!s_vcount) {
        s_geo_native = 0;
        s_geo_semi = semi;
        s_geo_mask = s_mask_set;
        s_geo_check = s_mask_check;
    }
    if (!ready()) return nullptr;
    if (s_vbase + s_vcount + n > kGeoVerts) flush_geometry();
    if (s_vbase + n > kGeoVerts) vk_gpu_sync_internal();
    VkbGeoVertex* v = static_cast<VkbGeoVertex*>(S().vmap) + s_vbase + s_vcount;
    s_vcount += n;
    return v;
}

// Channels as c << 3 in 8 bits, as uploads store them.
float c8(int c) {
    return float(c << 3) / 255.0f;
}

void geo_put(VkbGeoVertex* v, float x, float y, uint16_t c) {
    *v = {x, y, c8(c & 31), c8((c >> 5) & 31), c8((c >> 10) & 31), s_geo_mask ? 1.0f : 0.0f, {}, {}};
    dirty_widen(&s_geo_bbox, int(std::floor(x)), int(std::floor(y)), int(std::ceil(x)), int(std::ceil(y)));
}

// Shading of a Gouraud triangle follows the native rasterizer: its vertices
// in that rasterizer's order (stable by row) and colours go into all three
// vertices. Triangles out of the packable range keep interpolated colours.
// Fills tri and tri_col (four words each); false when out of range.
bool native_shading(int32_t tri[4], int32_t tri_col[4], const int xi[3], const int yi[3],
                    const uint16_t c[3]) {
    int o[3] = {0, 1, 2};
    if (yi[o[1]] < yi[o[0]]) std::swap(o[0], o[1]);
    if (yi[o[2]] < yi[o[1]]) std::swap(o[1], o[2]);
    if (yi[o[1]] < yi[o[0]]) std::swap(o[0], o[1]);
    for (int i = 0; i < 3; ++i)
        if (xi[i] < -16384 || xi[i] > 16383 || yi[i] < -16384 || yi[i] > 16383) return false;
    if (yi[o[2]] - yi[o[0]] >= 2048) return false;
    for (int i = 0; i < 3; ++i) {
        tri[i] = int32_t(uint32_t(xi[o[i]] + 32768) | (uint32_t(yi[o[i]] + 32768) << 16));
        tri_col[i] = c[o[i]] & 0x7FFF;
    }
    tri[3] = 1;
    tri_col[3] = 0;
    return true;
}

// Flat triangles carry their vertices too (w = 2) for the native coverage.
void geo_native_shading(VkbGeoVertex* v, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                        int y2, uint16_t c2) {
    const int xi[3] = {x0, x1, x2}, yi[3] = {y0, y1, y2};
    const uint16_t c[3] = {c0, c1, c2};
    int32_t tri[4], col[4];
    if (!native_shading(tri, col, xi, yi, c)) return;
    if (c0 == c1 && c1 == c2) tri[3] = 2;
    s_geo_native = 1;
    for (int k = 0; k < 3; ++k) {
        std::memcpy(v[k].tri, tri, sizeof tri);
        std::memcpy(v[k].tri_col, col, sizeof col);
    }
}

// Sub-pixel vertices reach the scaled image only, rounded to its pixels as
// the software renderer rounds them (nearest, halves away from zero); at 1x
// the integer vertices are drawn, as there. False when there are none.
bool precise_target(int sc, int X[3], int Y[3]) {
    if (!s_pc_valid || sc <= 1) return false;
    const auto round16 = [](int64_t p) {
        return p >= 0 ? int((p + 32768) >> 16) : -int((32768 - p) >> 16);
    };
    for (int i = 0; i < 3; ++i) {
        X[i] = round16(int64_t(sc) * s_pc_x16[i]);
        Y[i] = round16(int64_t(sc) * s_pc_y16[i]);
    }
    return true;
}

// The triangle packed for the coverage test (vertices by row, stable, as the
// native rasterizer sorts them) with kind `kind`; false when its products
// could overflow the shader's 32-bit arithmetic or it has no area.
bool pack_cover(int32_t tri[4], const int X[3], const int Y[3], int kind, int sc) {
    const int m = kind == 3 ? 1 : sc;
    int o[3] = {0, 1, 2};
    if (Y[o[1]] < Y[o[0]]) std::swap(o[0], o[1]);
    if (Y[o[2]] < Y[o[1]]) std::swap(o[1], o[2]);
    if (Y[o[1]] < Y[o[0]]) std::swap(o[0], o[1]);
    for (int i = 0; i < 3; ++i)
        if (X[i] < -16384 || X[i] > 16383 || Y[i] < -16384 || Y[i] > 16383) return false;
    // Scaled extents, with room for the widening (two native pixels a side).
    const int64_t w = int64_t(std::max({X[0], X[1], X[2]}) - std::min({X[0], X[1], X[2]})) * m + 4 * sc;
    const int64_t h = int64_t(Y[o[2]] - Y[o[0]]) * m + 4 * sc;
    if (w * h >= (int64_t(1) << 30)) return false;
    if (int64_t(X[1] - X[0]) * (Y[2] - Y[0]) == int64_t(X[2] - X[0]) * (Y[1] - Y[0])) return false;
    for (int i = 0; i < 3; ++i) tri[i] = int32_t(uint32_t(X[o[i]] + 32768) | (uint32_t(Y[o[i]] + 32768) << 16));
    tri[3] = kind;
    return true;
}

// The triangle (x, y) widened so that each edge lies 1/16 native pixel
// further out, as vk_geo.vert widens untextured ones: the fragment shaders
// keep exactly the pixels the native rasterizer covers, and those whose
// corner lies on an edge must be reached. Each new vertex comes with its
// barycentric weights in the old triangle, so attributes extend the same
// planes; very sharp corners move at most two pixels. False (and nothing
// moved) for a triangle without area.
struct Widened {
    float x[3], y[3];
    double w[3][3];  // new vertex i = sum of w[i][j] * old vertex j
};
bool widen(const double x[3], const double y[3], Widened* out) {
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(area) < 1e-9) return false;
    for (int i = 0; i < 3; ++i) {
        const int q = (i + 1) % 3, r = (i + 2) % 3;
        double ax = x[q] - x[i], ay = y[q] - y[i], bx = x[r] - x[i], by = y[r] - y[i];
        const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        double px = x[i], py = y[i];
        if (la > 0 && lb > 0) {
            ax /= la, ay /= la, bx /= lb, by /= lb;
            const double sn = std::fabs(ax * by - ay * bx), sum = std::hypot(ax + bx, ay + by);
            if (sn >= 1e-6) {
                const double t = std::min(0.0625 / sn, 2.0 / std::max(sum, 1e-6));
                px -= t * (ax + bx);
                py -= t * (ay + by);
            }
        }
        out->x[i] = float(px);
        out->y[i] = float(py);
        // Barycentric weights of (px, py).
        const double w1 = ((px - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (py - y[0])) / area;
        const double w2 = ((x[1] - x[0]) * (py - y[0]) - (px - x[0]) * (y[1] - y[0])) / area;
        out->w[i][0] = 1.0 - w1 - w2;
        out->w[i][1] = w1;
        out->w[i][2] = w2;
    }
    return true;
}

// A sub-pixel triangle at scale sc on vertices (X, Y) in scaled pixels:
// widened, with its colours extended over the widened corners, and covered
// as the software renderer covers it there. Interpolated colours.
void geo_precise(VkbGeoVertex* v, const int X[3], const int Y[3], int sc, const uint16_t c[3]) {
    const double k = 1.0 / double(sc);
    const double x[3] = {X[0] * k, X[1] * k, X[2] * k}, y[3] = {Y[0] * k, Y[1] * k, Y[2] * k};
    int32_t tri[4] = {0, 0, 0, 0};
    Widened wd;
    const bool cover = pack_cover(tri, X, Y, 3, sc) && widen(x, y, &wd);
    for (int i = 0; i < 3; ++i) geo_put(v + i, float(x[i]), float(y[i]), c[i]);
    if (!cover) return;
    float col[3][3];
    for (int j = 0; j < 3; ++j) col[j][0] = v[j].r, col[j][1] = v[j].g, col[j][2] = v[j].b;
    for (int i = 0; i < 3; ++i) {
        float* out[3] = {&v[i].r, &v[i].g, &v[i].b};
        for (int ch = 0; ch < 3; ++ch)
            *out[ch] = float(wd.w[i][0] * col[0][ch] + wd.w[i][1] * col[1][ch] + wd.w[i][2] * col[2][ch]);
        v[i].x = wd.x[i];
        v[i].y = wd.y[i];
        std::memcpy(v[i].tri, tri, sizeof tri);
        std::memset(v[i].tri_col, 0, sizeof v[i].tri_col);
        dirty_widen(&s_geo_bbox, int(std::floor(wd.x[i])), int(std::floor(wd.y[i])), int(std::ceil(wd.x[i])),
                    int(std::ceil(wd.y[i])));
    }
    s_geo_native = 1;
}

void geo_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    VkbGeoVertex* v = geo_begin(3);
    if (v) {
        int X[3], Y[3];
        const uint16_t c[3] = {c0, c1, c2};
        if (precise_target(S().scale, X, Y)) {
            geo_precise(v, X, Y, S().scale, c);
        } else {
            geo_put(v + 0, float(x0), float(y0), c0);
            geo_put(v + 1, float(x1), float(y1), c1);
            geo_put(v + 2, float(x2), float(y2), c2);
            geo_native_shading(v, x0, y0, c0, x1, y1, c1, x2, y2, c2);
        }
    }
    s_pc_valid = 0;
    s_pq_valid = 0;
}

// Lines step as the software renderer's do: one native pixel per step
// (Bresenham, both end points drawn), Gouraud colours stepped per pixel
// with the same integer arithmetic. Each run of pixels along a row or a
// column with one colour becomes one quad, so every pixel is covered once
// at any scale (a quad on native pixel edges covers whole scaled blocks).
void line_quad(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    constexpr int kLimit = 1 << 16;
    x0 = std::clamp(x0, -kLimit, kLimit), y0 = std::clamp(y0, -kLimit, kLimit);
    x1 = std::clamp(x1, -kLimit, kLimit), y1 = std::clamp(y1, -kLimit, kLimit);
    const bool gouraud = c0 != c1;
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max({dx, -dy, 1});
    const int a0[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    const int d[3] = {(c1 & 31) - a0[0], ((c1 >> 5) & 31) - a0[1], ((c1 >> 10) & 31) - a0[2]};
    int64_t acc[3] = {0, 0, 0};
    int err = dx + dy, x = x0, y = y0;
    // The open run: columns rx0..rx1 of rows ry0..ry1 in colour rc.
    bool open = false;
    int rx0 = 0, rx1 = 0, ry0 = 0, ry1 = 0;
    uint16_t rc = 0;
    const auto emit = [&] {
        VkbGeoVertex* v = geo_begin(6);
        if (!v) return;
        const float l = float(rx0), r = float(rx1 + 1), t = float(ry0), b = float(ry1 + 1);
        geo_put(v + 0, l, t, rc);
        geo_put(v + 1, r, t, rc);
        geo_put(v + 2, l, b, rc);
        geo_put(v + 3, r, t, rc);
        geo_put(v + 4, r, b, rc);
        geo_put(v + 5, l, b, rc);
    };
    for (;;) {
        uint16_t c = c0;
        if (gouraud)
            c = uint16_t((a0[0] + acc[0] / n) | ((a0[1] + acc[1] / n) << 5) | ((a0[2] + acc[2] / n) << 10));
        const bool row_run = open && c == rc && ry0 == ry1 && y == ry0 && (x == rx1 + 1 || x == rx0 - 1);
        const bool col_run = open && c == rc && rx0 == rx1 && x == rx0 && (y == ry1 + 1 || y == ry0 - 1);
        if (row_run) {
            rx0 = std::min(rx0, x), rx1 = std::max(rx1, x);
        } else if (col_run) {
            ry0 = std::min(ry0, y), ry1 = std::max(ry1, y);
        } else {
            if (open) emit();
            open = true;
            rx0 = rx1 = x, ry0 = ry1 = y, rc = c;
        }
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
        for (int k = 0; k < 3; ++k) acc[k] += d[k];
    }
    if (open) emit();
}

// Texture page word: origin, depth (3 counts as 15-bit).
void page_of(uint16_t t, int* px, int* py, int* mode) {
    *px = (t & 15) * 64;
    *py = ((t >> 4) & 1) * 256;
    *mode = (t >> 7) & 3;
    if (*mode == 3) *mode = 2;
}

bool overlaps_pack(int x0, int y0, int x1, int y1) {  // x1, y1 exclusive
    const VkbDirtyRect& r = s_pack_dirty;
    return r.valid && x0 <= r.x1 && x1 > r.x0 && y0 <= r.y1 && y1 > r.y0;
}

struct TexTri {
    int x[3], y[3], u[3], v[3];
    float r[3], g[3], b[3];
    int clut_x, clut_y;
    uint16_t page;
    int raw;
    const VkbTexBox* box;  // given by rectangles, else computed
};

void tex_triangle(TexTri t, bool consume) {
    flush_geometry();
    flush_cpu_upload();
    if (!ready()) {
        if (consume) s_pc_valid = s_pq_valid = 0;
        return;
    }
    int px_page = 0, py_page = 0, mode = 0;
    page_of(t.page, &px_page, &py_page, &mode);
    const int pw = mode == 0 ? 64 : mode == 1 ? 128 : 256;
    bool need_pack = overlaps_pack(px_page, py_page, px_page + pw, py_page + 256);
    if (!need_pack && mode < 2)
        need_pack = overlaps_pack(t.clut_x, t.clut_y, t.clut_x + (mode == 0 ? 16 : 256), t.clut_y + 1);
    if (need_pack) {
        flush_tex_batch();
        pack_flush();
    }
    const int semi = s_semi_en ? s_semi_mode : -1;
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    const bool same = s_tcount && semi < 0 && s_tb_semi < 0 && s_tb_mask == s_mask_set &&
                      s_tb_check == s_mask_check && s_tb_filter == s_texfilter &&
                      std::equal(twin, twin + 4, s_tb_twin);
    if (!same) {
        flush_tex_batch();
        s_tb_semi = semi;
        s_tb_mask = s_mask_set;
        s_tb_check = s_mask_check;
        s_tb_filter = s_texfilter;
        std::copy(twin, twin + 4, s_tb_twin);
    }
    if (s_tbase + s_tcount + 3 > kTexVerts) flush_tex_batch();
    if (s_tbase + 3 > kTexVerts) vk_gpu_sync_internal();
    const bool persp = s_pq_valid != 0;
    const VkbTexBox box = t.box ? *t.box : vk_tri_tex_box(t.x, t.y, t.u, t.v, persp);
    VkbTexVertex* v = static_cast<VkbTexVertex*>(S().tmap) + s_tbase + s_tcount;
    s_tcount += 3;
    // Triangles keep exactly the pixels the native rasterizer covers (on
    // sub-pixel vertices in the scaled image); rectangles cover their box.
    const int sc = S().scale;
    int X[3], Y[3];
    const bool precise = !t.box && precise_target(sc, X, Y);
    double px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        px[i] = precise ? double(X[i]) / sc : double(t.x[i]);
        py[i] = precise ? double(Y[i]) / sc : double(t.y[i]);
    }
    int32_t tri[4] = {0, 0, 0, 0};
    Widened wd;
    const bool cover = !t.box && pack_cover(tri, precise ? X : t.x, precise ? Y : t.y, precise ? 3 : 2, sc) &&
                       widen(px, py, &wd);
    if (!cover) std::memset(tri, 0, sizeof tri);
    double q[3] = {1.0, 1.0, 1.0};
    if (persp)
        for (int i = 0; i < 3; ++i) q[i] = s_pq[i];
    for (int i = 0; i < 3; ++i) {
        VkbTexVertex& o = v[i];
        o.x = float(px[i]);
        o.y = float(py[i]);
        o.u = float(t.u[i]);
        o.v = float(t.v[i]);
        o.r = t.r[i];
        o.g = t.g[i];
        o.b = t.b[i];
        o.q = persp ? s_pq[i] : 0.0f;
        if (cover) {
            // The widened corner on the same planes: screen-linear for
            // colours, and for perspective texture coordinates the weights
            // and the weighted coordinates.
            const double* w = wd.w[i];
            const double qn = w[0] * q[0] + w[1] * q[1] + w[2] * q[2];
            const double qd = persp ? std::max(qn, 1e-3 * std::min({q[0], q[1], q[2]})) : 1.0;
            o.x = wd.x[i];
            o.y = wd.y[i];
            o.u = float((w[0] * q[0] * t.u[0] + w[1] * q[1] * t.u[1] + w[2] * q[2] * t.u[2]) / qd);
            o.v = float((w[0] * q[0] * t.v[0] + w[1] * q[1] * t.v[1] + w[2] * q[2] * t.v[2]) / qd);
            o.r = float(w[0] * t.r[0] + w[1] * t.r[1] + w[2] * t.r[2]);
            o.g = float(w[0] * t.g[0] + w[1] * t.g[1] + w[2] * t.g[2]);
            o.b = float(w[0] * t.b[0] + w[1] * t.b[1] + w[2] * t.b[2]);
            if (persp) o.q = float(qd);
        }
        o.a = 1.0f;
        o.page_x = float(px_page);
        o.page_y = float(py_page);
        o.clut_x = float(t.clut_x);
        o.clut_y = float(t.clut_y);
        o.mode = float(mode);
        o.raw = float(t.raw);
        o.umin = float(box.umin);
        o.vmin = float(box.vmin);
        o.umax = float(box.umax);
        o.vmax = float(box.vmax);
        std::memcpy(o.tri, tri, sizeof tri);
    }
    int bx0 = t.x[0], by0 = t.y[0], bx1 = t.x[0], by1 = t.y[0];
    for (int i = 0; i < 3; ++i) {
        bx0 = std::min(bx0, t.x[i]);
        by0 = std::min(by0, t.y[i]);
        bx1 = std::max(bx1, t.x[i]);
        by1 = std::max(by1, t.y[i]);
    }
    if (precise) {
        bx0 = int(std::floor(std::min({px[0], px[1], px[2]})));
        by0 = int(std::floor(std::min({py[0], py[1], py[2]})));
        bx1 = int(std::ceil(std::max({px[0], px[1], px[2]})));
        by1 = int(std::ceil(std::max({py[0], py[1], py[2]})));
    }
    if (clip_to_draw_area(&bx0, &by0, &bx1, &by1)) {
        dirty_widen(&s_pack_dirty, bx0, by0, bx1, by1);
        dirty_widen(&s_tb_bbox, bx0, by0, bx1, by1);
    }
    s_gpu_dirty = 1;
    if (consume) s_pc_valid = s_pq_valid = 0;
}

void fill_colour(TexTri* t, float r, float g, float b) {
    for (int i = 0; i < 3; ++i) {
        t->r[i] = r;
        t->g[i] = g;
        t->b[i] = b;
    }
}

// ---------------------------------------------------------------- VRAM-to-VRAM copy

// One copy that crosses no VRAM edge on either side, through the scratch image.
void copy_part(int sx, int sy, int dx, int dy, int w, int h) {
    State& s = S();
    const int sc = s.scale;
    ++vk_perf_cur().copy;
    if (s_mask_check) stencil_refresh();
    VkCommandBuffer cb = scratch_draw_back(sx, sy, dx, dy, w, h);
    if (!cb) return;
    VkbBlitPush push{};
    push.bias = bias();
    push.mask_flag = s_mask_set;
    push.scale = 1;
    push.src_offset[0] = sc * (sx - dx);
    push.src_offset[1] = sc * (sy - dy);
    push.rect[0] = dx;
    push.rect[1] = dy;
    push.rect[2] = dx + w;
    push.rect[3] = dy + h;
    for (int pass = 1; pass <= 2; ++pass) {
        int mode = 0;
        uint32_t ref = 0;
        if (pass == 1) {
            stencil_for(s_mask_set, s_mask_check, &mode, &ref);
        } else {
            mode = s_mask_check ? 2 : 0;
            ref = s_mask_check ? 0 : 1;
        }
        const VkPipeline p = get_pipeline(2, 0, mode, 0);
        if (!p) continue;
        push.mode = pass;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
        p_vkCmdPushConstants(cb, s.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                             sizeof push, &push);
        p_vkCmdDraw(cb, 6, 1, 0, 0);
    }
    p_vkCmdEndRenderPass(cb);
    vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
    s.work_pending = 1;
    dirty_widen(&s_pack_dirty, dx, dy, dx + w - 1, dy + h - 1);
    s_gpu_dirty = 1;
}

// A copy whose destination starts below its source within the same columns
// reads rows it has already written, as the console's row-by-row copy does:
// bands of (dy - sy) rows, each read after the band above it was written.
void copy_banded(int sx, int sy, int dx, int dy, int w, int h) {
    const int d = dy - sy;
    if (d > 0 && d < h && sx < dx + w && dx < sx + w) {
        for (int at = 0; at < h; at += d) copy_part(sx, sy + at, dx, dy + at, w, std::min(d, h - at));
        return;
    }
    copy_part(sx, sy, dx, dy, w, h);
}

// Splits [a, a + n) on both sides into runs that cross no edge of `size`.
int edge_runs(int a, int b, int n, int size, int out[3][3]) {
    int k = 0;
    for (int at = 0; at < n;) {
        const int pa = (a + at) % size, pb = (b + at) % size;
        const int run = std::min({n - at, size - pa, size - pb});
        out[k][0] = pa;
        out[k][1] = pb;
        out[k][2] = run;
        ++k;
        at += run;
    }
    return k;
}

// Room for n untextured vertices drawn outside a batch (none is open), after
// a submit-and-wait when the buffer is full: where to write them and their
// first index; null when there is no room.
VkbGeoVertex* geo_room(uint32_t n, uint32_t* first) {
    if (s_vbase + n > kGeoVerts) vk_gpu_sync_internal();
    if (s_vbase + n > kGeoVerts) return nullptr;
    *first = s_vbase;
    s_vbase += n;
    return static_cast<VkbGeoVertex*>(S().vmap) + *first;
}

// The rectangle (x0, y0)-(x1, y1) as two triangles of one 15-bit colour,
// with mask value m in alpha.
void solid_quad(VkbGeoVertex* v, float x0, float y0, float x1, float y1, uint16_t c, float m) {
    const float r = c8(c & 31), g = c8((c >> 5) & 31), b = c8((c >> 10) & 31);
    const VkbGeoVertex q[6] = {{x0, y0, r, g, b, m, {}, {}}, {x1, y0, r, g, b, m, {}, {}},
                               {x1, y1, r, g, b, m, {}, {}}, {x0, y0, r, g, b, m, {}, {}},
                               {x1, y1, r, g, b, m, {}, {}}, {x0, y1, r, g, b, m, {}, {}}};
    std::memcpy(v, q, sizeof q);
}

// A fill as solid quads into the scaled image and its stencil, one per
// piece inside the VRAM edges, each cut to its piece by the scissor. Not
// attachment clears: software drivers run those on the recording thread,
// after waiting for the rasterizer. Queued uploads stay queued (they read
// the mirror, which already holds the fill); the raw image follows through
// the pack rectangle.
bool fill_draw(int x, int y, int w, int h, uint16_t colour) {
    flush_tex_batch();
    flush_geometry();
    State& s = S();
    int rows[3][3], cols[3][3];
    const int nr = edge_runs(y & 511, y & 511, std::min(h, 512), 512, rows);
    const int nc = edge_runs(x & 1023, x & 1023, std::min(w, 1024), 1024, cols);
    const VkPipeline p = get_pipeline(0, 0, 0, 0, false);
    if (!p) return false;
    uint32_t at = 0;
    VkbGeoVertex* v = geo_room(uint32_t(nr * nc) * 6, &at);
    if (!v) return false;
    VkCommandBuffer cb = pass_open(false);
    if (!cb) return false;
    const int sc = s.scale;
    const float m = (colour & 0x8000) ? 1.0f : 0.0f;
    set_viewport(cb);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, (colour & 0x8000) ? 1u : 0u);
    const VkbGeoPush push{bias(), 0.0f, 512.0f};
    p_vkCmdPushConstants(cb, s.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s.vbuf, &off);
    for (int ri = 0; ri < nr; ++ri)
        for (int ci = 0; ci < nc; ++ci) {
            // A pixel beyond the piece on every side; the scissor takes exactly the piece.
            solid_quad(v, float(cols[ci][0] - 1), float(rows[ri][0] - 1), float(cols[ci][0] + cols[ci][2] + 1),
                       float(rows[ri][0] + rows[ri][2] + 1), colour, m);
            v += 6;
            const VkRect2D sr{{cols[ci][0] * sc, rows[ri][0] * sc},
                              {uint32_t(cols[ci][2] * sc), uint32_t(rows[ri][2] * sc)}};
            p_vkCmdSetScissor(cb, 0, 1, &sr);
            p_vkCmdDraw(cb, 6, 1, at, 0);
            at += 6;
            dirty_widen(&s_pack_dirty, cols[ci][0], rows[ri][0], cols[ci][0] + cols[ci][2] - 1,
                        rows[ri][0] + rows[ri][2] - 1);
        }
    s.work_pending = 1;
    s_gpu_dirty = 1;
    return true;
}

// A flat rectangle across the whole 4:3 picture is drawn into VRAM only and
// then across the full width of the current wide surface, so the margins
// get the same background.
void wide_full_rect(int y, int h, uint16_t c, int wide_w) {
    State& s = S();
    s_geo_mirror_suppress = 1;
    flush_geometry();
    s_geo_mirror_suppress = 0;
    uint32_t first = 0;
    VkbGeoVertex* v = geo_room(6, &first);
    if (!v) return;
    solid_quad(v, 0.0f, float(y), float(wide_w), float(y + h), c, s_mask_set ? 1.0f : 0.0f);
    VkCommandBuffer cb = work();
    if (!cb) return;
    VkbWidePush wp{};
    if (!vk_wide_pass_begin(cb, s_da_y1, s_da_y2, &wp)) return;
    int mode = 0;
    uint32_t ref = 0;
    stencil_for(s_mask_set, s_mask_check, &mode, &ref);
    if (VkPipeline p = get_pipeline(0, s_semi_en ? s_semi_mode + 1 : 0, mode, 0)) {
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
        const VkbGeoPush push{bias(), 0.0f, wp.half_width};
        p_vkCmdPushConstants(cb, s.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        const VkDeviceSize off = 0;
        p_vkCmdBindVertexBuffers(cb, 0, 1, &s.vbuf, &off);
        p_vkCmdDraw(cb, 6, 1, first, 0);
    }
    p_vkCmdEndRenderPass(cb);
    s.work_pending = 1;
}

}  // namespace

// ---------------------------------------------------------------- context hooks

namespace vkctx {

int draw_objects_create() {
    State& s = S();
    auto make_module = [&](const uint32_t* code, size_t bytes) {
        VkShaderModuleCreateInfo ci =
            info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        ci.codeSize = bytes;
        ci.pCode = code;
        VkShaderModule m = VK_NULL_HANDLE;
        if (p_vkCreateShaderModule(s.dev, &ci, nullptr, &m) != VK_SUCCESS)
            return VkShaderModule(VK_NULL_HANDLE);
        return m;
    };
    s_mod_geo_v = make_module(k_spv_vk_geo_vert, sizeof k_spv_vk_geo_vert);
    s_mod_geo_f = make_module(k_spv_vk_geo_frag, sizeof k_spv_vk_geo_frag);
    s_mod_tex_v = make_module(k_spv_vk_tex_vert, sizeof k_spv_vk_tex_vert);
    s_mod_tex_f = make_module(k_spv_vk_tex_frag, sizeof k_spv_vk_tex_frag);
    s_mod_blit_v = make_module(k_spv_vk_blit_vert, sizeof k_spv_vk_blit_vert);
    s_mod_blit_f = make_module(k_spv_vk_blit_frag, sizeof k_spv_vk_blit_frag);
    if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f) {
        log_reason("shader module failed");
        return 0;
    }
    const VkShaderModule pack = make_module(k_spv_vk_pack_comp, sizeof k_spv_vk_pack_comp);
    if (!pack) {
        log_reason("pack module failed");
        return 0;
    }
    VkComputePipelineCreateInfo ci =
        info<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    ci.stage = info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = pack;
    ci.stage.pName = "main";
    ci.layout = s.pl_pack;
    const VkResult r = p_vkCreateComputePipelines(s.dev, VK_NULL_HANDLE, 1, &ci, nullptr, &s_pipe_pack);
    p_vkDestroyShaderModule(s.dev, pack, nullptr);
    if (r != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        log_reason("pack pipeline failed");
        return 0;
    }
    return 1;
}

void draw_after_sync() {
    State& s = S();
    for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    s.ds_blit_idx = 0;
    if (s_vbase && s.vmap) {
        auto* v = static_cast<VkbGeoVertex*>(s.vmap);
        std::memmove(v, v + s_vbase, sizeof(VkbGeoVertex) * s_vcount);
        s_vbase = 0;
    }
    if (s_tbase && s.tmap) {
        auto* v = static_cast<VkbTexVertex*>(s.tmap);
        std::memmove(v, v + s_tbase, sizeof(VkbTexVertex) * s_tcount);
        s_tbase = 0;
    }
}

void draw_context_ready() {
    s_pass_cb = VK_NULL_HANDLE;
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_geo_semi = s_tb_semi = -2;
    s_geo_bbox = s_pack_dirty = s_stencil_stale = s_tb_bbox = {};
    s_gpu_dirty = 0;
    s_upq.nrects = 0;
    std::memset(s_upq.rects, 0, sizeof s_upq.rects);
    if (!s_vram) return;
    queue_rect(0, 0, 1023, 511);
    flush_cpu_upload();
}

int staging_get(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    return make_staging(size, buf, mem, map);
}

void staging_put(VkBuffer buf, VkDeviceMemory mem) {
    staging_release(buf, mem);
}

void draw_objects_release() {
    State& s = S();
    s_pass_cb = VK_NULL_HANDLE;
    vk_wide_reset();
    for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    for (VkbStagingSlot& c : s_staging_cache)
        if (c.buf) staging_destroy(c.buf, c.mem);
    auto D = [&](auto destroy, auto& h) {
        if (h && destroy) destroy(s.dev, h, nullptr);
        h = {};
    };
    for (VkPipeline& p : s_pipe_cache) D(p_vkDestroyPipeline, p);
    for (VkPipeline& p : s_pipe_nostencil) D(p_vkDestroyPipeline, p);
    for (VkPipeline& p : s_pipe_geo_flat) D(p_vkDestroyPipeline, p);
    for (VkPipeline& p : s_pipe_tex_filtered) D(p_vkDestroyPipeline, p);
    D(p_vkDestroyPipeline, s_pipe_pack);
    D(p_vkDestroyShaderModule, s_mod_geo_v);
    D(p_vkDestroyShaderModule, s_mod_geo_f);
    D(p_vkDestroyShaderModule, s_mod_tex_v);
    D(p_vkDestroyShaderModule, s_mod_tex_f);
    D(p_vkDestroyShaderModule, s_mod_blit_v);
    D(p_vkDestroyShaderModule, s_mod_blit_f);
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_geo_semi = s_tb_semi = -2;
    s_geo_bbox = s_pack_dirty = s_stencil_stale = s_tb_bbox = {};
    s_gpu_dirty = 0;
    s_upq.nrects = 0;
    s_depth24_skip_up = 0;
}

}  // namespace vkctx

// ---------------------------------------------------------------- table operations

extern "C" {

static void vkb_init(uint16_t* vram) {
    s_vram = vram;
    sw_renderer_init(vram);
}

static void vkb_set_scale_op(int scale) {
    (void)vkb_set_scale(scale);
}

static void vkb_set_texture_filter(int enable) {
    s_texfilter = enable != 0;
}
static int vkb_texture_filter(void) {
    return s_texfilter;
}

static void vkb_set_semi_transparency(int enabled, int mode) {
    s_semi_en = enabled != 0;
    s_semi_mode = mode & 3;
}

// The mirror's own writes (transfers) honour the mask bits too.
static void vkb_set_mask_bits(int set, int check) {
    s_mask_set = set != 0;
    s_mask_check = check != 0;
    sw_set_mask_bits(s_mask_set, s_mask_check);
}

static void vkb_set_texture_window(uint32_t word) {
    s_tw_mask_x = int(word & 31);
    s_tw_mask_y = int((word >> 5) & 31);
    s_tw_off_x = int((word >> 10) & 31);
    s_tw_off_y = int((word >> 15) & 31);
}

static void vkb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw != 0;
}

static void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
    s_pc_valid = valid != 0;
    if (!s_pc_valid) return;
    s_pc_x16[0] = x0;
    s_pc_y16[0] = y0;
    s_pc_x16[1] = x1;
    s_pc_y16[1] = y1;
    s_pc_x16[2] = x2;
    s_pc_y16[2] = y2;
}

static void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    s_pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

// The software fill wraps at the VRAM edges; the GPU images get the same
// pieces as solid quads.
static void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    sw_fill_rect(x, y, w, h, colour);
    if (!ready() || w <= 0 || h <= 0) return;
    if (!fill_draw(x, y, w, h, colour)) queue_transfer(x, y, w, h);
}

static void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // The mirror copies too (rows in order, mask bits honoured, like the
    // console); with a context the GPU result replaces it at the next read-back.
    if (!ready()) return sw_copy_rect(sx, sy, dx, dy, w, h);
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    w = std::min(w, 1024);
    h = std::min(h, 512);
    sx &= 1023;
    dx &= 1023;
    sy &= 511;
    dy &= 511;
    // The console wraps copies at the VRAM edges: pieces that cross no edge,
    // rows in the console's order.
    int rows[3][3], cols[3][3];
    const int nr = edge_runs(sy, dy, h, 512, rows), nc = edge_runs(sx, dx, w, 1024, cols);
    for (int r = 0; r < nr; ++r)
        for (int c = 0; c < nc; ++c)
            copy_banded(cols[c][0], rows[r][0], cols[c][1], rows[r][1], cols[c][2], rows[r][2]);
    if (s_vram) sw_copy_rect(sx, sy, dx, dy, w, h);
}

static void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    geo_triangle(x0, y0, c, x1, y1, c, x2, y2, c);
}

static void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                                      int y2, uint16_t c2) {
    geo_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

static void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    int wide_w = 0;
    const bool full = ready() && vk_wide_full_rect(x, w, &wide_w);
    if (full) {
        flush_tex_batch();
        flush_geometry();
    }
    VkbGeoVertex* v = geo_begin(6);
    if (!v) return;
    const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    geo_put(v + 0, x0, y0, c);
    geo_put(v + 1, x1, y0, c);
    geo_put(v + 2, x1, y1, c);
    geo_put(v + 3, x0, y0, c);
    geo_put(v + 4, x1, y1, c);
    geo_put(v + 5, x0, y1, c);
    if (full) wide_full_rect(y, h, c, wide_w);
}

static void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    line_quad(x0, y0, c, x1, y1, c);
}

static void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    line_quad(x0, y0, c0, x1, y1, c1);
}

static void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                       int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                       uint16_t tp) {
    TexTri t{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {},        {},
             {},           clut_x,       clut_y,       tp,           s_mod_raw, nullptr};
    fill_colour(&t, float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f);
    tex_triangle(t, true);
}

static void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                              int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                              uint32_t c2, uint16_t clut_x, uint16_t clut_y, uint16_t tp,
                                              int raw) {
    TexTri t{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {},       {},
             {},           clut_x,       clut_y,       tp,           raw != 0, nullptr};
    // The native pipeline shades these in 5-bit channels (c >> 3).
    const uint32_t c[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
        t.r[i] = c8(int(c[i] >> 3) & 31);
        t.g[i] = c8(int(c[i] >> 11) & 31);
        t.b[i] = c8(int(c[i] >> 19) & 31);
    }
    tex_triangle(t, true);
}

static void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t tp) {
    if (w <= 0 || h <= 0) return;
    const VkbTexBox box = vk_rect_tex_box(&u0, &v0, &u1, &v1);
    const float r = float(s_mod_r) / 255.0f, g = float(s_mod_g) / 255.0f, b = float(s_mod_b) / 255.0f;
    TexTri a{{x, x + w, x}, {y, y, y + h}, {u0, u1, u0}, {v0, v0, v1}, {},  {}, {},
             clut_x,        clut_y,        tp,           s_mod_raw,    &box};
    fill_colour(&a, r, g, b);
    tex_triangle(a, false);
    TexTri c{{x + w, x, x + w},
             {y, y + h, y + h},
             {u1, u0, u1},
             {v0, v1, v1},
             {},
             {},
             {},
             clut_x,
             clut_y,
             tp,
             s_mod_raw,
             &box};
    fill_colour(&c, r, g, b);
    tex_triangle(c, false);
}

static void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t tp) {
    vkb_draw_textured_rect_scaled(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tp);
}

static int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    read_back_if_due();
    return sw_render_display(out, pitch, x, y, w, h);
}

static int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    read_back_if_due();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

static void vkb_vram_write(int x, int y, uint16_t pixel) {
    sw_vram_write(x, y, pixel);
    if (!ready()) return;
    depth24_track();
    queue_rect(x & 1023, y & 511, x & 1023, y & 511);
}

static uint16_t vkb_vram_read(int x, int y) {
    read_back_if_due();
    return s_vram ? s_vram[(y & 511) * 1024 + (x & 1023)] : 0;
}

static void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!ready()) return;
    depth24_track();
    if (s_depth24_skip_up) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        if (vk_depth24_skips_transfer(&d, x & 1023, y & 511, w, h)) return;
    }
    queue_transfer(x, y, w, h);
}

// Coordinates wrap at the VRAM edges, as a transfer out of VRAM does.
static void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    if (!out || w <= 0 || h <= 0) return;
    if (!s_vram) {
        std::memset(out, 0, sizeof(uint16_t) * size_t(w) * size_t(h));
        return;
    }
    read_back_if_due();
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < w; ++i)
            out[size_t(r) * w + i] = s_vram[((y + r) & 511) * 1024 + ((x + i) & 1023)];
}

static void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (x1 != s_da_x1 || y1 != s_da_y1 || x2 != s_da_x2 || y2 != s_da_y2) {
        flush_tex_batch();
        flush_geometry();
    }
    s_da_x1 = x1;
    s_da_y1 = y1;
    s_da_x2 = x2;
    s_da_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

static void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = s_da_x1;
    if (y1) *y1 = s_da_y1;
    if (x2) *x2 = s_da_x2;
    if (y2) *y2 = s_da_y2;
}

static void vkb_set_draw_offset(int, int) {}

static int vkb_scale_op(void) {
    return vkb_scale();
}

const GpuBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale_op,
    vkb_scale_op,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,  // no full wide dump
    nullptr,  // no per-vertex depth
    nullptr,  // no HD-texture notes: the front end reads VRAM through slot 26
    nullptr,  // no upload-open notification
};

const GpuBackend* vk_backend_get(void) {
    return s_offered ? &VK_BACKEND : nullptr;
}

void vk_backend_offer(int on) {
    s_offered = on != 0;
}

void vk_renderer_sync_cpu(void) {
    if (!S().ctx_ok || !ready() || !s_gpu_dirty || !s_vram) return;
    read_back();
}

void vk_renderer_restage_vram_after_savestate(void) {
    if (!S().ctx_ok || !s_vram) return;
    s_upq.nrects = 0;
    std::memset(s_upq.rects, 0, sizeof s_upq.rects);
    s_depth24_skip_up = 0;
    // The upload goes with the next draw, read-back or VRAM present, as any
    // queued one does, not inside the load's stop.
    queue_rect(0, 0, 1023, 511);
    if (gpu_display_is_depth24()) s_depth24_skip_up = 1;
}

}  // extern "C"

void vkctx::draw_flush(bool uploads) {
    if (uploads) flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    pass_close();
}

void vkctx::draw_pass_close() {
    pass_close();
}
