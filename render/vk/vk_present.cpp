// Vulkan presentation: the host frame's pictures (the displayed VRAM
// rectangle, a CPU picture for 24-bit displays, a blank frame) fitted into
// the window at the display aspect, with the host's overlay images copied
// over them, and one statistics record closed per present. A native-wide
// surface is shown the same way in place of the VRAM rectangle. Every present
// first completes the drawing recorded so far.
//
// Design notes:
// - Pictures are drawn by a small sampling pass (one triangle over the
//   fitted rectangle, nearest or bilinear) that also clears the bars. Its
//   device objects are made at the first present, its swapchain objects
//   again after every swapchain rebuild. When it cannot be built the blit
//   takes over for the rest of the context.
// - The pass ends with the swapchain image in transfer-destination layout,
//   where the overlay copies and the blit fallback leave it too.
// - The CPU-picture image and its staging buffer follow the picture size;
//   the overlay staging buffer only grows. Both go at teardown.

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host_osd.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "render/vk/vk_fit.h"
#include "render/vk/vk_perf.h"
#include "render/vk/vk_wide.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"
#include "vk_shaders/vk_present_frag.h"
#include "vk_shaders/vk_present_vert.h"

namespace {

using vkctx::State;

State& S() {
    return vkctx::state();
}

// Value-initialises the struct before tagging it, so pNext is null and each field the caller
// leaves alone is zero. T and the tag have to name the same structure; nothing here checks that.
template <class T>
T info(VkStructureType type) {
    T t{};
    t.sType = type;
    return t;
}

// The setter swaps non-positive values for 4 : 3 before storing, and teardown leaves the pair
// alone, so the aspect outlives a context.
int s_aspect_num = 4, s_aspect_den = 3;
// Number the next closed record gets; starts again at 0 in present_objects_release.
uint32_t s_present_idx = 0;

// Present pass: device objects, then those tied to the swapchain.
VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
// A set must not be rewritten while a submitted frame may still read it, so each frame slot has
// its own and pp_draw rewrites just that one.
VkDescriptorSet s_pp_ds[2] = {};  // one per frame slot
// Made last of the device objects, so a non-zero handle means the whole group exists.
VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
VkRenderPass s_pp_rp = VK_NULL_HANDLE;
// Made after the render pass; non-zero means both can be used.
VkPipeline s_pp_pipe = VK_NULL_HANDLE;
// Indexed by swapchain image and filled by pp_draw the first time an image is drawn to; zero means
// not made yet.
VkImageView s_pp_views[vkctx::kMaxSwapImages] = {};
VkFramebuffer s_pp_fbs[vkctx::kMaxSwapImages] = {};
int s_pp_failed = 0;  // building failed: blits until teardown

// CPU-picture cache.
VkImage s_cpres_img = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
VkImageView s_cpres_view = VK_NULL_HANDLE;
// Follows the barriers as they are recorded, so it has to go back to undefined whenever the image
// is replaced.
VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_bmem = VK_NULL_HANDLE;
void* s_cpres_map = nullptr;
// Size the cached objects were made for. 0 x 0 matches no accepted picture, so it forces a build.
int s_cpres_w = 0, s_cpres_h = 0;

// Overlay staging buffer.
VkBuffer s_osd_buf = VK_NULL_HANDLE;
VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
void* s_osd_map = nullptr;
VkDeviceSize s_osd_cap = 0;

// Makes a buffer in host-visible, coherent memory and leaves it mapped, so plain memcpy writes
// need no flush. On failure it releases what it made. The outputs should be zero on entry: an
// early failure leaves the memory handle or the map pointer as it found them.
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
    // Index 0 only fills the field when no type fits; the test below then stops before the
    // allocation.
    ai.memoryTypeIndex = type < 0 ? 0u : uint32_t(type);
    if (type < 0 || p_vkAllocateMemory(s.dev, &ai, nullptr, mem) != VK_SUCCESS) {
        *mem = VK_NULL_HANDLE;
        p_vkDestroyBuffer(s.dev, *buf, nullptr);
        *buf = VK_NULL_HANDLE;
        return false;
    }
    // Binding and mapping share one exit because by now both the buffer and its memory exist and
    // both must go.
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

// Skips zero handles and entry points that were not fetched, then zeroes the handles, so half-made
// or already released buffers may be passed. The GPU must have finished with the buffer before the
// call.
void free_buffer(VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    State& s = S();
    if (*map && p_vkUnmapMemory) p_vkUnmapMemory(s.dev, *mem);
    if (*buf && p_vkDestroyBuffer) p_vkDestroyBuffer(s.dev, *buf, nullptr);
    if (*mem && p_vkFreeMemory) p_vkFreeMemory(s.dev, *mem, nullptr);
    *buf = VK_NULL_HANDLE;
    *mem = VK_NULL_HANDLE;
    *map = nullptr;
}

// Releases the view before its image and the image before its memory. Clearing the size makes the
// next CPU picture rebuild everything, and the layout restarts at undefined because a new image
// begins there. Callers make sure the queue no longer uses these objects.
void free_cpu_picture() {
    State& s = S();
    if (s_cpres_view && p_vkDestroyImageView) p_vkDestroyImageView(s.dev, s_cpres_view, nullptr);
    s_cpres_view = VK_NULL_HANDLE;
    if (s_cpres_img && p_vkDestroyImage) p_vkDestroyImage(s.dev, s_cpres_img, nullptr);
    if (s_cpres_mem && p_vkFreeMemory) p_vkFreeMemory(s.dev, s_cpres_mem, nullptr);
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    free_buffer(&s_cpres_buf, &s_cpres_bmem, &s_cpres_map);
    s_cpres_w = s_cpres_h = 0;
}

// ---------------------------------------------------------------- present pass

template <class H, class F>
void destroy(F fn, H& h) {
    // The entry point is null when it was not fetched; the handle is zeroed in any case, which
    // makes a repeated release do nothing.
    if (h && fn) fn(S().dev, h, nullptr);
    h = VK_NULL_HANDLE;
}

// Per-image views and framebuffers, the pass and its pipeline (all tied to
// the swapchain's images and format).
void pp_release_swapchain() {
    // Walks the whole array instead of sc_count entries: unused ones are zero and skipped, so the
    // release does not depend on the swapchain's current count.
    for (uint32_t i = 0; i < vkctx::kMaxSwapImages; ++i) {
        // The framebuffer refers to the view, so it goes first.
        destroy(p_vkDestroyFramebuffer, s_pp_fbs[i]);
        destroy(p_vkDestroyImageView, s_pp_views[i]);
    }
    destroy(p_vkDestroyPipeline, s_pp_pipe);
    destroy(p_vkDestroyRenderPass, s_pp_rp);
}

// Undoes both init functions and clears the failure flag, so the next context tries the pass
// again. The device must be idle.
void pp_release_all() {
    pp_release_swapchain();
    destroy(p_vkDestroyPipelineLayout, s_pp_pl);
    destroy(p_vkDestroyDescriptorPool, s_pp_pool);  // frees its sets
    s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
    destroy(p_vkDestroyDescriptorSetLayout, s_pp_dsl);
    destroy(p_vkDestroySampler, s_pp_near);
    destroy(p_vkDestroySampler, s_pp_lin);
    destroy(p_vkDestroyShaderModule, s_pp_vs);
    destroy(p_vkDestroyShaderModule, s_pp_fs);
    s_pp_failed = 0;
}

// The size is in bytes although the code is an array of 32-bit words; callers pass sizeof the
// array.
VkShaderModule pp_module(const uint32_t* code, size_t bytes) {
    VkShaderModuleCreateInfo ci = info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    ci.codeSize = bytes;
    ci.pCode = code;
    VkShaderModule m = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(S().dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

// Clamping to the edge keeps filtering at the picture's border from wrapping round to the opposite
// side. The images have one mip level, hence the fixed level of detail 0.
VkSampler pp_sampler(VkFilter filter) {
    VkSamplerCreateInfo si = info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    si.magFilter = si.minFilter = filter;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.minLod = si.maxLod = 0.0f;
    VkSampler smp = VK_NULL_HANDLE;
    if (p_vkCreateSampler(S().dev, &si, nullptr, &smp) != VK_SUCCESS) return VK_NULL_HANDLE;
    return smp;
}

// Shader modules, samplers, the set layout, its pool and two sets, and the
// pipeline layout with a 16-byte fragment push range. Once per context.
bool pp_init_device_objects() {
    // Each step below checks its own handle and the layout comes last. A failure part way leaves
    // the earlier objects in place for pp_release_all.
    if (s_pp_pl) return true;
    State& s = S();
    if (!s_pp_vs) s_pp_vs = pp_module(k_spv_vk_present_vert, sizeof k_spv_vk_present_vert);
    if (!s_pp_fs) s_pp_fs = pp_module(k_spv_vk_present_frag, sizeof k_spv_vk_present_frag);
    if (!s_pp_near) s_pp_near = pp_sampler(VK_FILTER_NEAREST);
    if (!s_pp_lin) s_pp_lin = pp_sampler(VK_FILTER_LINEAR);
    if (!s_pp_vs || !s_pp_fs || !s_pp_near || !s_pp_lin) return false;
    if (!s_pp_dsl) {
        const VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                             VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo ci =
            info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        ci.bindingCount = 1;
        ci.pBindings = &b;
        if (p_vkCreateDescriptorSetLayout(s.dev, &ci, nullptr, &s_pp_dsl) != VK_SUCCESS) {
            s_pp_dsl = VK_NULL_HANDLE;
            return false;
        }
    }
    if (!s_pp_pool) {
        // Exactly enough for the two sets allocated below, with one sampler binding each.
        const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
        VkDescriptorPoolCreateInfo pi =
            info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        pi.maxSets = 2;
        pi.poolSizeCount = 1;
        pi.pPoolSizes = &size;
        if (p_vkCreateDescriptorPool(s.dev, &pi, nullptr, &s_pp_pool) != VK_SUCCESS) {
            s_pp_pool = VK_NULL_HANDLE;
            return false;
        }
        // The sets are allocated only in the branch that makes the pool, so a non-zero pool
        // implies that both sets exist.
        const VkDescriptorSetLayout two[2] = {s_pp_dsl, s_pp_dsl};
        VkDescriptorSetAllocateInfo ai =
            info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        ai.descriptorPool = s_pp_pool;
        ai.descriptorSetCount = 2;
        ai.pSetLayouts = two;
        if (p_vkAllocateDescriptorSets(s.dev, &ai, s_pp_ds) != VK_SUCCESS) {
            s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
            // Keeps that rule: without its sets the pool must not remain, or a later call would
            // skip the allocation.
            destroy(p_vkDestroyDescriptorPool, s_pp_pool);
            return false;
        }
    }
    // Sixteen bytes are the four floats of SrcRect, which pp_draw pushes whole; a change to one
    // needs a change to the other and to the fragment shader.
    const VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo li =
        info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    li.setLayoutCount = 1;
    li.pSetLayouts = &s_pp_dsl;
    li.pushConstantRangeCount = 1;
    li.pPushConstantRanges = &pr;
    if (p_vkCreatePipelineLayout(s.dev, &li, nullptr, &s_pp_pl) != VK_SUCCESS) {
        s_pp_pl = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The pass over a swapchain image (cleared on load, left in
// transfer-destination layout for the overlays) and its pipeline.
bool pp_init_swapchain_objects() {
    // The pipeline is made last, so it stands for the render pass too. After pp_release_swapchain
    // both handles are zero and both are built again.
    if (s_pp_pipe) return true;
    State& s = S();
    if (!s_pp_rp) {
        VkAttachmentDescription att{};
        att.format = s.sc_format;
        att.samples = VK_SAMPLE_COUNT_1_BIT;
        att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Undefined lets the driver drop the image's old content, which costs nothing because the
        // load operation clears it.
        att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sub{};
        sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sub.colorAttachmentCount = 1;
        sub.pColorAttachments = &ref;
        VkSubpassDependency dep[2]{};
        // Places the pass's first layout transition at the colour output stage. Vulkan's implicit
        // dependency would start at the top of the pipe, ahead of any semaphore wait made at
        // colour output.
        dep[0].srcSubpass = VK_SUBPASS_EXTERNAL;
        dep[0].dstSubpass = 0;
        dep[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].srcAccessMask = 0;
        dep[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        // Makes the pass's colour writes and its final layout transition complete before the
        // transfers that follow, so the overlay copies land on top of the picture.
        dep[1].srcSubpass = 0;
        dep[1].dstSubpass = VK_SUBPASS_EXTERNAL;
        dep[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dep[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dep[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        VkRenderPassCreateInfo ci = info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
        ci.attachmentCount = 1;
        ci.pAttachments = &att;
        ci.subpassCount = 1;
        ci.pSubpasses = &sub;
        ci.dependencyCount = 2;
        ci.pDependencies = dep;
        if (p_vkCreateRenderPass(s.dev, &ci, nullptr, &s_pp_rp) != VK_SUCCESS) {
            s_pp_rp = VK_NULL_HANDLE;
            return false;
        }
    }
    // pipeline_info only points into this object, so it has to stay alive until the pipeline has
    // been created.
    const vkctx::PipelineBase base = vkctx::pipeline_base(s_pp_vs, s_pp_fs);
    // Left empty: the pass reads no vertex buffer, and pp_draw issues three vertices without
    // binding one.
    VkPipelineVertexInputStateCreateInfo vi =
        info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    // Blending stays off through the zeroed fields, so the picture replaces the black clear in all
    // four channels.
    VkPipelineColorBlendAttachmentState cba{};
    cba.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb =
        info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    // Viewport and scissor are set while recording, so a change of display aspect does not need a
    // new pipeline.
    const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo ds =
        info<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    ds.dynamicStateCount = 2;
    ds.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo pi = vkctx::pipeline_info(base);
    pi.pVertexInputState = &vi;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &ds;
    pi.layout = s_pp_pl;
    pi.renderPass = s_pp_rp;
    pi.subpass = 0;
    if (p_vkCreateGraphicsPipelines(s.dev, VK_NULL_HANDLE, 1, &pi, nullptr, &s_pp_pipe) != VK_SUCCESS) {
        s_pp_pipe = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The pass is there to draw with (built now when needed); false once
// building it has failed, with one line saying so.
bool pp_ready() {
    // A failure sticks: later presents go straight to the blit instead of retrying the creation
    // every frame.
    if (s_pp_failed) return false;
    // The order matters: the pipeline needs the shader modules and the pipeline layout made by the
    // first call.
    if (pp_init_device_objects() && pp_init_swapchain_objects()) return true;
    // Set before the message, which is therefore printed once per context. Only pp_release_all
    // clears it.
    s_pp_failed = 1;
    std::printf("karvo: vulkan: present pass unavailable, using blit\n");
    std::fflush(stdout);
    return false;
}

// Normalised source rectangle: x0, y0, x1, y1.
struct SrcRect {
    // Fractions of the source image, so the internal resolution cancels out. They are pushed to
    // the shader as they stand, which ties this field order to it.
    float x0, y0, x1, y1;
};

// Clears swapchain image `index` to black and, when `picture` holds, draws
// the source view stretched over d. False (nothing recorded) when the
// image's view or framebuffer cannot be made.
bool pp_draw(VkCommandBuffer cb, uint32_t index, uint32_t slot, VkImageView view, bool linear, VkbFitRect d,
             SrcRect src, bool picture) {
    State& s = S();
    // Guards the arrays below: views and framebuffers hold kMaxSwapImages entries, the descriptor
    // sets two. Refusing here comes before anything is recorded, so the caller can still blit into
    // the same command buffer.
    if (index >= vkctx::kMaxSwapImages || index >= s.sc_count || slot > 1) return false;
    const VkExtent2D ext = s.sc_extent;
    // Made on first use of each swapchain image and kept until the swapchain is released.
    if (!s_pp_fbs[index]) {
        VkImageViewCreateInfo vi = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        vi.image = s.sc_images[index];
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = s.sc_format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (p_vkCreateImageView(s.dev, &vi, nullptr, &s_pp_views[index]) != VK_SUCCESS) {
            s_pp_views[index] = VK_NULL_HANDLE;
            return false;
        }
        VkFramebufferCreateInfo fi = info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        fi.renderPass = s_pp_rp;
        fi.attachmentCount = 1;
        fi.pAttachments = &s_pp_views[index];
        fi.width = ext.width;
        fi.height = ext.height;
        fi.layers = 1;
        if (p_vkCreateFramebuffer(s.dev, &fi, nullptr, &s_pp_fbs[index]) != VK_SUCCESS) {
            s_pp_fbs[index] = VK_NULL_HANDLE;
            // Without this the next attempt would overwrite the view's handle and leak it; view
            // and framebuffer exist together or not at all.
            destroy(p_vkDestroyImageView, s_pp_views[index]);
            return false;
        }
    }
    // Clipped to the image: an empty rectangle only clears.
    const int x0 = std::max(d.x0, 0), y0 = std::max(d.y0, 0);
    // For a 1920 x 1080 image and a rectangle from 240 to 1680 nothing is cut; one from -10 to
    // 1930 would be clipped to 0 and 1920.
    const int x1 = std::min(d.x1, int(ext.width)), y1 = std::min(d.y1, int(ext.height));
    // A missing view or an empty clipped rectangle turns the call into a plain black clear, which
    // still counts as drawn.
    picture = picture && view && x1 > x0 && y1 > y0;
    if (picture) {
        // The slot's last use has completed: acquire waited for its fence.
        const VkDescriptorImageInfo ii{linear ? s_pp_lin : s_pp_near, view,
                                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        // Written only when there is a picture, because a blank pass has no view to put into the
        // descriptor.
        VkWriteDescriptorSet w = info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        w.dstSet = s_pp_ds[slot];
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &ii;
        p_vkUpdateDescriptorSets(s.dev, 1, &w, 0, nullptr);
    }
    VkClearValue black{};
    black.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo bi = info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    bi.renderPass = s_pp_rp;
    bi.framebuffer = s_pp_fbs[index];
    // The render area is the whole image, not the fitted rectangle, so the load clear paints the
    // bars as well.
    bi.renderArea = {{0, 0}, ext};
    bi.clearValueCount = 1;
    bi.pClearValues = &black;
    p_vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    if (picture) {
        // The viewport keeps the whole rectangle (the picture's scale); the
        // scissor keeps the image.
        const VkViewport v{float(d.x0), float(d.y0), float(d.x1 - d.x0), float(d.y1 - d.y0), 0.0f, 1.0f};
        // The picture test above guarantees positive differences here, so the unsigned conversions
        // cannot wrap.
        const VkRect2D sr{{x0, y0}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
        p_vkCmdSetViewport(cb, 0, 1, &v);
        p_vkCmdSetScissor(cb, 0, 1, &sr);
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
        p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[slot], 0,
                                  nullptr);
        // Must stay within the 16-byte range declared in the pipeline layout.
        p_vkCmdPushConstants(cb, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof src, &src);
        p_vkCmdDraw(cb, 3, 1, 0, 0);
    }
    p_vkCmdEndRenderPass(cb);
    return true;
}

uint64_t now_qpc() {
    return SDL_GetPerformanceCounter();
}

// Called once at the end of a present that was submitted. A present that gives up at the acquire
// step does not get here, so its counters carry over into the next record.
void close_record() {
    vk_perf_close_record(s_present_idx++, now_qpc());
}

// Swapchain image (fresh from acquire) to transfer destination, cleared to
// black unless the picture about to be drawn covers all of it.
void clear_black(VkCommandBuffer cb, VkImage img, bool covered = false) {
    VkImageMemoryBarrier b = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // The previous content is discarded. That is fine for the bars when the clear runs, and with
    // `covered` when the blit writes each pixel.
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
    // Only the clear may be skipped: the barrier above is still needed to bring the image into the
    // layout that the blit and the overlays write to.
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
    // An empty source or destination draws nothing, so whatever clear_black did stays visible and
    // the counter is not raised.
    if (d.x1 <= d.x0 || d.y1 <= d.y0 || sx1 <= sx0 || sy1 <= sy0) return;
    VkImageBlit r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The second corner is exclusive, and a 2D image spans depth 0 to 1. Source and destination
    // may differ in size; the blit does the scaling.
    r.srcOffsets[0] = {sx0, sy0, 0};
    r.srcOffsets[1] = {sx1, sy1, 1};
    r.dstOffsets[0] = {d.x0, d.y0, 0};
    r.dstOffsets[1] = {d.x1, d.y1, 1};
    p_vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     1, &r, linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    ++vk_perf_cur().blit;
}

// One overlay image, each pixel grown to n x n, into the staging buffer at
// `offset` and onto the image.
void osd_copy_rect(VkCommandBuffer cb, VkImage img, const uint32_t* px, int w, int h, int n, int x, int y,
                   VkDeviceSize offset) {
    const State& s = S();
    if (w < 1 || h < 1 || n < 1 || !px) return;
    const int W = int(s.sc_extent.width), H = int(s.sc_extent.height);
    const int sw = w * n, sh = h * n;
    // Only the right and bottom edges are clipped: a 200-wide overlay at x 1800 in a 1920-wide
    // image copies 120 columns.
    const int cw = std::min(sw, W - x), ch = std::min(sh, H - y);
    // A negative position is refused, not clipped, because an image offset below zero is not valid
    // for the copy.
    if (cw < 1 || ch < 1 || x < 0 || y < 0) return;
    // The caller has made the buffer large enough for the full, unclipped overlay from `offset`
    // on.
    uint32_t* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s_osd_map) + offset);
    if (n == 1) {
        std::memcpy(dst, px, size_t(w) * size_t(h) * 4);
    } else {
        // Builds the first of n equal rows by repeating each pixel n times, then copies that row n
        // - 1 times. With n = 2 and w = 3, the pixels a b c become a a b b c c, twice; source row
        // r starts at destination row 2 * r.
        for (int r = 0; r < h; ++r) {
            uint32_t* row = dst + size_t(r) * n * sw;
            for (int c = 0; c < w; ++c) std::fill_n(row + size_t(c) * n, n, px[size_t(r) * w + c]);
            for (int k = 1; k < n; ++k) std::memcpy(row + size_t(k) * sw, row, size_t(sw) * 4);
        }
    }
    VkBufferImageCopy c{};
    c.bufferOffset = offset;
    // The buffer holds full rows even when the extent below is clipped. Giving the row length in
    // pixels lets the copy step over the cut-off part instead of shearing the image.
    c.bufferRowLength = uint32_t(sw);
    c.bufferImageHeight = uint32_t(sh);
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {x, y, 0};
    c.imageExtent = {uint32_t(cw), uint32_t(ch), 1};
    p_vkCmdCopyBufferToImage(cb, s_osd_buf, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
}

// One picture to lay over the frame. A null px means there is nothing to draw, whatever the sizes
// say.
struct Overlay {
    const uint32_t* px = nullptr;
    int w = 0, h = 0, x = 0, y = 0;
    int n = 1;  // drawn n x n pixels per image pixel
    // Size after growing, which must match what osd_copy_rect writes: 100 x 20 at n = 2 takes 200
    // * 40 * 4 = 32000 bytes. The first factors are widened so that the product is computed in 64
    // bits.
    VkDeviceSize bytes() const { return VkDeviceSize(w) * VkDeviceSize(h) * VkDeviceSize(n) * n * 4; }
};

// The shared end of every present. It expects the image in transfer-destination layout with the
// picture already recorded, adds the overlays in array order so later ones cover earlier ones, and
// submits. A failure in the overlays costs only the overlays.
void finish_present(VkCommandBuffer cb, VkImage img, uint32_t index, uint32_t slot) {
    State& s = S();
    const int W = int(s.sc_extent.width), H = int(s.sc_extent.height);
    // The notice and the volume bar grow by the window height's whole
    // factor, as the other presenters draw them.
    const int n = H < 480 ? 1 : H >= 4320 ? 8 : H / 480, m = 8 * n;
    Overlay o[4];
    o[0].x = o[0].y = m;
    o[0].n = o[1].n = n;
    // A source that reports no image has its pointer cleared, since the pointer is what the loops
    // below test.
    if (!host_osd_image(&o[0].px, &o[0].w, &o[0].h)) o[0].px = nullptr;
    if (host_osd_volume_image(&o[1].px, &o[1].w, &o[1].h)) {
        // Against the right edge less the margin: with W = 1920, n = 2 and a 40-wide bar, x is
        // 1920 - 80 - 16 = 1824. A bar too wide for that starts at the margin.
        o[1].x = o[1].w * n + m < W ? W - o[1].w * n - m : m;
        o[1].y = o[1].h * n < H ? (H - o[1].h * n) / 2 : m;
    } else {
        o[1].px = nullptr;
    }
    if (psx_rewind_overlay_image(&o[2].px, &o[2].w, &o[2].h)) {
        o[2].x = o[2].w < W ? (W - o[2].w) / 2 : 0;
        // The slide factor sets how much of the overlay rises above the bottom edge: 100 rows at
        // 0.5 put y at H - 50, and osd_copy_rect cuts the rows below. At 0 the copy has no rows
        // left and is skipped.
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
    // The condition has to match the one in the copy loop below, or the offsets there could run
    // past the buffer.
    for (const Overlay& e : o)
        if (e.px && e.w > 0 && e.h > 0) total += e.bytes();
    // Overlay pixels are copied as raw 32-bit values without conversion, so they are drawn only
    // when the swapchain stores its channels in this order.
    const bool bgra = s.sc_format == VK_FORMAT_B8G8R8A8_UNORM || s.sc_format == VK_FORMAT_B8G8R8A8_SRGB;
    if (total && bgra) {
        // The other frame in flight may still copy from the overlay buffer.
        p_vkWaitForFences(s.dev, 1, &s.fence[slot ^ 1u], VK_TRUE, UINT64_MAX);
        // Waiting for the queue comes before the free because submitted copies may still read the
        // old buffer. The capacity is zeroed first, so it stays 0 if the new buffer cannot be had.
        if (s_osd_cap < total) {
            p_vkQueueWaitIdle(s.queue);
            free_buffer(&s_osd_buf, &s_osd_mem, &s_osd_map);
            s_osd_cap = 0;
            if (host_buffer(total, &s_osd_buf, &s_osd_mem, &s_osd_map)) s_osd_cap = total;
        }
        // False after a failed growth: the overlays are left out and the frame is still presented.
        if (s_osd_cap >= total) {
            VkDeviceSize at = 0;
            for (const Overlay& e : o) {
                if (!e.px || e.w <= 0 || e.h <= 0) continue;
                osd_copy_rect(cb, img, e.px, e.w, e.h, e.n, e.x, e.y, at);
                // Advances by the full size even when osd_copy_rect clipped or refused the
                // overlay, so each one has its own region.
                at += e.bytes();
            }
        }
    }
    (void)host_osd_present_done();
    vkctx::submit_present(cb, img, index, slot);
}

// Fits the current swapchain size at the stored display aspect, or at 4 : 3 when the caller
// insists.
VkbFitRect fit(bool force_4_3) {
    const State& s = S();
    return vk_fit_rect(int(s.sc_extent.width), int(s.sc_extent.height), force_4_3 ? 4 : s_aspect_num,
                       force_4_3 ? 3 : s_aspect_den);
}

// A fitted picture reaching every edge needs no black clear around it.
bool covers_extent(const VkbFitRect& d) {
    const State& s = S();
    return d.x0 <= 0 && d.y0 <= 0 && d.x1 >= int(s.sc_extent.width) && d.y1 >= int(s.sc_extent.height);
}

// Draws the picture of `view` (in shader-read layout) with the pass; false
// when the blit must do it instead.
bool pass_present(VkCommandBuffer cb, uint32_t index, uint32_t slot, VkImageView view, bool linear,
                  VkbFitRect d, SrcRect src, bool picture) {
    // The order keeps pp_draw from running without a pass and pipeline. Both report failure before
    // recording, so the blit can follow in the same command buffer.
    return pp_ready() && pp_draw(cb, index, slot, view, linear, d, src, picture);
}

}  // namespace

namespace vkctx {

void present_objects_release() {
    // Needs an idle device and live entry points, because everything below is destroyed at once.
    pp_release_all();
    free_cpu_picture();
    free_buffer(&s_osd_buf, &s_osd_mem, &s_osd_map);
    s_osd_cap = 0;
    s_present_idx = 0;
}

void present_swapchain_release() {
    // The samplers, descriptor sets, CPU picture and overlay buffer do not depend on the swapchain
    // and survive a rebuild.
    pp_release_swapchain();
}

}  // namespace vkctx

extern "C" {

void vk_renderer_set_display_aspect(int num, int den) {
    // Either value being unusable replaces the pair: mixing one given number with a default would
    // make an arbitrary aspect.
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_aspect_num = num;
    s_aspect_den = den;
}

// Shows a rectangle given in native VRAM coordinates. Returns 0 only when the context is not
// ready; a frame that could not be acquired still returns 1. The sampling pass is tried first, and
// the blit records into the same command buffer when the pass declines.
int vk_renderer_present_vram(int x, int y, int w, int h, int post_filter, int force_4_3) {
    State& s = S();
    if (!s.ctx_ok || !s.ready) return 0;
    // Queued uploads are included because the displayed rectangle may contain pixels that are
    // still waiting in them.
    vkctx::draw_flush(true);
    // Queue order puts the drawing before the present: no wait for it here.
    vkctx::work_submit();
    VkImage img = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint32_t index = 0, slot = 0;
    // The drawing is already submitted at this point, so giving up here loses only the picture on
    // screen.
    if (!vkctx::acquire_present(&img, &cb, &index, &slot)) return 1;
    const int sc = s.scale;
    x = std::clamp(x, 0, 1023);
    y = std::clamp(y, 0, 511);
    // The position is clamped before the size, which depends on it: x = 1000 with w = 320 leaves
    // 24 columns. A rectangle clamped to nothing gives a black frame.
    w = std::clamp(w, 0, 1024 - x);
    h = std::clamp(h, 0, 512 - y);
    const VkbFitRect d = fit(force_4_3 != 0);
    const bool linear = post_filter != 0, picture = w > 0 && h > 0;
    if (!s_pp_failed) {
        vkctx::img_to_shader_read(cb, s.vram_img, &s.vram_layout);
        // Native coordinates suffice since the scale cancels: a 320 x 240 display at (0, 240)
        // gives 0, 0.46875, 0.3125 and 0.9375.
        const SrcRect src{float(x) / 1024.0f, float(y) / 512.0f, float(x + w) / 1024.0f,
                          float(y + h) / 512.0f};
        const bool drawn = pass_present(cb, index, slot, s.vram_view, linear, d, src, picture);
        // Done whether or not the pass drew: the sampling layout is left behind, and the blit
        // below reads from the transfer-source layout.
        vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
        if (drawn) {
            finish_present(cb, img, index, slot);
            close_record();
            return 1;
        }
    }
    // The clear is skipped only when there is a picture and it reaches every edge; otherwise the
    // bars would show undefined content.
    clear_black(cb, img, picture && covers_extent(d));
    // Needed when the pass had already failed in an earlier frame and the block above was skipped.
    vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
    // The blit works in image pixels, so the native rectangle is multiplied by the internal scale:
    // 320 x 240 at scale 2 reads 640 x 480.
    blit(cb, s.vram_img, x * sc, y * sc, (x + w) * sc, (y + h) * sc, img, d, linear);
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
    // Fetched before anything is submitted, so an unknown key returns to the host without side
    // effects on the frame.
    if (!vk_wide_source(key, &src)) return 0;
    const int sc = s.scale;
    // Widened to 64 bits so that odd row values from the caller cannot overflow before the clamp
    // below brings them into the surface.
    const int64_t top = int64_t(first_row) * sc, end = (int64_t(first_row) + rows) * sc;
    const int y0 = int(std::clamp<int64_t>(top, 0, 512 * sc)),
              y1 = int(std::clamp<int64_t>(end, 0, 512 * sc));
    // Rows wholly outside the surface end up with equal bounds after clamping and count as nothing
    // to show.
    if (rows < 1 || y0 >= y1) return 0;
    vkctx::draw_flush(true);
    // Queue order puts the drawing before the present: no wait for it here.
    vkctx::work_submit();
    VkImage img = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint32_t index = 0, slot = 0;
    if (!vkctx::acquire_present(&img, &cb, &index, &slot)) return 1;
    int num = 4, den = 3;
    // The surface's own width and offset decide the shape here; the stored display aspect plays no
    // part.
    vk_wide_aspect(src.width, src.offset, &num, &den);
    const VkbFitRect d = vk_fit_rect(int(s.sc_extent.width), int(s.sc_extent.height), num, den);
    const bool linear = post_filter != 0;
    bool drawn = false;
    if (!s_pp_failed) {
        vkctx::img_to_shader_read(cb, src.img, src.layout);
        // The bounds are already in scaled pixels, unlike in the VRAM path, so the divisor is
        // scaled too: at scale 2, rows 16 to 256 become 32 / 1024 and 512 / 1024.
        const float rows_all = 512.0f * float(sc);
        drawn = pass_present(cb, index, slot, src.view, linear, d,
                             SrcRect{0.0f, float(y0) / rows_all, 1.0f, float(y1) / rows_all}, true);
    }
    if (!drawn) {
        clear_black(cb, img, covers_extent(d));
        // The source may still be in shader-read layout from a declined pass, and the blit needs
        // it in transfer-source layout.
        vkctx::img_to_transfer_src(cb, src.img, src.layout);
        blit(cb, src.img, 0, y0, src.width * sc, y1, img, d, linear);
    }
    // Later batches draw into it again.
    vkctx::img_to_color_attachment(cb, src.img, src.layout);
    // Recorded after the surface has left its read layout, as this call ends and submits the
    // command buffer.
    finish_present(cb, img, index, slot);
    close_record();
    return 1;
}

// Shows a picture from host memory: 32-bit pixels in rows without padding, copied through the
// staging buffer into a cached image and then drawn like the others. Input it cannot use, or a
// failed build of the cache, falls back to a blank frame.
void vk_renderer_present_cpu(const uint32_t* pixels, int width, int height, int linear, int force_4_3) {
    State& s = S();
    // The 4096 limit also bounds the staging buffer, at 4096 * 4096 * 4 bytes or 64 MiB.
    if (!s.ctx_ok || !s.ready || !pixels || width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return vk_renderer_present_blank();
    // Queued uploads are not asked for, since this picture does not come from VRAM.
    vkctx::draw_flush(false);
    vk_gpu_sync_internal();
    if (width != s_cpres_w || height != s_cpres_h) {
        // The old image and buffer are about to be destroyed, so nothing submitted may still use
        // them.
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
        // Transfer destination for the upload, sampled for the pass, transfer source for the blit
        // fallback.
        ci.usage =
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // The && chain stops at the first failure. Whatever was made by then is left in the cache
        // variables, where free_cpu_picture finds it.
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
            // The type is tested first, so the placeholder index 0 is not used for an allocation.
            ok = type >= 0 && p_vkAllocateMemory(s.dev, &ai, nullptr, &s_cpres_mem) == VK_SUCCESS &&
                 p_vkBindImageMemory(s.dev, s_cpres_img, s_cpres_mem, 0) == VK_SUCCESS;
        }
        if (ok) {
            // Only the pass samples it; the blit fallback does without.
            VkImageViewCreateInfo vi = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
            vi.image = s_cpres_img;
            vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
            vi.format = VK_FORMAT_B8G8R8A8_UNORM;
            vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            // Not an error for the whole picture: with no view the code below goes to the blit.
            if (p_vkCreateImageView(s.dev, &vi, nullptr, &s_cpres_view) != VK_SUCCESS)
                s_cpres_view = VK_NULL_HANDLE;
        }
        if (!ok) {
            free_cpu_picture();
            return vk_renderer_present_blank();
        }
        // Stored only after a complete build, so a failed one is tried again with the next
        // picture.
        s_cpres_w = width;
        s_cpres_h = height;
    }
    // The buffer is free to overwrite because a submitted present of this picture ends by waiting
    // for the queue.
    std::memcpy(s_cpres_map, pixels, size_t(width) * size_t(height) * 4);
    VkImage img = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint32_t index = 0, slot = 0;
    // The pixels stay in the staging buffer unused, and the next call writes them afresh.
    if (!vkctx::acquire_present(&img, &cb, &index, &slot)) return;
    vkctx::img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The zero row length and image height mean tightly packed rows, which is how the memcpy above
    // laid them out.
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {uint32_t(width), uint32_t(height), 1};
    p_vkCmdCopyBufferToImage(cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    // Short pictures keep their line height: 224 rows in a 1080-high rectangle take 1008, with 36
    // black rows above and below.
    const VkbFitRect d = vk_cpu_picture_rect(fit(force_4_3 != 0), height);
    bool drawn = false;
    if (!s_pp_failed && s_cpres_view) {
        vkctx::img_to_shader_read(cb, s_cpres_img, &s_cpres_layout);
        drawn = pass_present(cb, index, slot, s_cpres_view, linear != 0, d, SrcRect{0.0f, 0.0f, 1.0f, 1.0f},
                             true);
    }
    if (!drawn) {
        // Reached from two layouts, transfer destination when the pass was not tried and shader
        // read when it declined; the tracked layout covers both.
        vkctx::img_to_transfer_src(cb, s_cpres_img, &s_cpres_layout);
        // Cleared in full, with no coverage test, because a short picture leaves bars above and
        // below.
        clear_black(cb, img);
        blit(cb, s_cpres_img, 0, 0, width, height, img, d, linear != 0);
    }
    finish_present(cb, img, index, slot);
    p_vkQueueWaitIdle(s.queue);  // the cached image and buffer are reused next frame
    close_record();
}

// A black frame that still carries the host's overlays and closes a statistics record. It is also
// the fallback of vk_renderer_present_cpu, and does nothing when the context is not ready.
void vk_renderer_present_blank(void) {
    State& s = S();
    if (!s.ctx_ok || !s.ready) return;
    // Drawing recorded so far is still carried out although none of it is shown.
    vkctx::draw_flush(false);
    vk_gpu_sync_internal();
    VkImage img = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint32_t index = 0, slot = 0;
    if (!vkctx::acquire_present(&img, &cb, &index, &slot)) return;
    // Without `covered` the clear always runs, and it leaves the image in the layout
    // finish_present expects.
    clear_black(cb, img);
    finish_present(cb, img, index, slot);
    close_record();
}

}  // extern "C"
