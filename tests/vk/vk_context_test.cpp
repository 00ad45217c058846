// The Vulkan context on Mesa's software Vulkan driver under a private Xvfb:
// creation on a hidden window, swapchain choice, a rebuild after a resize,
// shutdown and re-creation in one process, and a loader that lacks an entry
// point. A machine without Xvfb or without the driver skips.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "platform/sdl/psx_sdl.h"
#include "render/vk/vk_context.h"
#include "support/xvfb_display.h"
#include "vk/vk_validation.h"
#include "vk/vk_window_suite.h"

namespace {

// Declared ahead of their definitions further down because the fixture's TearDown has to reset
// them.
extern bool g_seam_loaded;
extern int g_out_of_date;
extern bool g_refuse_swapchain;
extern std::vector<std::pair<std::string, PFN_vkVoidFunction>> g_multi;

// Gives each test a fresh hidden Vulkan window and undoes the process-wide state a test may
// change: the context, the replaced loader, the failure switches, the present mode and the scale.
// The helpers create a context with its output captured and drive single frames.
class VkContext : public karvo_vk::VkWindowSuite {
protected:
    void SetUp() override {
        VkWindowSuite::SetUp();
        // Without a display win_ stays null. GoogleTest still calls TearDown then, which is why it
        // checks the pointer.
        if (no_display()) return;
        win_ = psdl::CreateWindow("karvo-vk-test", 320, 240,
                                  psdl::kWindowVulkan | psdl::kWindowHidden | psdl::kWindowResizable);
        ASSERT_NE(win_, nullptr) << psdl::GetError();
    }
    void TearDown() override {
        // Goes first, while the loader and the window that the context was built on still exist.
        // It does no harm when a test has no context left.
        vk_renderer_shutdown();
        vkctx::set_instance_proc_addr(nullptr);
        // Balances the load made by install_seam or by a test itself; without it SDL's load count
        // would grow from test to test.
        if (g_seam_loaded) psdl::Vulkan_UnloadLibrary();
        g_seam_loaded = false;
        g_out_of_date = 0;
        g_refuse_swapchain = false;
        g_multi.clear();
        // Present mode and scale outlive the context, so they return to the values the other tests
        // start from.
        vk_renderer_set_present_mode(1);
        vkb_set_scale(1);
        // The window goes last because the Vulkan surface belongs to it.
        if (win_) psdl::DestroyWindow(win_);
        win_ = nullptr;
    }

    // Creates the context and returns what it printed.
    static int create(SDL_Window* w, std::string* out) {
        // The capture has to be ended by GetCapturedStdout before another one starts, so nothing
        // may return between the two calls.
        testing::internal::CaptureStdout();
        const int ok = vk_renderer_init_context(w);
        *out = testing::internal::GetCapturedStdout();
        return ok;
    }

    // One frame: acquire, clear the image, present. False when dropped.
    static bool frame() {
        VkImage img = VK_NULL_HANDLE;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        uint32_t idx = 0, slot = 0;
        // A zero return ends the frame before anything is recorded or submitted. Tests use this to
        // tell a dropped frame from a presented one.
        if (!vkctx::acquire_present(&img, &cb, &idx, &slot)) return false;
        // Undefined as the old layout lets the driver discard the former contents, which is fine
        // as the whole image is cleared. img_to is given the tracking variable by address.
        VkImageLayout l = VK_IMAGE_LAYOUT_UNDEFINED;
        // The clear below names the transfer destination layout, so the image must be moved there
        // first.
        vkctx::img_to(cb, img, &l, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
        // One mip level and one array layer, starting at 0.
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        p_vkCmdClearColorImage(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
        vkctx::submit_present(cb, img, idx, slot);
        return true;
    }

    // Asks the driver about the live surface, so it has to be called between create and shutdown.
    static bool mode_supported(VkPresentModeKHR m) {
        const vkctx::State& s = vkctx::state();
        // On input n is the room in the array, on return the number of modes written, so the loop
        // reads filled entries alone.
        uint32_t n = 8;
        VkPresentModeKHR modes[8];
        p_vkGetPhysicalDeviceSurfacePresentModesKHR(s.phys, s.surface, &n, modes);
        for (uint32_t i = 0; i < n; ++i)
            if (modes[i] == m) return true;
        return false;
    }

    SDL_Window* win_ = nullptr;
};

TEST_F(VkContext, creates_everything_on_a_hidden_window) {
    std::string out;
    ASSERT_EQ(create(win_, &out), 1) << out;
    EXPECT_NE(out.find("karvo: vulkan: device = "), std::string::npos) << out;
    EXPECT_NE(out.find("karvo: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
              std::string::npos)
        << out;
    // A reference to the one shared state: the checks after the frames below see its new values
    // through it.
    const vkctx::State& s = vkctx::state();
    EXPECT_EQ(s.ctx_ok, 1);
    EXPECT_EQ(s.ready, 1);
    EXPECT_NE(s.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(s.sc_extent.width, 320u);
    EXPECT_EQ(s.sc_extent.height, 240u);
    EXPECT_GE(s.sc_count, 1u);
    EXPECT_LE(s.sc_count, vkctx::kMaxSwapImages);
    // The clears were submitted and waited for: nothing is left recording.
    EXPECT_EQ(s.work_cb, VK_NULL_HANDLE);
    EXPECT_EQ(s.work_pending, 0);
    // The layouts in which creation leaves the two images: VRAM ready to be copied from, the raw
    // mirror ready to be sampled.
    EXPECT_EQ(s.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(s.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    for (VkDescriptorSet set : s.ds_blit_ring) EXPECT_NE(set, VK_NULL_HANDLE);
    EXPECT_NE(s.vmap, nullptr);
    EXPECT_NE(s.tmap, nullptr);
    EXPECT_NE(p_vkCmdDraw, nullptr);
    EXPECT_TRUE(frame());
    EXPECT_TRUE(frame());
    // The index goes up by one for a presented frame, so two frames from a fresh context give 2.
    EXPECT_EQ(s.frame_idx, 2u);
    // A second creation keeps the one context.
    EXPECT_EQ(vk_renderer_init_context(win_), 1);
}

// Request 0 asks for immediate and 1 for mailbox; 7 shows that another non-zero value acts like 1.
// FIFO is the fallback because Vulkan requires a surface to offer it.
TEST_F(VkContext, present_request_picks_its_mode_or_fifo) {
    struct Case {
        int request;
        VkPresentModeKHR want;
    } cases[] = {{0, VK_PRESENT_MODE_IMMEDIATE_KHR},
                 {1, VK_PRESENT_MODE_MAILBOX_KHR},
                 {7, VK_PRESENT_MODE_MAILBOX_KHR}};
    for (const Case& c : cases) {
        // Set before creation, since the mode is picked when the swapchain is built.
        vk_renderer_set_present_mode(c.request);
        std::string out;
        ASSERT_EQ(create(win_, &out), 1) << out;
        const VkPresentModeKHR expect = mode_supported(c.want) ? c.want : VK_PRESENT_MODE_FIFO_KHR;
        EXPECT_EQ(vkctx::state().sc_present_mode, expect) << "request " << c.request;
        // Needed in the loop: creating again with a context present would keep the old one and its
        // present mode.
        vk_renderer_shutdown();
    }
}

TEST_F(VkContext, resize_rebuilds_the_swapchain_at_the_new_size) {
    std::string out;
    ASSERT_EQ(create(win_, &out), 1) << out;
    ASSERT_TRUE(frame());
    SDL_SetWindowSize(win_, 640, 400);
    psdl::SyncWindow(win_);
    const vkctx::State& s = vkctx::state();
    // Frames go on (some dropped) until the swapchain follows the window.
    for (int i = 0; i < 200 && !(s.sc_extent.width == 640 && s.sc_extent.height == 400); ++i) {
        // SDL takes in size changes while it handles events; without pumping, the window could
        // keep reporting 320 by 240.
        SDL_PumpEvents();
        frame();
        SDL_Delay(2);
    }
    EXPECT_EQ(s.sc_extent.width, 640u);
    EXPECT_EQ(s.sc_extent.height, 400u);
    // At least one and not exactly one, because the new size may take more than one rebuild to
    // arrive.
    EXPECT_GE(s.sc_rebuilds, 1);
    EXPECT_NE(s.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(frame());
}

TEST_F(VkContext, shutdown_releases_and_a_new_context_starts_clean) {
    // Goes up to scale 2 and back, so both a larger and a smaller context follow one that was shut
    // down.
    for (int scale : {1, 2, 1}) {
        // The setter returns its argument minus one, so scale 2 gives 1.
        ASSERT_EQ(vkb_set_scale(scale), scale - 1);
        std::string out;
        ASSERT_EQ(create(win_, &out), 1) << "scale " << scale << ": " << out;
        EXPECT_TRUE(frame());
        vk_renderer_shutdown();
        const vkctx::State& s = vkctx::state();
        EXPECT_EQ(s.dev, VK_NULL_HANDLE);
        EXPECT_EQ(s.instance, VK_NULL_HANDLE);
        EXPECT_EQ(s.surface, VK_NULL_HANDLE);
        EXPECT_EQ(s.swapchain, VK_NULL_HANDLE);
        EXPECT_EQ(s.ctx_ok, 0);
        EXPECT_EQ(s.ready, 0);
        // The loaded function pointers are cleared along with the handles, so a stale one cannot
        // be called on a destroyed device.
        EXPECT_EQ(p_vkCmdDraw, nullptr);
        // With no context, acquiring does nothing and shutdown again is harmless.
        VkImage img;
        VkCommandBuffer cb;
        uint32_t idx, slot;
        EXPECT_EQ(vkctx::acquire_present(&img, &cb, &idx, &slot), 0);
        vk_renderer_shutdown();
    }
}

TEST_F(VkContext, scale_outside_one_to_four_is_ignored) {
    // The rows build on one another: 3 is accepted, 0 and 5 leave it at 3, then 4 and 1 take over.
    // A refused value still returns the argument minus one, so the refusal shows in vkb_scale
    // alone.
    struct Case {
        int arg, ret, after;
    } cases[] = {{3, 2, 3}, {0, -1, 3}, {5, 4, 3}, {4, 3, 4}, {1, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(vkb_set_scale(c.arg), c.ret) << c.arg;
        EXPECT_EQ(vkb_scale(), c.after) << c.arg;
    }
}

// The loader seam: SDL's proc-address function with one name replaced (null
// hides it), also behind the device proc-address function it hands out.
bool g_seam_loaded = false;
// Set by install_seam before the lookup functions go into use, since they pass it to strcmp, which
// takes no null pointer.
const char* g_hidden = nullptr;
// A null value makes the lookup answer as a loader does that lacks the entry.
PFN_vkVoidFunction g_replacement = nullptr;
std::vector<std::pair<std::string, PFN_vkVoidFunction>> g_multi;  // more instance-level stand-ins
const char* g_hidden2 = "";  // a second replaced device entry, with its stand-in
PFN_vkVoidFunction g_replacement2 = nullptr;
PFN_vkGetInstanceProcAddr g_real_gipa = nullptr;
// Filled in by hiding_gipa when the context asks for vkGetDeviceProcAddr. The replacements that
// call on to the driver's device functions depend on it.
PFN_vkGetDeviceProcAddr g_real_gdpa = nullptr;

// Takes the place of the device-level lookup. Without it a context could still reach a hidden
// device function by asking the device directly.
PFN_vkVoidFunction VKAPI_CALL hiding_gdpa(VkDevice dev, const char* name) {
    if (std::strcmp(name, g_hidden) == 0) return g_replacement;
    if (std::strcmp(name, g_hidden2) == 0) return g_replacement2;
    return g_real_gdpa(dev, name);
}

PFN_vkVoidFunction VKAPI_CALL hiding_gipa(VkInstance inst, const char* name) {
    // The hidden name is checked ahead of the special case below, so vkGetDeviceProcAddr can
    // itself be made to look missing.
    if (std::strcmp(name, g_hidden) == 0) return g_replacement;
    for (const auto& [n, fn] : g_multi)
        if (n == name) return fn;
    PFN_vkVoidFunction f = g_real_gipa(inst, name);
    // A null answer from the real loader is passed on as it is; wrapping it would claim a function
    // that does not exist.
    if (f && std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
        g_real_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(f);
        return reinterpret_cast<PFN_vkVoidFunction>(&hiding_gdpa);
    }
    return f;
}

// Installs the seam over the real loader; false when it cannot be loaded.
// The loader stays loaded until the test ends (SDL counts the loads).
bool install_seam(const char* name, PFN_vkVoidFunction replacement) {
    // Tests call this in loops, once for each entry they replace. Loading on the first call alone
    // matches the single unload in TearDown.
    if (!g_seam_loaded) {
        if (!psdl::Vulkan_LoadLibrary(nullptr)) return false;
        g_seam_loaded = true;
    }
    g_real_gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(psdl::Vulkan_GetVkGetInstanceProcAddr());
    g_hidden = name;
    g_replacement = replacement;
    // Clears the second slot, so a test that wants two replaced device entries must fill it after
    // this call. g_multi is left to the test and to TearDown.
    g_hidden2 = "";
    g_replacement2 = nullptr;
    vkctx::set_instance_proc_addr(&hiding_gipa);
    return g_real_gipa != nullptr;
}

// Succeeds with an empty list, so the context has to look at the count and not just at the result
// code.
VKAPI_ATTR VkResult VKAPI_CALL no_formats(VkPhysicalDevice, VkSurfaceKHR, uint32_t* count,
                                          VkSurfaceFormatKHR*) {
    *count = 0;
    return VK_SUCCESS;
}
// Fails without touching the output handle, as device_refused does too.
VKAPI_ATTR VkResult VKAPI_CALL swapchain_refused(VkDevice, const VkSwapchainCreateInfoKHR*,
                                                 const VkAllocationCallbacks*, VkSwapchainKHR*) {
    return VK_ERROR_INITIALIZATION_FAILED;
}
VKAPI_ATTR VkResult VKAPI_CALL device_refused(VkPhysicalDevice, const VkDeviceCreateInfo*,
                                              const VkAllocationCallbacks*, VkDevice*) {
    return VK_ERROR_INITIALIZATION_FAILED;
}

// Stand-ins that pass through to the driver unless told to fail.
int g_out_of_date = 0;            // acquires still to report as out of date
bool g_refuse_swapchain = false;  // swapchain creation fails while set
// Looked up on each call with the current device, so no pointer is kept from a device that has
// been destroyed. A context must have been created through the seam first, or g_real_gdpa is null.
PFN_vkAcquireNextImageKHR real_acquire() {
    return reinterpret_cast<PFN_vkAcquireNextImageKHR>(
        g_real_gdpa(vkctx::state().dev, "vkAcquireNextImageKHR"));
}
VKAPI_ATTR VkResult VKAPI_CALL flaky_acquire(VkDevice dev, VkSwapchainKHR sc, uint64_t timeout,
                                             VkSemaphore sem, VkFence fence, uint32_t* index) {
    // Counts down before the driver is reached, so a refused acquire takes no image and signals
    // neither the semaphore nor the fence.
    if (g_out_of_date > 0) {
        --g_out_of_date;
        return VK_ERROR_OUT_OF_DATE_KHR;
    }
    return real_acquire()(dev, sc, timeout, sem, fence, index);
}
VKAPI_ATTR VkResult VKAPI_CALL flaky_swapchain(VkDevice dev, const VkSwapchainCreateInfoKHR* ci,
                                               const VkAllocationCallbacks* a, VkSwapchainKHR* sc) {
    // Read on each call, so one test can let the first creation through, refuse the rebuilds and
    // then allow them again.
    if (g_refuse_swapchain) return VK_ERROR_INITIALIZATION_FAILED;
    return reinterpret_cast<PFN_vkCreateSwapchainKHR>(g_real_gdpa(dev, "vkCreateSwapchainKHR"))(dev, ci, a,
                                                                                                sc);
}

// Two devices (the driver's one, listed twice) with the given types; the
// first may be unable to present.
VkPhysicalDeviceType g_dev_type[2];
bool g_dev0_presents = true;
// Follows Vulkan's two-call pattern: a null array asks for the count, a second call fills the
// array. Both entries are the same real handle, so a context can be created on whichever is
// chosen.
VKAPI_ATTR VkResult VKAPI_CALL two_devices(VkInstance inst, uint32_t* count, VkPhysicalDevice* out) {
    auto real =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(g_real_gipa(inst, "vkEnumeratePhysicalDevices"));
    VkPhysicalDevice one[1];
    uint32_t n = 1;
    const VkResult r = real(inst, &n, one);
    // Incomplete is accepted because room for just one device was offered and the machine may have
    // more.
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) return r;
    if (!out) {
        *count = 2;
        return VK_SUCCESS;
    }
    // With room for one, a single handle is written and the result is incomplete; with room for
    // eight, two are written, the count becomes 2 and the result is success.
    for (uint32_t i = 0; i < *count && i < 2; ++i) out[i] = one[0];
    const bool all = *count >= 2;
    *count = all ? 2 : *count;
    return all ? VK_SUCCESS : VK_INCOMPLETE;
}
int g_props_calls = 0;  // devices are asked in enumeration order
VKAPI_ATTR void VKAPI_CALL typed_props(VkPhysicalDevice dev, VkPhysicalDeviceProperties* p) {
    // The driver fills in everything first, so limits and versions stay real and just the type and
    // the name are replaced.
    reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        g_real_gipa(vkctx::state().instance, "vkGetPhysicalDeviceProperties"))(dev, p);
    // The handles are equal, so the call order has to tell the devices apart: calls 0 and 1
    // describe device 0 and device 1, and call 2 is device 0 again.
    const int i = g_props_calls++ & 1;
    p->deviceType = g_dev_type[i];
    std::snprintf(p->deviceName, sizeof p->deviceName, "device %d", i);
}
VKAPI_ATTR VkResult VKAPI_CALL first_cannot_present(VkPhysicalDevice dev, uint32_t fam, VkSurfaceKHR surf,
                                                    VkBool32* ok) {
    // Families are asked right after their device's properties.
    const VkResult r = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
        g_real_gipa(vkctx::state().instance, "vkGetPhysicalDeviceSurfaceSupportKHR"))(dev, fam, surf, ok);
    // A count of 1 means that device 0 has been described and device 1 has not, so the question is
    // about a queue family of device 0. Its answer is turned to no; later ones stay as the driver
    // gave them.
    if (g_props_calls == 1 && !g_dev0_presents) *ok = VK_FALSE;
    return r;
}

// Checks that a failed creation left no handle behind. The text names the case, as the callers run
// through several.
void expect_released(const std::string& what) {
    const vkctx::State& s = vkctx::state();
    EXPECT_EQ(s.dev, VK_NULL_HANDLE) << what;
    EXPECT_EQ(s.instance, VK_NULL_HANDLE) << what;
    EXPECT_EQ(s.surface, VK_NULL_HANDLE) << what;
    EXPECT_EQ(s.swapchain, VK_NULL_HANDLE) << what;
    EXPECT_EQ(s.ctx_ok, 0) << what;
}

// The names range from a function that needs no instance to drawing commands. The seam hides a
// name in both lookups, so it does not matter which one the context uses for it.
TEST_F(VkContext, missing_entry_point_names_it_and_releases_everything) {
    for (const char* name :
         {"vkEnumerateInstanceLayerProperties", "vkGetPhysicalDeviceFormatProperties", "vkGetDeviceProcAddr",
          "vkDestroyDevice", "vkFreeCommandBuffers", "vkCmdDraw", "vkCmdClearAttachments"}) {
        ASSERT_TRUE(install_seam(name, nullptr)) << psdl::GetError();
        std::string out;
        EXPECT_EQ(create(win_, &out), 0) << name;
        // The line break is part of the search, so a longer name that merely begins with this one
        // does not match.
        EXPECT_NE(out.find(std::string("karvo: vulkan: missing ") + name + "\n"), std::string::npos) << out;
        // The word stands in the line printed on success, so its absence shows that creation did
        // not carry on past the gap.
        EXPECT_EQ(out.find("ready"), std::string::npos) << out;
        expect_released(name);
    }
    vkctx::set_instance_proc_addr(nullptr);
    // The same window still gets a full context afterwards.
    std::string out;
    EXPECT_EQ(create(win_, &out), 1) << out;
}

TEST_F(VkContext, refusals_during_creation_give_their_reason_and_release_everything) {
    struct Case {
        const char* entry;
        // The replacements differ in signature and are cast to the generic pointer type. The
        // context calls them through the real type, so their signatures must match Vulkan's
        // exactly.
        PFN_vkVoidFunction fn;
        const char* line;
    } cases[] = {
        {"vkGetPhysicalDeviceSurfaceFormatsKHR", reinterpret_cast<PFN_vkVoidFunction>(&no_formats),
         "karvo: vulkan: surface reports no formats\n"},
        {"vkCreateSwapchainKHR", reinterpret_cast<PFN_vkVoidFunction>(&swapchain_refused),
         "karvo: vulkan: vkCreateSwapchainKHR failed\n"},
        {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&device_refused),
         "karvo: vulkan: vkCreateDevice failed\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(install_seam(c.entry, c.fn)) << psdl::GetError();
        std::string out;
        EXPECT_EQ(create(win_, &out), 0) << c.entry;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(out.find("ready"), std::string::npos) << out;
        expect_released(c.entry);
    }
}

// The rows show that a discrete GPU wins from either position and that equal types go to the
// first. A CPU device ahead of an integrated one also stays first, so the other types are not
// ranked. A discrete GPU that cannot present loses to an integrated one that can.
TEST_F(VkContext, device_choice_prefers_a_discrete_gpu_and_the_first_on_ties) {
    const VkPhysicalDeviceType I = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                               D = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, C = VK_PHYSICAL_DEVICE_TYPE_CPU;
    struct Case {
        VkPhysicalDeviceType a, b;
        bool a_presents;
        const char* chosen;
    } cases[] = {
        {I, D, true, "device 1"}, {D, D, true, "device 0"},  {D, I, true, "device 0"},
        {C, I, true, "device 0"}, {D, I, false, "device 1"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(
            install_seam("vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(&two_devices)));
        g_hidden2 = "";
        g_dev_type[0] = c.a;
        g_dev_type[1] = c.b;
        g_dev0_presents = c.a_presents;
        // Restarted for each creation, or the first device asked could be taken for device 1 and
        // first_cannot_present would miss its moment.
        g_props_calls = 0;
        // Three entries are replaced: the seam's own slot plus these two.
        g_multi = {{"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(&typed_props)},
                   {"vkGetPhysicalDeviceSurfaceSupportKHR",
                    reinterpret_cast<PFN_vkVoidFunction>(&first_cannot_present)}};
        std::string out;
        EXPECT_EQ(create(win_, &out), 1) << out;
        EXPECT_NE(out.find(std::string("karvo: vulkan: device = ") + c.chosen + "\n"), std::string::npos)
            << c.a << "," << c.b << ": " << out;
        // The next row needs a new choice of device, and an existing context would be kept as it
        // is.
        vk_renderer_shutdown();
        g_multi.clear();
    }
}

TEST_F(VkContext, out_of_date_acquire_drops_the_frame_and_rebuilds) {
    ASSERT_TRUE(install_seam("vkAcquireNextImageKHR", reinterpret_cast<PFN_vkVoidFunction>(&flaky_acquire)));
    std::string out;
    ASSERT_EQ(create(win_, &out), 1) << out;
    const vkctx::State& s = vkctx::state();
    // One good frame first, so the failure below hits a swapchain that has already been in use.
    ASSERT_TRUE(frame());
    g_out_of_date = 1;
    EXPECT_FALSE(frame());
    // Exactly one: the window did not change size, so the single out-of-date answer is the one
    // cause for a rebuild.
    EXPECT_EQ(s.sc_rebuilds, 1);
    EXPECT_NE(s.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(frame());
    // Of the three frames, the dropped one is not counted.
    EXPECT_EQ(s.frame_idx, 2u);
}

TEST_F(VkContext, failed_rebuild_skips_presents_and_retries) {
    ASSERT_TRUE(install_seam("vkAcquireNextImageKHR", reinterpret_cast<PFN_vkVoidFunction>(&flaky_acquire)));
    // Comes after install_seam, which empties this slot. The replacement passes creation through
    // until g_refuse_swapchain is set.
    g_hidden2 = "vkCreateSwapchainKHR";
    g_replacement2 = reinterpret_cast<PFN_vkVoidFunction>(&flaky_swapchain);
    std::string out;
    ASSERT_EQ(create(win_, &out), 1) << out;
    const vkctx::State& s = vkctx::state();
    ASSERT_TRUE(frame());
    g_refuse_swapchain = true;
    // One report is enough: it makes frame 0 start a rebuild, which is refused. Frames 1 to 4 then
    // have no swapchain to acquire from and are dropped as well.
    g_out_of_date = 1;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(frame()) << i;
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(out, "karvo: vulkan: vkCreateSwapchainKHR failed\n");  // once, not every frame
    // Creation is allowed again, and nothing but the next frame call is needed to bring the
    // swapchain back.
    g_refuse_swapchain = false;
    EXPECT_FALSE(frame());  // this one rebuilds
    EXPECT_NE(s.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(frame());
}

TEST_F(VkContext, sdl_layer_lists_surface_extensions_and_refuses_bad_surface_calls) {
    ASSERT_TRUE(psdl::Vulkan_LoadLibrary(nullptr)) << psdl::GetError();
    g_seam_loaded = true;  // unloaded by TearDown
    ASSERT_NE(psdl::Vulkan_GetVkGetInstanceProcAddr(), nullptr);
    uint32_t n = 0;
    // n receives the number of names. The check on names[n] below also expects a null pointer
    // after the last one.
    const char* const* names = psdl::Vulkan_GetInstanceExtensions(&n);
    ASSERT_NE(names, nullptr) << psdl::GetError();
    bool surface = false, xlib_or_xcb = false;
    for (uint32_t i = 0; i < n; ++i) {
        surface |= std::strcmp(names[i], "VK_KHR_surface") == 0;
        // Xvfb is an X server, so the surface extension must be one of the two X11 kinds; either
        // will do.
        xlib_or_xcb |= std::strstr(names[i], "xlib") || std::strstr(names[i], "xcb");
    }
    EXPECT_TRUE(surface);
    EXPECT_TRUE(xlib_or_xcb);
    EXPECT_EQ(names[n], nullptr);
    VkSurfaceKHR_T* surf = nullptr;
    // The window is valid and the instance is null, and the error text has to say that something
    // is required. The second call has no window either.
    EXPECT_FALSE(psdl::Vulkan_CreateSurface(win_, nullptr, nullptr, &surf));
    EXPECT_NE(std::string(psdl::GetError()).find("required"), std::string::npos) << psdl::GetError();
    EXPECT_FALSE(psdl::Vulkan_CreateSurface(nullptr, nullptr, nullptr, &surf));
    // Neither failed call may write to the output handle.
    EXPECT_EQ(surf, nullptr);
}

TEST_F(VkContext, no_window_or_no_loader_fails_with_one_line) {
    std::string out;
    EXPECT_EQ(create(nullptr, &out), 0);
    EXPECT_EQ(out, "karvo: vulkan: no window for the Vulkan context\n");
    // A Vulkan window holds SDL's loader itself; only a plain one leaves it to us.
    psdl::DestroyWindow(win_);
    SDL_Window* plain = psdl::CreateWindow("karvo-vk-plain", 64, 64, psdl::kWindowHidden);
    ASSERT_NE(plain, nullptr) << psdl::GetError();
    // SDL takes the loader's path from this variable when none is given, so pointing it at a
    // missing file acts like a machine without Vulkan.
    setenv("SDL_VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1", 1);
    EXPECT_EQ(create(plain, &out), 0);
    // Removed before the next Vulkan window is made, since that window loads the real loader
    // again.
    unsetenv("SDL_VULKAN_LIBRARY");
    psdl::DestroyWindow(plain);
    // Stored in win_ so that the last creation can use it and TearDown destroys it.
    win_ = psdl::CreateWindow("karvo-vk-test", 320, 240, psdl::kWindowVulkan | psdl::kWindowHidden);
    ASSERT_NE(win_, nullptr) << psdl::GetError();
    EXPECT_EQ(out, "karvo: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n");
    expect_released("no loader");
    // The failed load must not stick: the same process gets a full context once the loader can be
    // found.
    EXPECT_EQ(create(win_, &out), 1) << out;
}

// Every context test again in a child with Khronos' validation layer on,
// its messages in a log file: any error fails.
TEST_F(VkContext, context_tests_pass_under_the_validation_layer) {
    // The pattern selects this fixture's tests for the child run, and messages at the error level
    // are the ones that count.
    karvo_vk::expect_clean_under_validation_layer("VkContext.*", "vkval", "error", 120000);
}

}  // namespace
