/* Vulkan renderer context: the loader's entry points, instance, device and
 * queue, swapchain, the scaled VRAM image and the objects every draw records
 * into. One context per process, made by vk_renderer_init_context and undone
 * by vk_renderer_shutdown; the host frame and the backend operations call
 * both on the main thread. */
#ifndef KARVO_RENDER_VK_VK_CONTEXT_H
#define KARVO_RENDER_VK_VK_CONTEXT_H

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>

struct SDL_Window;

/* Entry points in fetch order: three groups, the first gap ends creation. */
// clang-format off
#define VK_GLOBAL_ENTRIES(X) \
    X(vkCreateInstance) \
    X(vkEnumerateInstanceExtensionProperties) \
    X(vkEnumerateInstanceLayerProperties)
#define VK_INSTANCE_ENTRIES(X) \
    X(vkDestroyInstance) \
    X(vkEnumeratePhysicalDevices) \
    X(vkGetPhysicalDeviceProperties) \
    X(vkGetPhysicalDeviceQueueFamilyProperties) \
    X(vkGetPhysicalDeviceMemoryProperties) \
    X(vkGetPhysicalDeviceFormatProperties) \
    X(vkGetPhysicalDeviceSurfaceSupportKHR) \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR) \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
    X(vkCreateDevice) \
    X(vkDestroySurfaceKHR) \
    X(vkGetDeviceProcAddr)
#define VK_DEVICE_ENTRIES(X) \
    X(vkDestroyDevice) \
    X(vkGetDeviceQueue) \
    X(vkDeviceWaitIdle) \
    X(vkQueueWaitIdle) \
    X(vkCreateSwapchainKHR) \
    X(vkDestroySwapchainKHR) \
    X(vkGetSwapchainImagesKHR) \
    X(vkAcquireNextImageKHR) \
    X(vkQueuePresentKHR) \
    X(vkCreateImageView) \
    X(vkDestroyImageView) \
    X(vkCreateImage) \
    X(vkDestroyImage) \
    X(vkGetImageMemoryRequirements) \
    X(vkBindImageMemory) \
    X(vkCreateBuffer) \
    X(vkDestroyBuffer) \
    X(vkGetBufferMemoryRequirements) \
    X(vkBindBufferMemory) \
    X(vkAllocateMemory) \
    X(vkFreeMemory) \
    X(vkMapMemory) \
    X(vkUnmapMemory) \
    X(vkCreateCommandPool) \
    X(vkDestroyCommandPool) \
    X(vkResetCommandPool) \
    X(vkAllocateCommandBuffers) \
    X(vkFreeCommandBuffers) \
    X(vkBeginCommandBuffer) \
    X(vkEndCommandBuffer) \
    X(vkResetCommandBuffer) \
    X(vkQueueSubmit) \
    X(vkCreateSemaphore) \
    X(vkDestroySemaphore) \
    X(vkCreateFence) \
    X(vkDestroyFence) \
    X(vkWaitForFences) \
    X(vkResetFences) \
    X(vkCmdPipelineBarrier) \
    X(vkCmdClearColorImage) \
    X(vkCmdClearDepthStencilImage) \
    X(vkCmdCopyBufferToImage) \
    X(vkCmdCopyImageToBuffer) \
    X(vkCmdBlitImage) \
    X(vkCmdCopyImage) \
    X(vkCreateRenderPass) \
    X(vkDestroyRenderPass) \
    X(vkCreateFramebuffer) \
    X(vkDestroyFramebuffer) \
    X(vkCreateShaderModule) \
    X(vkDestroyShaderModule) \
    X(vkCreatePipelineLayout) \
    X(vkDestroyPipelineLayout) \
    X(vkCreateGraphicsPipelines) \
    X(vkCreateComputePipelines) \
    X(vkDestroyPipeline) \
    X(vkCreateDescriptorSetLayout) \
    X(vkDestroyDescriptorSetLayout) \
    X(vkCreateDescriptorPool) \
    X(vkDestroyDescriptorPool) \
    X(vkAllocateDescriptorSets) \
    X(vkUpdateDescriptorSets) \
    X(vkCreateSampler) \
    X(vkDestroySampler) \
    X(vkCmdBeginRenderPass) \
    X(vkCmdEndRenderPass) \
    X(vkCmdBindPipeline) \
    X(vkCmdBindVertexBuffers) \
    X(vkCmdBindDescriptorSets) \
    X(vkCmdPushConstants) \
    X(vkCmdSetViewport) \
    X(vkCmdSetScissor) \
    X(vkCmdSetStencilReference) \
    X(vkCmdDispatch) \
    X(vkCmdDraw) \
    X(vkCmdClearAttachments)
// clang-format on

#define VK_DECLARE_ENTRY(name) extern PFN_##name p_##name;
VK_GLOBAL_ENTRIES(VK_DECLARE_ENTRY)
VK_INSTANCE_ENTRIES(VK_DECLARE_ENTRY)
VK_DEVICE_ENTRIES(VK_DECLARE_ENTRY)
#undef VK_DECLARE_ENTRY

namespace vkctx {

inline constexpr uint32_t kMaxSwapImages = 8;
inline constexpr uint32_t kBlitSets = 64;
inline constexpr VkDeviceSize kVertexBufferBytes = 65536u * 56u;     // untextured: 56-byte vertices
inline constexpr VkDeviceSize kTexVertexBufferBytes = 24576u * 92u;  // textured: 92-byte vertices

/* The context's objects. Zero handles mean "not made"; teardown destroys
 * whatever is non-zero, so a half-made context is released the same way. */
struct State {
    SDL_Window* win = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice phys = VK_NULL_HANDLE;
    VkDevice dev = VK_NULL_HANDLE; /* zero whenever no context exists */
    uint32_t qfam = 0;             /* queue family: graphics, compute, transfer, present */
    VkQueue queue = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memprops{}; /* read once at device choice */
    char device_name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = {};

    VkCommandPool cmd_pool = VK_NULL_HANDLE;  /* frame command buffers, resettable */
    VkCommandBuffer cmd[2] = {};              /* one per frame slot */
    VkCommandPool work_pool = VK_NULL_HANDLE; /* one-shot work, transient */
    VkCommandBuffer work_cb = VK_NULL_HANDLE; /* open work command buffer or zero */
    int work_pending = 0;                     /* 1 while submitted work may still run */
    VkSemaphore sem_acquire[2] = {};
    VkSemaphore sem_render[2] = {};
    VkFence fence[2] = {};  /* created signalled */
    uint32_t frame_idx = 0; /* frame slot = low bit */

    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkImage sc_images[kMaxSwapImages] = {};
    uint32_t sc_count = 0; /* at most kMaxSwapImages */
    VkExtent2D sc_extent{};
    VkFormat sc_format = VK_FORMAT_UNDEFINED;
    VkColorSpaceKHR sc_colorspace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    VkPresentModeKHR sc_present_mode = VK_PRESENT_MODE_FIFO_KHR;
    int sc_rebuilds = 0;            /* swapchains made after the first */
    int sc_win_w = 0, sc_win_h = 0; /* window pixel size the swapchain was made for */

    int scale = 1;            /* internal resolution 1..4 */
    int present_mode_req = 1; /* 0 = no vertical sync */
    int ctx_ok = 0;           /* 1 after a complete creation */
    int ready = 0;            /* 1 once every draw resource exists */

    VkImage vram_img = VK_NULL_HANDLE; /* RGBA8, 1024*scale x 512*scale, alpha = mask bit */
    VkDeviceMemory vram_mem = VK_NULL_HANDLE;
    VkImageView vram_view = VK_NULL_HANDLE;
    VkImageLayout vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage raw_img = VK_NULL_HANDLE; /* R16_UINT, 1024 x 512: textures read from it */
    VkDeviceMemory raw_mem = VK_NULL_HANDLE;
    VkImageView raw_view = VK_NULL_HANDLE;
    VkImageLayout raw_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage ds_img = VK_NULL_HANDLE; /* stencil bit 0 = mask bit of each scaled pixel */
    VkDeviceMemory ds_mem = VK_NULL_HANDLE;
    VkImageView ds_view = VK_NULL_HANDLE;
    VkFormat ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
    VkImage scratch_img = VK_NULL_HANDLE; /* source copy for VRAM-to-VRAM copies */
    VkDeviceMemory scratch_mem = VK_NULL_HANDLE;
    VkImageView scratch_view = VK_NULL_HANDLE;
    VkImageLayout scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage up_img = VK_NULL_HANDLE; /* native-size staging picture of CPU uploads */
    VkDeviceMemory up_mem = VK_NULL_HANDLE;
    VkImageView up_view = VK_NULL_HANDLE;
    VkImageLayout up_layout = VK_IMAGE_LAYOUT_UNDEFINED;

    VkRenderPass rpass = VK_NULL_HANDLE;
    VkFramebuffer fbo = VK_NULL_HANDLE;
    VkSampler samp = VK_NULL_HANDLE; /* nearest, clamp to edge */
    VkDescriptorSetLayout dsl_tex = VK_NULL_HANDLE;
    VkDescriptorSetLayout dsl_blit = VK_NULL_HANDLE;
    VkDescriptorSetLayout dsl_pack = VK_NULL_HANDLE;
    VkDescriptorPool dpool = VK_NULL_HANDLE;
    VkDescriptorSet ds_tex = VK_NULL_HANDLE;
    VkDescriptorSet ds_pack = VK_NULL_HANDLE;
    VkDescriptorSet ds_blit_ring[kBlitSets] = {};
    uint32_t ds_blit_idx = 0; /* next free blit set */
    VkPipelineLayout pl_geo = VK_NULL_HANDLE;
    VkPipelineLayout pl_tex = VK_NULL_HANDLE;
    VkPipelineLayout pl_blit = VK_NULL_HANDLE;
    VkPipelineLayout pl_pack = VK_NULL_HANDLE;

    VkBuffer vbuf = VK_NULL_HANDLE; /* untextured vertices, mapped for life */
    VkDeviceMemory vbuf_mem = VK_NULL_HANDLE;
    void* vmap = nullptr;
    VkBuffer tbuf = VK_NULL_HANDLE; /* textured vertices, mapped for life */
    VkDeviceMemory tbuf_mem = VK_NULL_HANDLE;
    void* tmap = nullptr;
};

State& state();

/* The loader seam: a replacement for SDL's vkGetInstanceProcAddr (null
 * restores SDL's). Tests hide entry points through it. */
void set_instance_proc_addr(PFN_vkGetInstanceProcAddr fn);

int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view);
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map);
/* First memory type allowed by `mask` whose flags contain `want`; -1 if none. */
int memory_type(uint32_t mask, VkMemoryPropertyFlags want);
void img_to(VkCommandBuffer cb, VkImage img, VkImageLayout* layout, VkImageLayout to);
void img_to_transfer_src(VkCommandBuffer cb, VkImage img, VkImageLayout* layout);
void img_to_color_attachment(VkCommandBuffer cb, VkImage img, VkImageLayout* layout);
void img_to_shader_read(VkCommandBuffer cb, VkImage img, VkImageLayout* layout);
/* What every graphics pipeline here shares: a vertex and a fragment stage
 * (entry "main"), triangle lists, one viewport and one scissor (set when
 * drawing), filled polygons without culling, one sample a pixel. */
struct PipelineBase {
    VkPipelineShaderStageCreateInfo stages[2];
    VkPipelineInputAssemblyStateCreateInfo ia;
    VkPipelineViewportStateCreateInfo vp;
    VkPipelineRasterizationStateCreateInfo rs;
    VkPipelineMultisampleStateCreateInfo ms;
};
PipelineBase pipeline_base(VkShaderModule vs, VkShaderModule fs);
/* A pipeline's create info pointing at `b`'s stages and states, which must
 * outlive it; the caller adds the rest. */
VkGraphicsPipelineCreateInfo pipeline_info(const PipelineBase& b);
/* Opens the work command buffer when none is open; 0 when it cannot be had. */
VkCommandBuffer work_begin();
/* Sends the recorded work without waiting for it; whatever it uses stays
 * untouched until the next submit-and-wait. */
void work_submit();
int pick_device();
int create_swapchain();
int create_render_targets();
int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, uint32_t* slot);
/* Ends a frame begun by acquire_present: the image (in transfer-destination
 * layout) goes to present layout, the buffer is submitted on the slot's
 * semaphores and fence, and the image is queued for presentation. */
void submit_present(VkCommandBuffer cb, VkImage image, uint32_t index, uint32_t slot);

/* Draw-path hooks (gpu_vk_renderer): the shader modules and pack pipeline
 * made with the render targets (0 after its reason line), the staging and
 * vertex bookkeeping after every submit-and-wait, the first whole-VRAM upload
 * once ready, and the release of the draw objects before teardown. */
int draw_objects_create();
void draw_after_sync();
void draw_context_ready();
void draw_objects_release();
/* Records the open batches (and queued uploads first when asked) and ends
 * the VRAM pass they leave open. */
void draw_flush(bool uploads);
/* Ends the VRAM pass consecutive batches keep open: due before anything else
 * records into the work buffer or it is ended. */
void draw_pass_close();
/* A staging buffer from the renderer's cache (host-visible, mapped) and its
 * release once the work using it has completed. */
int staging_get(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map);
void staging_put(VkBuffer buf, VkDeviceMemory mem);
/* Frees the present path's pass, CPU-picture cache and overlay buffer
 * (vk_present), and the pass's objects tied to the swapchain before a
 * rebuild (the device is idle for both). */
void present_objects_release();
void present_swapchain_release();

}  // namespace vkctx

extern "C" {
int vk_renderer_init_context(SDL_Window* window);
void vk_renderer_shutdown(void);
void vk_renderer_set_present_mode(int request);
int vkb_set_scale(int scale);
int vkb_scale(void);
/* Submits the open work and waits for the queue. */
void vk_gpu_sync_internal(void);
}

#endif
