// Vulkan context: loads the loader through SDL, fetches every entry point by
// name, creates instance, surface, device, swapchain, the scaled VRAM image
// and the render targets, acquires swapchain images (rebuilding an out-of-date
// swapchain) and tears it all down again. The host's bring-up and frame call
// it; the other renderer modules record into the objects made here.
//
// Design notes:
// - s.dev is zero whenever no context exists. Every handle is zero until
//   made; teardown destroys whatever is non-zero, so a failed creation is
//   released by the same path before it returns 0.
// - A missing swapchain (failed rebuild, 0x0 window) is not an error: acquire
//   retries the rebuild and drops the frame until one exists.
// - Every image with a changing layout keeps its layout beside it; img_to
//   records the barrier from that layout.

#include "render/vk/vk_context.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/driver_wait.h"
#include "platform/sdl/psx_sdl.h"
#include "render/vk/vk_perf.h"

// Run over the three name lists, this turns each entry into one null function pointer;
// vkCreateImage becomes PFN_vkCreateImage p_vkCreateImage = nullptr. The pointers sit at global
// scope, outside vkctx, and stay null until the fetch functions below fill them, so calling
// through one before bring-up is a null call.
#define VK_DEFINE_ENTRY(name) PFN_##name p_##name = nullptr;
VK_GLOBAL_ENTRIES(VK_DEFINE_ENTRY)
VK_INSTANCE_ENTRIES(VK_DEFINE_ENTRY)
VK_DEVICE_ENTRIES(VK_DEFINE_ENTRY)
#undef VK_DEFINE_ENTRY

namespace vkctx {

namespace {

// A zeroed Vulkan create-info record of the given type.
template <class T>
T info(VkStructureType type) {
    // Value-initialisation leaves pNext, flags and any field the caller does not set at zero, so
    // callers write just the fields that differ from zero.
    T t{};
    t.sType = type;
    return t;
}

// The one context of the process. The functions here reach it directly or through state(), so a
// handle written by one creation step is at once visible to the next step and to release_all.
State s;
PFN_vkGetInstanceProcAddr s_gipa = nullptr;           // what the entry points come through
PFN_vkGetInstanceProcAddr s_gipa_override = nullptr;  // the loader seam
bool s_loader_loaded = false;
bool s_sc_deferred = false;  // the last swapchain creation waited for a window size
bool s_sc_failing = false;   // the last swapchain creation failed: retries stay quiet

// Flushes after the line, so the reason is already out if the process dies soon after a failed
// bring-up.
void log_reason(const char* reason) {
    std::printf("karvo: vulkan: %s\n", reason);
    std::fflush(stdout);
}

void log_missing(const char* name) {
    std::printf("karvo: vulkan: missing %s\n", name);
    std::fflush(stdout);
}

// Puts the pointers back to null. release_all tests many of them before calling, so a stale
// pointer from a destroyed device or instance would pass those tests and be called.
void clear_entries() {
#define VK_CLEAR_ENTRY(name) p_##name = nullptr;
    VK_GLOBAL_ENTRIES(VK_CLEAR_ENTRY)
    VK_INSTANCE_ENTRIES(VK_CLEAR_ENTRY)
    VK_DEVICE_ENTRIES(VK_CLEAR_ENTRY)
#undef VK_CLEAR_ENTRY
}

// Fetches the entries that exist before any instance does, which is why the lookup passes a null
// instance. It stops at the first name that cannot be found and logs it, leaving the later
// pointers null.
bool fetch_global() {
#define VK_FETCH(name)                                                      \
    p_##name = reinterpret_cast<PFN_##name>(s_gipa(VK_NULL_HANDLE, #name)); \
    if (!p_##name) {                                                        \
        log_missing(#name);                                                 \
        return false;                                                       \
    }
    VK_GLOBAL_ENTRIES(VK_FETCH)
#undef VK_FETCH
    return true;
}

// Needs s.instance, and runs straight after vkCreateInstance. It has to succeed before
// fetch_device, which looks its names up through p_vkGetDeviceProcAddr.
bool fetch_instance() {
#define VK_FETCH(name)                                                  \
    p_##name = reinterpret_cast<PFN_##name>(s_gipa(s.instance, #name)); \
    if (!p_##name) {                                                    \
        log_missing(#name);                                             \
        return false;                                                   \
    }
    VK_INSTANCE_ENTRIES(VK_FETCH)
#undef VK_FETCH
    return true;
}

// Looks the names up on the device itself, so the pointers belong to s.dev and must not outlive
// it. A failure here leaves a live device with some pointers null, a state release_all is written
// to handle.
bool fetch_device() {
#define VK_FETCH(name)                                                            \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetDeviceProcAddr(s.dev, #name)); \
    if (!p_##name) {                                                              \
        log_missing(#name);                                                       \
        return false;                                                             \
    }
    VK_DEVICE_ENTRIES(VK_FETCH)
#undef VK_FETCH
    return true;
}

// Microseconds from SDL's performance counter, used for differences only. With a frequency of
// 10,000,000 a count of 25,000,000 gives 2,500,000. A frequency of zero gives 0 instead of a
// division by zero.
uint64_t now_us() {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? SDL_GetPerformanceCounter() * 1000000ull / f : 0;
}

// One half of a barrier: the pipeline stages and memory accesses that go with an image layout.
// img_to looks up one for the old layout and one for the new.
struct LayoutSide {
    VkPipelineStageFlags stage;
    VkAccessFlags access;
};

// Maps a layout to the work that may touch an image while it is in that layout. The general and
// shader-read cases name all commands, since both compute and fragment shaders may read there;
// that is broader than strictly needed but holds for either user.
LayoutSide layout_side(VkImageLayout l) {
    switch (l) {
        case VK_IMAGE_LAYOUT_GENERAL:
            return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
            return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
            return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
            return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
        // Top of pipe with no access waits for nothing and makes nothing visible. That suits
        // undefined as a source, where the old contents are dropped anyway, but it would not order
        // a depth-stencil image, which is why create_render_targets writes those barriers by hand.
        default:  // depth-stencil layouts and undefined
            return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    }
}

// The images belong to the swapchain and go with it, so the array is cleared and not destroyed one
// by one. With sc_count at zero no index passes the check in acquire_present.
void destroy_swapchain() {
    if (s.swapchain && p_vkDestroySwapchainKHR) p_vkDestroySwapchainKHR(s.dev, s.swapchain, nullptr);
    s.swapchain = VK_NULL_HANDLE;
    s.sc_count = 0;
    std::memset(s.sc_images, 0, sizeof s.sc_images);
}

// Destroys whatever exists, device objects first, then surface and instance.
void release_all() {
    if (s.dev) {
        // Frames already submitted may still use the objects below, and Vulkan forbids destroying
        // an object that pending work uses.
        if (p_vkDeviceWaitIdle) p_vkDeviceWaitIdle(s.dev);
        // The sync calls these entry points without testing them, so it runs only when they were
        // fetched. After a creation that stopped halfway through fetch_device some may be null.
        if ((s.work_cb || s.work_pending) && p_vkEndCommandBuffer && p_vkQueueSubmit && p_vkQueueWaitIdle &&
            p_vkResetCommandPool) {
            vk_gpu_sync_internal();  // recorded work completes before its objects go
        }
        // The other modules let go of their objects while the device and the shared layouts, pools
        // and render pass they may depend on still exist.
        present_objects_release();
        draw_objects_release();
        // Destroys a handle if it exists and its destroyer was fetched, then zeroes it in either
        // case. A handle never made is skipped, and a second teardown finds nothing left to
        // destroy.
        auto D = [](auto destroy, auto& h) {
            if (h && destroy) destroy(s.dev, h, nullptr);
            h = {};
        };
        D(p_vkDestroyPipelineLayout, s.pl_geo);
        D(p_vkDestroyPipelineLayout, s.pl_tex);
        D(p_vkDestroyPipelineLayout, s.pl_blit);
        D(p_vkDestroyPipelineLayout, s.pl_pack);
        D(p_vkDestroyDescriptorPool, s.dpool);  // frees its sets
        // Freeing the pool has already freed these sets, so the handles are just forgotten.
        s.ds_tex = s.ds_pack = VK_NULL_HANDLE;
        std::memset(s.ds_blit_ring, 0, sizeof s.ds_blit_ring);
        s.ds_blit_idx = 0;
        D(p_vkDestroyDescriptorSetLayout, s.dsl_tex);
        D(p_vkDestroyDescriptorSetLayout, s.dsl_blit);
        D(p_vkDestroyDescriptorSetLayout, s.dsl_pack);
        D(p_vkDestroySampler, s.samp);
        // From here users go before what they use: framebuffer before render pass and views, views
        // before images, images and buffers before their memory.
        D(p_vkDestroyFramebuffer, s.fbo);
        D(p_vkDestroyRenderPass, s.rpass);
        D(p_vkDestroyImageView, s.vram_view);
        D(p_vkDestroyImageView, s.raw_view);
        D(p_vkDestroyImageView, s.ds_view);
        D(p_vkDestroyImageView, s.scratch_view);
        D(p_vkDestroyImageView, s.up_view);
        // The mappings are ended before the memory behind them is freed, and the pointers are
        // cleared so that nothing writes through them afterwards.
        if (s.vmap && p_vkUnmapMemory) p_vkUnmapMemory(s.dev, s.vbuf_mem);
        if (s.tmap && p_vkUnmapMemory) p_vkUnmapMemory(s.dev, s.tbuf_mem);
        s.vmap = s.tmap = nullptr;
        D(p_vkDestroyBuffer, s.vbuf);
        D(p_vkDestroyBuffer, s.tbuf);
        D(p_vkFreeMemory, s.vbuf_mem);
        D(p_vkFreeMemory, s.tbuf_mem);
        D(p_vkDestroyImage, s.vram_img);
        D(p_vkDestroyImage, s.raw_img);
        D(p_vkDestroyImage, s.ds_img);
        D(p_vkDestroyImage, s.scratch_img);
        D(p_vkDestroyImage, s.up_img);
        D(p_vkFreeMemory, s.vram_mem);
        D(p_vkFreeMemory, s.raw_mem);
        D(p_vkFreeMemory, s.ds_mem);
        D(p_vkFreeMemory, s.scratch_mem);
        D(p_vkFreeMemory, s.up_mem);
        for (int i = 0; i < 2; ++i) {
            D(p_vkDestroySemaphore, s.sem_acquire[i]);
            D(p_vkDestroySemaphore, s.sem_render[i]);
            D(p_vkDestroyFence, s.fence[i]);
        }
        destroy_swapchain();
        D(p_vkDestroyCommandPool, s.cmd_pool);  // frees the frame buffers
        s.cmd[0] = s.cmd[1] = VK_NULL_HANDLE;
        D(p_vkDestroyCommandPool, s.work_pool);
        s.work_cb = VK_NULL_HANDLE;
        s.work_pending = 0;
        // A creation that stopped at a missing name may lack the destroyers:
        // ask for them once more so the device, surface and instance still go.
        if (!p_vkDestroyDevice && p_vkGetDeviceProcAddr)
            p_vkDestroyDevice =
                reinterpret_cast<PFN_vkDestroyDevice>(p_vkGetDeviceProcAddr(s.dev, "vkDestroyDevice"));
        if (p_vkDestroyDevice) p_vkDestroyDevice(s.dev, nullptr);
        s.dev = VK_NULL_HANDLE;
        s.queue = VK_NULL_HANDLE;
    }
    // The same second try for the instance-level destroyers. It needs s_gipa, so
    // vk_renderer_shutdown clears that pointer only after this function has returned.
    if (s.instance && s_gipa) {
        if (!p_vkDestroySurfaceKHR)
            p_vkDestroySurfaceKHR =
                reinterpret_cast<PFN_vkDestroySurfaceKHR>(s_gipa(s.instance, "vkDestroySurfaceKHR"));
        if (!p_vkDestroyInstance)
            p_vkDestroyInstance =
                reinterpret_cast<PFN_vkDestroyInstance>(s_gipa(s.instance, "vkDestroyInstance"));
    }
    // The surface was made from the instance and has to go first; the swapchain that used the
    // surface went with the device objects above.
    if (s.surface && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s.instance, s.surface, nullptr);
    s.surface = VK_NULL_HANDLE;
    if (s.instance && p_vkDestroyInstance) p_vkDestroyInstance(s.instance, nullptr);
    s.instance = VK_NULL_HANDLE;
    s.phys = VK_NULL_HANDLE;
    s.ctx_ok = 0;
    s.ready = 0;
    s.frame_idx = 0;
    s.win = nullptr;
    // The tracked layouts must return to undefined along with the images. Otherwise the first
    // img_to on a new image would name a layout that image was never in, or skip the barrier
    // altogether.
    s.vram_layout = s.raw_layout = s.scratch_layout = s.up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Comes last because the destroy calls above go through these pointers.
    clear_entries();
}

}  // namespace

State& state() {
    return s;
}

// Takes effect at the next bring-up, where init_steps prefers it to SDL's function. Passing null
// goes back to SDL's. Shutdown leaves the override in place.
void set_instance_proc_addr(PFN_vkGetInstanceProcAddr fn) {
    s_gipa_override = fn;
}

// Returns the first memory type that the resource allows and that has at least the wanted
// properties, or -1. Bit i of mask stands for type i: with mask 0b0110, where type 1 is
// host-visible and type 2 device-local, asking for device-local gives 2. Extra properties on a
// type do not rule it out.
int memory_type(uint32_t mask, VkMemoryPropertyFlags want) {
    for (uint32_t i = 0; i < s.memprops.memoryTypeCount && i < 32; ++i) {
        if ((mask & (1u << i)) && (s.memprops.memoryTypes[i].propertyFlags & want) == want) return int(i);
    }
    return -1;
}

// Fills the fixed state that the graphics pipelines share: filled triangle lists, no culling, one
// sample, and both shaders entered at main. The modules are referred to, not owned, so they must
// live until the pipeline has been created.
PipelineBase pipeline_base(VkShaderModule vs, VkShaderModule fs) {
    PipelineBase b{};
    for (int i = 0; i < 2; ++i) {
        b.stages[i] =
            info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        b.stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        b.stages[i].module = i == 0 ? vs : fs;
        b.stages[i].pName = "main";
    }
    b.ia = info<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    b.ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // The counts are set but no viewport or scissor rectangle is given, so the pipeline needs both
    // as dynamic state unless the caller adds them.
    b.vp = info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    b.vp.viewportCount = 1;
    b.vp.scissorCount = 1;
    b.rs = info<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    b.rs.polygonMode = VK_POLYGON_MODE_FILL;
    b.rs.cullMode = VK_CULL_MODE_NONE;
    b.rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    b.rs.lineWidth = 1.0f;
    b.ms =
        info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    b.ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    return b;
}

// The result points into b, so b must stay alive and in place until vkCreateGraphicsPipelines has
// been called; passing a temporary would leave dangling pointers. The caller still has to supply
// the layout, render pass, vertex input, blending and, where used, depth-stencil and dynamic
// state.
VkGraphicsPipelineCreateInfo pipeline_info(const PipelineBase& b) {
    VkGraphicsPipelineCreateInfo gi =
        info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gi.stageCount = 2;
    gi.pStages = b.stages;
    gi.pInputAssemblyState = &b.ia;
    gi.pViewportState = &b.vp;
    gi.pRasterizationState = &b.rs;
    gi.pMultisampleState = &b.ms;
    return gi;
}

// Creates a device-local 2D image with one mip level, binds its own memory allocation, and adds a
// view when view is not null. On failure it returns 0 and leaves the parts already made in the
// output handles; the callers here pass fields of s, so release_all frees them. The image starts
// in the undefined layout and needs a transition before use.
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view) {
    VkImageCreateInfo ci = info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {w, h, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s.dev, &ci, nullptr, img) != VK_SUCCESS) {
        *img = VK_NULL_HANDLE;
        log_reason("image create failed");
        return 0;
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s.dev, *img, &req);
    VkMemoryAllocateInfo ai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    // With no suitable type the index is set to 0 just to have a value: the type < 0 test below
    // comes first, so no allocation is tried with it.
    const int type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    ai.memoryTypeIndex = type < 0 ? 0u : uint32_t(type);
    if (type < 0 || p_vkAllocateMemory(s.dev, &ai, nullptr, mem) != VK_SUCCESS) {
        *mem = VK_NULL_HANDLE;
        log_reason("image memory alloc failed");
        return 0;
    }
    if (p_vkBindImageMemory(s.dev, *img, *mem, 0) != VK_SUCCESS) {
        log_reason("image memory alloc failed");
        return 0;
    }
    if (view) {
        VkImageViewCreateInfo vi = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        vi.image = *img;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = format;
        vi.subresourceRange = {aspect, 0, 1, 0, 1};
        if (p_vkCreateImageView(s.dev, &vi, nullptr, view) != VK_SUCCESS) {
            *view = VK_NULL_HANDLE;
            log_reason("image view failed");
            return 0;
        }
    }
    return 1;
}

// Creates a vertex buffer that the CPU can write through *map for as long as the buffer lives. As
// with make_image, a failure returns 0 and leaves the finished parts for release_all.
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    VkBufferCreateInfo bi = info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (p_vkCreateBuffer(s.dev, &bi, nullptr, buf) != VK_SUCCESS) {
        *buf = VK_NULL_HANDLE;
        log_reason("vertex buffer failed");
        return 0;
    }
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s.dev, *buf, &req);
    // Host-coherent memory makes CPU writes visible to later submissions without explicit flushes,
    // so a type that is merely host-visible is not accepted. Writers still have to avoid data that
    // pending work is reading.
    const int type = memory_type(req.memoryTypeBits,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type < 0 ? 0u : uint32_t(type);
    if (type < 0 || p_vkAllocateMemory(s.dev, &ai, nullptr, mem) != VK_SUCCESS) {
        *mem = VK_NULL_HANDLE;
        log_reason("vertex buffer memory failed");
        return 0;
    }
    if (p_vkBindBufferMemory(s.dev, *buf, *mem, 0) != VK_SUCCESS ||
        p_vkMapMemory(s.dev, *mem, 0, VK_WHOLE_SIZE, 0, map) != VK_SUCCESS) {
        *map = nullptr;
        log_reason("vertex buffer memory failed");
        return 0;
    }
    return 1;
}

// Moves a one-mip colour image to another layout and updates the tracker. The tracker changes when
// the barrier is recorded, not when it runs, so command buffers that share an image must be
// submitted in the order they were recorded.
void img_to(VkCommandBuffer cb, VkImage img, VkImageLayout* layout, VkImageLayout to) {
    // An image already in the wanted layout gets no barrier at all. Two writes in a row in the
    // same layout, such as two copies into overlapping areas, are therefore not ordered by this
    // call and need a barrier of their own.
    if (*layout == to) return;
    const LayoutSide src = layout_side(*layout);
    const LayoutSide dst = layout_side(to);
    VkImageMemoryBarrier b = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = src.access;
    b.dstAccessMask = dst.access;
    b.oldLayout = *layout;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src.stage, dst.stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    *layout = to;
}

void img_to_transfer_src(VkCommandBuffer cb, VkImage img, VkImageLayout* layout) {
    img_to(cb, img, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}
void img_to_color_attachment(VkCommandBuffer cb, VkImage img, VkImageLayout* layout) {
    img_to(cb, img, layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
}
void img_to_shader_read(VkCommandBuffer cb, VkImage img, VkImageLayout* layout) {
    img_to(cb, img, layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Returns the open work command buffer, or allocates and begins one. Callers thus append to one
// shared recording until work_submit closes it, and commands from different modules run in the
// order they were recorded. Null means there is no device or pool, or that Vulkan refused, and
// callers must check for it.
VkCommandBuffer work_begin() {
    if (s.work_cb) return s.work_cb;
    if (!s.dev || !s.work_pool) return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo ai =
        info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = s.work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (p_vkAllocateCommandBuffers(s.dev, &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi = info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (p_vkBeginCommandBuffer(cb, &bi) != VK_SUCCESS) return VK_NULL_HANDLE;  // freed with the pool reset
    s.work_cb = cb;
    return cb;
}

// Chooses the physical device and queue family, and stores the choice in s with the device's name
// and memory properties. The surface must exist already, since a family counts only if it can both
// draw and present to that surface. Up to eight devices and sixteen families per device are looked
// at.
int pick_device() {
    uint32_t n = 8;
    VkPhysicalDevice devs[8] = {};
    // VK_INCOMPLETE means there are more devices than slots; the ones that were returned are still
    // usable.
    const VkResult r = p_vkEnumeratePhysicalDevices(s.instance, &n, devs);
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) {
        log_reason("no Vulkan physical devices");
        return 0;
    }
    int best_score = 0;
    for (uint32_t d = 0; d < n && d < 8; ++d) {
        VkPhysicalDeviceProperties props{};
        p_vkGetPhysicalDeviceProperties(devs[d], &props);
        uint32_t nq = 16;
        VkQueueFamilyProperties q[16] = {};
        p_vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nq, q);
        if (nq > 16) nq = 16;
        int fam = -1;
        for (uint32_t i = 0; i < nq && fam < 0; ++i) {
            if (!(q[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            VkBool32 present = VK_FALSE;
            if (p_vkGetPhysicalDeviceSurfaceSupportKHR(devs[d], i, s.surface, &present) == VK_SUCCESS &&
                present)
                fam = int(i);
        }
        if (fam < 0) continue;
        // A discrete GPU scores 2 and any other kind 1. Given an integrated GPU, then two discrete
        // ones, the scores 1, 2, 2 select the second device.
        const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        if (score > best_score) {  // strictly higher: the first device wins ties
            best_score = score;
            s.phys = devs[d];
            s.qfam = uint32_t(fam);
            std::snprintf(s.device_name, sizeof s.device_name, "%s", props.deviceName);
        }
    }
    // Null here means that no device had a suitable family, because s.phys is set only in the loop
    // above and is zeroed at teardown.
    if (!s.phys) {
        log_reason("no graphics+present queue family");
        return 0;
    }
    p_vkGetPhysicalDeviceMemoryProperties(s.phys, &s.memprops);
    std::printf("karvo: vulkan: device = %s\n", s.device_name);
    std::fflush(stdout);
    return 1;
}

namespace {

// Logs the first failure in a row only. acquire_present retries the rebuild at each call, so a
// lasting failure would otherwise print a line per frame. A successful creation arms the message
// again.
void sc_fail(const char* reason) {
    if (!s_sc_failing) log_reason(reason);
    s_sc_failing = true;
}

}  // namespace

// Builds a swapchain from the current surface and window state and returns 1, or returns 0 with
// s.swapchain still null. A return of 0 has two meanings, told apart by s_sc_deferred: set when
// the window has no size yet, which init_steps tolerates, and otherwise a real failure. The
// previous swapchain must already be destroyed, as its handle is overwritten here.
int create_swapchain() {
    VkSurfaceCapabilitiesKHR caps{};
    if (p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.phys, s.surface, &caps) != VK_SUCCESS) {
        sc_fail("surface capabilities failed");
        return 0;
    }
    uint32_t nf = 16;
    VkSurfaceFormatKHR formats[16] = {};
    const VkResult fr = p_vkGetPhysicalDeviceSurfaceFormatsKHR(s.phys, s.surface, &nf, formats);
    if ((fr != VK_SUCCESS && fr != VK_INCOMPLETE) || nf == 0) {
        sc_fail("surface reports no formats");
        return 0;
    }
    if (nf > 16) nf = 16;
    // Prefers 8-bit BGRA without sRGB encoding, so colour values reach the screen as written. If
    // the surface lacks it, the first reported format is taken, and code that draws to the
    // swapchain must go by s.sc_format and not assume BGRA.
    VkSurfaceFormatKHR chosen = formats[0];
    for (uint32_t i = 0; i < nf; ++i) {
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM &&
            formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            chosen = formats[i];
            break;
        }
    }
    s.sc_format = chosen.format;
    s.sc_colorspace = chosen.colorSpace;

    int win_w = 0, win_h = 0;
    psdl::GetWindowSizeInPixels(s.win, &win_w, &win_h);
    // Remembered so that acquire_present can notice a resize. This is the window's size and not
    // the extent, which the limits below may change; comparing against a clamped extent could
    // trigger a rebuild on every frame.
    s.sc_win_w = win_w;
    s.sc_win_h = win_h;
    VkExtent2D extent = caps.currentExtent;
    // This special width means that the surface takes its size from the swapchain, so the window's
    // pixel size is used. Negative sizes become 0 before the unsigned conversion.
    if (extent.width == 0xFFFFFFFFu)
        extent = {uint32_t(win_w > 0 ? win_w : 0), uint32_t(win_h > 0 ? win_h : 0)};
    // The driver refuses an extent outside its limits; a minimised or 0x0
    // window has none to offer, and the next acquire tries again.
    if (extent.width < caps.minImageExtent.width) extent.width = caps.minImageExtent.width;
    if (extent.height < caps.minImageExtent.height) extent.height = caps.minImageExtent.height;
    if (caps.maxImageExtent.width && extent.width > caps.maxImageExtent.width)
        extent.width = caps.maxImageExtent.width;
    if (caps.maxImageExtent.height && extent.height > caps.maxImageExtent.height)
        extent.height = caps.maxImageExtent.height;
    s_sc_deferred = extent.width == 0 || extent.height == 0;
    if (s_sc_deferred) return 0;

    // One image above the minimum lets the program acquire without waiting for the driver to
    // release one. A maximum of 0 means no limit: minimum 2 and maximum 0 give 3, while minimum 3
    // and maximum 3 stay at 3.
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;

    uint32_t nm = 8;
    VkPresentModeKHR modes[8] = {};
    const VkResult mr = p_vkGetPhysicalDeviceSurfacePresentModesKHR(s.phys, s.surface, &nm, modes);
    // If the query fails, the list counts as empty and the mode stays FIFO, which Vulkan requires
    // every presentable surface to support.
    if (mr != VK_SUCCESS && mr != VK_INCOMPLETE) nm = 0;
    if (nm > 8) nm = 8;
    // A non-zero request asks for mailbox and zero for immediate. Whichever is wanted is used only
    // if the surface lists it; s.sc_present_mode holds the mode that was really chosen.
    const VkPresentModeKHR want =
        s.present_mode_req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    for (uint32_t i = 0; i < nm; ++i)
        if (modes[i] == want) mode = want;

    VkSwapchainCreateInfoKHR ci = info<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    ci.surface = s.surface;
    ci.minImageCount = count;
    ci.imageFormat = chosen.format;
    ci.imageColorSpace = chosen.colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    // Transfer destination allows clears and copies straight into the image, and colour attachment
    // allows drawing into it.
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    if (p_vkCreateSwapchainKHR(s.dev, &ci, nullptr, &s.swapchain) != VK_SUCCESS) {
        s.swapchain = VK_NULL_HANDLE;
        sc_fail("vkCreateSwapchainKHR failed");
        return 0;
    }
    uint32_t ni = kMaxSwapImages;
    // VK_INCOMPLETE is accepted here: the driver may create more images than requested, and those
    // beyond kMaxSwapImages have no slot in s.sc_images.
    const VkResult ir = p_vkGetSwapchainImagesKHR(s.dev, s.swapchain, &ni, s.sc_images);
    if ((ir != VK_SUCCESS && ir != VK_INCOMPLETE) || ni == 0) {
        destroy_swapchain();
        sc_fail("vkGetSwapchainImagesKHR failed");
        return 0;
    }
    s.sc_count = ni > kMaxSwapImages ? kMaxSwapImages : ni;
    s.sc_extent = extent;
    s.sc_present_mode = mode;
    s_sc_failing = false;
    return 1;
}

namespace {

// Rebuilds the swapchain from scratch (out of date, or none after a failure).
void rebuild_swapchain() {
    // Earlier frames may still use the old images, so the device is drained first. Then
    // presentation drops its per-swapchain objects before the images vanish, and the old swapchain
    // goes before a new one is made for the same surface.
    p_vkDeviceWaitIdle(s.dev);
    present_swapchain_release();
    destroy_swapchain();
    if (create_swapchain()) ++s.sc_rebuilds;
}

}  // namespace

// Starts a frame: returns 1 with a swapchain image, its index, the frame slot and a command buffer
// that is already recording, or 0 when this frame is to be dropped, with the outputs untouched. A
// rebuild always drops the current frame, and the new swapchain is used from the next call on.
// After a 1 the caller records and then passes the same four values to submit_present.
int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, uint32_t* slot) {
    if (!s.dev || !s.ctx_ok) return 0;
    if (!s.swapchain) {  // the last rebuild failed or the window had no size
        rebuild_swapchain();
        return 0;
    }
    // Some drivers (Mesa's software X11 path) never report a resized window
    // as out of date: the window's own size decides too, so the picture
    // follows it.
    int win_w = 0, win_h = 0;
    psdl::GetWindowSizeInPixels(s.win, &win_w, &win_h);
    if (win_w != s.sc_win_w || win_h != s.sc_win_h) {
        rebuild_swapchain();
        return 0;
    }
    // Two slots alternate, so frames 0, 1, 2 use slots 0, 1, 0. Waiting on the slot's fence makes
    // sure that its previous frame has finished, so its command buffer and acquire semaphore can
    // be used again.
    const uint32_t sl = s.frame_idx & 1;
    p_vkWaitForFences(s.dev, 1, &s.fence[sl], VK_TRUE, UINT64_MAX);
    uint32_t idx = 0;
    const uint64_t t0 = now_us();
    const VkResult r =
        p_vkAcquireNextImageKHR(s.dev, s.swapchain, UINT64_MAX, s.sem_acquire[sl], VK_NULL_HANDLE, &idx);
    vk_perf_cur().acquire_us += uint32_t(now_us() - t0);
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        rebuild_swapchain();
        return 0;
    }
    // A suboptimal swapchain still delivers an image, and the semaphore will be signalled, so the
    // frame goes on.
    if ((r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) || idx >= s.sc_count) return 0;
    // The fence is reset only now that a frame will follow. Were it reset before the early returns
    // above, a dropped frame would leave it unsignalled with no submission pending, and the next
    // wait on this slot would never end.
    p_vkResetFences(s.dev, 1, &s.fence[sl]);
    p_vkResetCommandBuffer(s.cmd[sl], 0);
    VkCommandBufferBeginInfo bi = info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(s.cmd[sl], &bi);
    *image = s.sc_images[idx];
    *cb = s.cmd[sl];
    *index = idx;
    *slot = sl;
    return 1;
}

// Ends the frame that acquire_present began: moves the image to the present layout, submits with
// the slot's semaphores and fence, queues the present and advances the slot. The caller must leave
// the image in the transfer-destination layout, because the barrier names that as the old one, and
// must not be inside a render pass.
void submit_present(VkCommandBuffer cb, VkImage image, uint32_t index, uint32_t slot) {
    VkImageLayout l = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    VkImageMemoryBarrier b = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // No access mask is needed on the destination side, as the render semaphore makes the writes
    // available to the presentation engine.
    b.dstAccessMask = 0;
    b.oldLayout = l;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
    p_vkEndCommandBuffer(cb);
    // Holds back the stages that may touch the image until the acquire semaphore is signalled.
    // Earlier stages, such as vertex work, may start before that.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si = info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s.sem_acquire[slot];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s.sem_render[slot];
    p_vkQueueSubmit(s.queue, 1, &si, s.fence[slot]);
    VkPresentInfoKHR pi = info<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s.sem_render[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s.swapchain;
    pi.pImageIndices = &index;
    // Measures the present call alone, as some present modes block in it; the submission above is
    // not counted.
    const uint64_t t0 = now_us();
    {
        platform::DriverWait wait;
        p_vkQueuePresentKHR(s.queue, &pi);  // an out-of-date result is seen at the next acquire
    }
    vk_perf_cur().present_us += uint32_t(now_us() - t0);
    ++s.frame_idx;
}

namespace {

// Optimal tiling is the one to ask about, since make_image creates its images that way.
bool supports_depth_stencil(VkFormat f) {
    VkFormatProperties fp{};
    p_vkGetPhysicalDeviceFormatProperties(s.phys, f, &fp);
    return (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

// Lets a creation step log and leave in one statement. In the functions here that return int, the
// false becomes their 0 for failure.
bool fail(const char* reason) {
    log_reason(reason);
    return false;
}

VkDescriptorSetLayout make_dsl(const VkDescriptorSetLayoutBinding* b, uint32_t n) {
    VkDescriptorSetLayoutCreateInfo ci =
        info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    ci.bindingCount = n;
    ci.pBindings = b;
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    if (p_vkCreateDescriptorSetLayout(s.dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
    return l;
}

// Makes a pipeline layout with at most one descriptor set and one push-constant range starting at
// offset 0. A null set gives a layout without descriptors, as pl_geo uses. Commands that push
// constants must name the same stages as given here.
VkPipelineLayout make_pl(VkDescriptorSetLayout set, uint32_t push_bytes, VkShaderStageFlags stages) {
    VkPushConstantRange pr{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo ci =
        info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    ci.setLayoutCount = set ? 1 : 0;
    ci.pSetLayouts = set ? &set : nullptr;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &pr;
    VkPipelineLayout l = VK_NULL_HANDLE;
    if (p_vkCreatePipelineLayout(s.dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
    return l;
}

}  // namespace

// Second half of bring-up. It expects the device, the VRAM image and an open work command buffer,
// and makes the remaining images, the render pass, descriptors, layouts and vertex buffers. A
// failure returns 0 at once and leaves cleanup to vk_renderer_shutdown.
int create_render_targets() {
    // The VRAM image, depth-stencil and scratch images grow with the scale, so scale 2 gives 2048
    // x 1024. The raw and upload images below stay at 1024 x 512 whatever the scale.
    const uint32_t W = 1024u * uint32_t(s.scale), H = 512u * uint32_t(s.scale);
    {
        VkImageViewCreateInfo vi = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        vi.image = s.vram_img;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = VK_FORMAT_R8G8B8A8_UNORM;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (p_vkCreateImageView(s.dev, &vi, nullptr, &s.vram_view) != VK_SUCCESS) {
            s.vram_view = VK_NULL_HANDLE;
            return fail("vram image view failed");
        }
    }
    const VkImageUsageFlags xfer = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Holds 16-bit VRAM words as unsigned integers. It is both sampled as a texture and written by
    // compute as a storage image, hence the two usages beside the transfers.
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    xfer | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s.raw_img, &s.raw_mem, &s.raw_view))
        return 0;
    // Tries 24-bit depth with stencil first and falls back to 32-bit float depth. Vulkan
    // guarantees that at least one of the two works as a depth-stencil attachment. The render pass
    // and view must use the same s.ds_format.
    s.ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
    if (!supports_depth_stencil(VK_FORMAT_D24_UNORM_S8_UINT) &&
        supports_depth_stencil(VK_FORMAT_D32_SFLOAT_S8_UINT))
        s.ds_format = VK_FORMAT_D32_SFLOAT_S8_UINT;
    if (!make_image(s.ds_format, W, H,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s.ds_img, &s.ds_mem, nullptr))
        return 0;
    {
        // A depth-stencil view names one aspect set for framebuffer use.
        VkImageViewCreateInfo vi = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        vi.image = s.ds_img;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = s.ds_format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
        if (p_vkCreateImageView(s.dev, &vi, nullptr, &s.ds_view) != VK_SUCCESS) {
            s.ds_view = VK_NULL_HANDLE;
            return fail("image view failed");
        }
    }
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s.scratch_img, &s.scratch_mem, &s.scratch_view))
        return 0;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s.up_img, &s.up_mem, &s.up_view))
        return 0;

    VkCommandBuffer cb = work_begin();  // still open from the VRAM clear
    if (!cb) return fail("work command buffer failed");
    const VkImageSubresourceRange color{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // A new image has undefined contents, so it is cleared before anything can sample it. It ends
    // in the shader-read layout, the one that ds_tex declares for it.
    img_to(cb, s.raw_img, &s.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    p_vkCmdClearColorImage(cb, s.raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &color);
    img_to_shader_read(cb, s.raw_img, &s.raw_layout);
    {
        const VkImageSubresourceRange ds{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
        // Written by hand because img_to names the colour aspect only. The image goes from
        // undefined to transfer destination for the clear, then to the attachment layout. No
        // layout is tracked for it, so later code must leave it in the attachment layout.
        VkImageMemoryBarrier b = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        b.srcAccessMask = 0;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = s.ds_img;
        b.subresourceRange = ds;
        p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                               nullptr, 0, nullptr, 1, &b);
        VkClearDepthStencilValue dz{0.0f, 0};
        p_vkCmdClearDepthStencilImage(cb, s.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &dz, 1, &ds);
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask =
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                               0, 0, nullptr, 0, nullptr, 1, &b);
    }
    // Marks that recorded work exists, so that a sync waits for it and resets the pool.
    s.work_pending = 1;

    {
        VkAttachmentDescription att[2]{};
        att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
        att[0].samples = VK_SAMPLE_COUNT_1_BIT;
        // A pass may be closed and reopened at any point while drawing goes on, so colour is
        // loaded and stored and earlier drawing survives.
        att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // The pass makes no layout change of its own: the VRAM image must be moved with
        // img_to_color_attachment before the pass begins, and it is still in that layout
        // afterwards, which keeps s.vram_layout true.
        att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        att[1].format = s.ds_format;
        att[1].samples = VK_SAMPLE_COUNT_1_BIT;
        // Depth is neither loaded nor stored, so its values are undefined when a pass starts and
        // nothing may rely on depth from an earlier one. Stencil is kept from pass to pass.
        att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sub{};
        sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sub.colorAttachmentCount = 1;
        sub.pColorAttachments = &cref;
        sub.pDepthStencilAttachment = &dref;
        VkRenderPassCreateInfo ci = info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
        ci.attachmentCount = 2;
        ci.pAttachments = att;
        ci.subpassCount = 1;
        ci.pSubpasses = &sub;
        if (p_vkCreateRenderPass(s.dev, &ci, nullptr, &s.rpass) != VK_SUCCESS) {
            s.rpass = VK_NULL_HANDLE;
            return fail("render pass failed");
        }
        VkImageView views[2] = {s.vram_view, s.ds_view};
        VkFramebufferCreateInfo fi = info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        fi.renderPass = s.rpass;
        fi.attachmentCount = 2;
        fi.pAttachments = views;
        fi.width = W;
        fi.height = H;
        fi.layers = 1;
        if (p_vkCreateFramebuffer(s.dev, &fi, nullptr, &s.fbo) != VK_SUCCESS) {
            s.fbo = VK_NULL_HANDLE;
            return fail("framebuffer failed");
        }
    }
    {
        VkSamplerCreateInfo si = info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
        // Integer formats such as the raw image's R16_UINT cannot be filtered linearly, and this
        // sampler serves that image as well as the VRAM image.
        si.magFilter = si.minFilter = VK_FILTER_NEAREST;
        si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        if (p_vkCreateSampler(s.dev, &si, nullptr, &s.samp) != VK_SUCCESS) {
            s.samp = VK_NULL_HANDLE;
            return fail("sampler failed");
        }
    }
    {
        const VkDescriptorSetLayoutBinding frag{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        const VkDescriptorSetLayoutBinding pack[2] = {
            {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
        if (!(s.dsl_tex = make_dsl(&frag, 1))) return fail("dsl tex");
        if (!(s.dsl_blit = make_dsl(&frag, 1))) return fail("dsl blit");
        if (!(s.dsl_pack = make_dsl(pack, 2))) return fail("dsl pack");
    }
    {
        // The pool is sized exactly: one sampler each for ds_tex and ds_pack, one for each blit
        // set, and a single storage image for ds_pack. Another set or binding needs these numbers
        // raised, or the allocation below may fail.
        const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 + kBlitSets},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
        VkDescriptorPoolCreateInfo pi =
            info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        pi.maxSets = 2 + kBlitSets;
        pi.poolSizeCount = 2;
        pi.pPoolSizes = sizes;
        if (p_vkCreateDescriptorPool(s.dev, &pi, nullptr, &s.dpool) != VK_SUCCESS) {
            s.dpool = VK_NULL_HANDLE;
            return fail("desc pool");
        }
        VkDescriptorSetLayout two[2] = {s.dsl_tex, s.dsl_pack};
        VkDescriptorSet sets[2] = {};
        VkDescriptorSetAllocateInfo ai =
            info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        ai.descriptorPool = s.dpool;
        ai.descriptorSetCount = 2;
        ai.pSetLayouts = two;
        if (p_vkAllocateDescriptorSets(s.dev, &ai, sets) != VK_SUCCESS) return fail("desc set alloc");
        s.ds_tex = sets[0];
        s.ds_pack = sets[1];
        // The blit sets share one layout, and the allocation wants one layout entry per set, so
        // the array repeats it. The sets are not written here and must be updated before they are
        // bound. Having several allows a new image to be bound while pending work still uses
        // another set.
        VkDescriptorSetLayout ring[kBlitSets];
        for (auto& l : ring) l = s.dsl_blit;
        ai.descriptorSetCount = kBlitSets;
        ai.pSetLayouts = ring;
        if (p_vkAllocateDescriptorSets(s.dev, &ai, s.ds_blit_ring) != VK_SUCCESS)
            return fail("blit set alloc");
        s.ds_blit_idx = 0;
        // The layouts written here are promises about the time of use. A draw with ds_tex needs
        // the raw image in the shader-read layout; a dispatch with ds_pack needs the VRAM image in
        // shader-read and the raw image in general. The caller has to make these transitions
        // first.
        const VkDescriptorImageInfo raw{s.samp, s.raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        const VkDescriptorImageInfo vram{s.samp, s.vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        const VkDescriptorImageInfo store{VK_NULL_HANDLE, s.raw_view, VK_IMAGE_LAYOUT_GENERAL};
        VkWriteDescriptorSet w[3]{};
        for (auto& x : w) {
            x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            x.descriptorCount = 1;
            x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        }
        w[0].dstSet = s.ds_tex;
        w[0].pImageInfo = &raw;
        w[1].dstSet = s.ds_pack;
        w[1].pImageInfo = &vram;
        w[2].dstSet = s.ds_pack;
        w[2].dstBinding = 1;
        w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        w[2].pImageInfo = &store;
        p_vkUpdateDescriptorSets(s.dev, 3, w, 0, nullptr);
    }
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // The sizes are push-constant bytes and must match the blocks in the shaders. All lie well
    // under the 128 bytes that Vulkan guarantees.
    if (!(s.pl_geo = make_pl(VK_NULL_HANDLE, 12, VK_SHADER_STAGE_VERTEX_BIT))) return fail("pl geo");
    if (!(s.pl_tex = make_pl(s.dsl_tex, 48, vf))) return fail("pl tex");
    if (!(s.pl_blit = make_pl(s.dsl_blit, 48, vf))) return fail("pl blit");
    if (!(s.pl_pack = make_pl(s.dsl_pack, 12, VK_SHADER_STAGE_COMPUTE_BIT))) return fail("pl pack");
    // Runs after the render pass and pipeline layouts exist, so that draw objects can be built
    // against them.
    if (!draw_objects_create()) return 0;
    if (!create_buffer_mapped(kVertexBufferBytes, &s.vbuf, &s.vbuf_mem, &s.vmap)) return 0;
    if (!create_buffer_mapped(kTexVertexBufferBytes, &s.tbuf, &s.tbuf_mem, &s.tmap)) return 0;
    // Submits the clears recorded since bring-up began and waits for them, so the images have
    // defined contents before s.ready is set.
    vk_gpu_sync_internal();
    s.ready = 1;
    draw_context_ready();  // the GPU starts from the CPU copy of VRAM
    return 1;
}

}  // namespace vkctx

using vkctx::info;
using vkctx::State;

namespace vkctx {

// Submits the open work command buffer without waiting; with none open it does nothing. The next
// work_begin starts a new one.
void work_submit() {
    State& s = vkctx::state();
    if (!s.dev || !s.work_cb) return;
    // A command buffer may not end inside a render pass, so an open pass is closed first. This has
    // to come before the buffer is ended, as closing records into it.
    draw_pass_close();
    p_vkEndCommandBuffer(s.work_cb);
    VkSubmitInfo si = info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &s.work_cb;
    // No fence is attached. Completion is learned by waiting for the queue to go idle in
    // vk_gpu_sync_internal.
    p_vkQueueSubmit(s.queue, 1, &si, VK_NULL_HANDLE);
    ++vk_perf_cur().submit;
    s.work_cb = VK_NULL_HANDLE;
    s.work_pending = 1;
}

}  // namespace vkctx

// Submits the recorded work and blocks until the queue has finished it, after which the CPU may
// read results or reuse the memory that work was using. Without a device it only counts the call.
extern "C" void vk_gpu_sync_internal(void) {
    State& s = vkctx::state();
    ++vk_perf_cur().sync;
    if (!s.dev) return;
    vkctx::work_submit();
    // True also for work submitted by an earlier work_submit that nobody has waited for. The idle
    // wait must come before the reset, because a pool may not be reset while a command buffer from
    // it is pending. It also waits for presentation work, which shares the queue.
    if (s.work_pending) {
        const uint64_t f = SDL_GetPerformanceFrequency();
        const uint64_t t0 = SDL_GetPerformanceCounter();
        p_vkQueueWaitIdle(s.queue);
        if (f) vk_perf_cur().wait_us += uint32_t((SDL_GetPerformanceCounter() - t0) * 1000000ull / f);
        p_vkResetCommandPool(s.dev, s.work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        s.work_pending = 0;
    }
    // Runs even when there was nothing to wait for, so the draw module is told after each sync
    // that has a device.
    vkctx::draw_after_sync();
}

namespace {

bool fail_init(const char* reason) {
    std::printf("karvo: vulkan: %s\n", reason);
    std::fflush(stdout);
    return false;
}

// Does the bring-up in the order the objects depend on each other: loader, instance, surface,
// device, pools, swapchain, frame sync objects, VRAM image, render targets. It returns false at
// the first failure and frees nothing itself; vk_renderer_init_context then calls the shutdown.
bool init_steps(SDL_Window* window) {
    State& s = vkctx::state();
    s.win = window;
    if (!psdl::Vulkan_LoadLibrary(nullptr))
        return fail_init("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    // Recorded at once, so a failure in any later step still unloads the library in
    // vk_renderer_shutdown.
    vkctx::s_loader_loaded = true;
    vkctx::s_gipa =
        vkctx::s_gipa_override
            ? vkctx::s_gipa_override
            : reinterpret_cast<PFN_vkGetInstanceProcAddr>(psdl::Vulkan_GetVkGetInstanceProcAddr());
    if (!vkctx::s_gipa) return fail_init("no vkGetInstanceProcAddr from SDL");
    if (!vkctx::fetch_global()) return false;

    uint32_t next = 0;
    // These are the extensions SDL needs to create a surface on this platform. The names are
    // copied into sixteen slots, and a longer list is cut to fit.
    const char* const* ext = psdl::Vulkan_GetInstanceExtensions(&next);
    if (!ext) return fail_init("SDL_Vulkan_GetInstanceExtensions failed");
    const char* names[16] = {};
    if (next > 16) next = 16;
    for (uint32_t i = 0; i < next; ++i) names[i] = ext[i];

    VkApplicationInfo app = info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "karvo";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici = info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = next;
    ici.ppEnabledExtensionNames = names;
    if (p_vkCreateInstance(&ici, nullptr, &s.instance) != VK_SUCCESS) {
        s.instance = VK_NULL_HANDLE;
        return fail_init("vkCreateInstance failed");
    }
    if (!vkctx::fetch_instance()) return false;
    VkSurfaceKHR_T* surf = nullptr;
    if (!psdl::Vulkan_CreateSurface(window, s.instance, nullptr, &surf))
        return fail_init("SDL_Vulkan_CreateSurface failed");
    s.surface = surf;
    if (!vkctx::pick_device()) return false;

    const float prio = 1.0f;
    VkDeviceQueueCreateInfo qci = info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = s.qfam;
    qci.queueCount = 1;
    qci.pQueuePriorities = &prio;
    const char* dev_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkDeviceCreateInfo dci = info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = &dev_ext;
    if (p_vkCreateDevice(s.phys, &dci, nullptr, &s.dev) != VK_SUCCESS) {
        s.dev = VK_NULL_HANDLE;
        return fail_init("vkCreateDevice failed");
    }
    if (!vkctx::fetch_device()) return false;
    p_vkGetDeviceQueue(s.dev, s.qfam, 0, &s.queue);

    VkCommandPoolCreateInfo pci = info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // acquire_present resets the two frame buffers one at a time, which is allowed only with this
    // flag. The work pool below is reset as a whole and does without it.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = s.qfam;
    if (p_vkCreateCommandPool(s.dev, &pci, nullptr, &s.cmd_pool) != VK_SUCCESS) {
        s.cmd_pool = VK_NULL_HANDLE;
        return fail_init("vkCreateCommandPool failed");
    }
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (p_vkCreateCommandPool(s.dev, &pci, nullptr, &s.work_pool) != VK_SUCCESS) {
        s.work_pool = VK_NULL_HANDLE;
        return fail_init("vkCreateCommandPool(work) failed");
    }
    // A window without a size yet still gets a context; presents retry.
    if (!vkctx::create_swapchain() && !vkctx::s_sc_deferred) return false;

    VkCommandBufferAllocateInfo cai =
        info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cai.commandPool = s.cmd_pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 2;
    if (p_vkAllocateCommandBuffers(s.dev, &cai, s.cmd) != VK_SUCCESS) {
        s.cmd[0] = s.cmd[1] = VK_NULL_HANDLE;
        return fail_init("vkAllocateCommandBuffers failed");
    }
    for (int i = 0; i < 2; ++i) {
        VkSemaphoreCreateInfo sci = info<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        VkFenceCreateInfo fci = info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        // The fences start signalled because acquire_present waits on its slot's fence before
        // anything was ever submitted with it; an unsignalled one would block the first frame
        // forever.
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (p_vkCreateSemaphore(s.dev, &sci, nullptr, &s.sem_acquire[i]) != VK_SUCCESS)
            s.sem_acquire[i] = VK_NULL_HANDLE;
        if (p_vkCreateSemaphore(s.dev, &sci, nullptr, &s.sem_render[i]) != VK_SUCCESS)
            s.sem_render[i] = VK_NULL_HANDLE;
        if (p_vkCreateFence(s.dev, &fci, nullptr, &s.fence[i]) != VK_SUCCESS) s.fence[i] = VK_NULL_HANDLE;
        if (!s.sem_acquire[i] || !s.sem_render[i] || !s.fence[i])
            return fail_init("sync object creation failed");
    }

    const uint32_t W = 1024u * uint32_t(s.scale), H = 512u * uint32_t(s.scale);
    VkImageCreateInfo ci = info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.extent = {W, H, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The VRAM image is drawn into, sampled, copied from and copied into, so it needs all four
    // usages. Its view is made later, in create_render_targets.
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
               VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s.dev, &ci, nullptr, &s.vram_img) != VK_SUCCESS) {
        s.vram_img = VK_NULL_HANDLE;
        return fail_init("vram image create failed");
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s.dev, s.vram_img, &req);
    const int type = vkctx::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) return fail_init("no device-local memory");
    VkMemoryAllocateInfo ai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    if (p_vkAllocateMemory(s.dev, &ai, nullptr, &s.vram_mem) != VK_SUCCESS) {
        s.vram_mem = VK_NULL_HANDLE;
        return fail_init("vram memory alloc failed");
    }
    if (p_vkBindImageMemory(s.dev, s.vram_img, s.vram_mem, 0) != VK_SUCCESS)
        return fail_init("vram memory alloc failed");

    ++vk_perf_cur().oneshot;
    // Opens the work command buffer that create_render_targets goes on recording into. The clear
    // gives the new image defined contents, and the whole recording is submitted by the sync at
    // the end of that function.
    VkCommandBuffer cb = vkctx::work_begin();
    if (!cb) return fail_init("work command buffer failed");
    vkctx::img_to(cb, s.vram_img, &s.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange color{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s.vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &color);
    vkctx::img_to_transfer_src(cb, s.vram_img, &s.vram_layout);
    s.work_pending = 1;

    if (!vkctx::create_render_targets()) return false;
    // Set last, so acquire_present refuses to run and vk_renderer_init_context does not report
    // success until the whole bring-up is done.
    s.ctx_ok = 1;
    std::printf("karvo: vulkan: %s\n", "instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    std::fflush(stdout);
    return true;
}

}  // namespace

// Returns 1 when a context exists or was made, 0 otherwise. A call with a context already up
// returns 1 without looking at the window, so changing windows needs a shutdown first. After a
// failure nothing is left over and the call can be repeated.
extern "C" int vk_renderer_init_context(SDL_Window* window) {
    State& s = vkctx::state();
    if (s.ctx_ok) return 1;  // one context per process
    if (!window) {
        std::printf("karvo: vulkan: %s\n", "no window for the Vulkan context");
        std::fflush(stdout);
        return 0;
    }
    s.sc_format = VK_FORMAT_UNDEFINED;
    s.sc_rebuilds = 0;
    vkctx::s_sc_failing = false;
    if (init_steps(window)) return 1;
    vk_renderer_shutdown();  // releases what the failed creation made
    return 0;
}

// Can be called in any state: after a full or partial bring-up, or with nothing made, when it
// changes nothing of note. The library is unloaded after release_all, since the destroy functions
// live in it.
extern "C" void vk_renderer_shutdown(void) {
    State& s = vkctx::state();
    if (s.dev || s.instance || s.surface) vkctx::release_all();
    if (vkctx::s_loader_loaded) {
        psdl::Vulkan_UnloadLibrary();
        vkctx::s_loader_loaded = false;
    }
    vkctx::s_gipa = nullptr;
}

// Only stores the request. It is read when a swapchain is created, so a live one keeps its mode
// until the next rebuild.
extern "C" void vk_renderer_set_present_mode(int request) {
    vkctx::state().present_mode_req = request;
}

extern "C" int vkb_set_scale(int scale) {
    // Values outside 1 to 4 leave the stored scale alone. The images take their size from it when
    // the context is created and are not resized here, so it should be set before bring-up.
    if (scale >= 1 && scale <= 4) vkctx::state().scale = scale;
    return scale - 1;
}

extern "C" int vkb_scale(void) {
    return vkctx::state().scale;
}
