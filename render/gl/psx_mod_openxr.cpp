// The mod-facing OpenXR entry points: each takes the GL context back from the
// render thread, refuses what cannot run now (an open bridge frame, an
// active render pass, the native surface in use, bad sizes) and forwards the
// rest to the bridge. Also keeps the native-surface settings that the
// present path hands to the bridge.
#include "render/gl/psx_mod_openxr.h"

#include <cmath>
#include <cstdint>

#include "include/psx_openxr.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/render_pass_internal.h"

namespace {

glr::GlNativeSurface s_native_surface{};
uint64_t s_xr_begin_pair_id = 0;  // the current pair's id seen at begin; 0 = none

// The bridge hands swapchain sizes as unsigned; the eye copy takes ints.
int openxr_copy_eye(int eye, uint32_t dst_texture, uint32_t width, uint32_t height) {
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) return 0;
    return gl_renderer_stereo_copy_eye(eye, dst_texture, int(width), int(height));
}

bool pass_active() {
    return *glr::rth_env().pass_active != 0;
}

// The seventh field of the bridge's statistics: a frame is open there.
bool bridge_frame_open() {
    PsxOpenxrStats st;
    psx_openxr_stats(&st);
    return st.frame_open != 0;
}

bool bridge_compiled() {
    PsxOpenxrStats st;
    psx_openxr_stats(&st);
    return st.compiled != 0;
}

}  // namespace

namespace glr {

GlNativeSurface& native_surface() {
    return s_native_surface;
}

int native_surface_values_ok(double distance, double width, double units) {
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(units)) return 0;
    if (distance == 0.0) return 1;
    return distance >= 0.25 && distance <= 20.0 && width > 0.0 && width <= 10.0 && units >= 1.0 &&
           units <= 65536.0;
}

}  // namespace glr

extern "C" {

int psx_mod_openxr_enable(int on) {
    gl_renderer_render_thread_sync("openxr_enable");
    if (bridge_frame_open() || pass_active()) return 0;
    return psx_openxr_enable(on);
}

void psx_mod_openxr_recenter(void) {
    gl_renderer_render_thread_sync("openxr_recenter");
    psx_openxr_recenter();
}

int psx_mod_openxr_quad(double distance_m, double width_m, double height_m) {
    gl_renderer_render_thread_sync("openxr_quad");
    if (pass_active()) return 0;
    return psx_openxr_quad(distance_m, width_m, height_m);
}

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter) {
    gl_renderer_render_thread_sync("openxr_native_surface");
    if (bridge_frame_open() || pass_active() || !bridge_compiled()) return 0;
    if (!glr::native_surface_values_ok(distance_m, width_m, units_per_meter)) return 0;
    s_native_surface.distance = distance_m;
    s_native_surface.width = width_m;
    s_native_surface.units = units_per_meter;
    s_native_surface.pending = 0;
    s_native_surface.enabled = distance_m != 0.0;
    return 1;
}

int psx_mod_openxr_begin(uint32_t width, uint32_t height, double units_per_meter) {
    gl_renderer_render_thread_sync("openxr_begin");
    if (s_native_surface.enabled || pass_active() || gl_renderer_stereo_unavailable() != 0) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    uint64_t id = 0, cycle = 0;
    s_xr_begin_pair_id = gl_renderer_stereo_current_pair(&id, &cycle) ? id : 0;
    return psx_openxr_begin(width, height, units_per_meter);
}

int psx_mod_openxr_view(uint32_t a, uint64_t b) {
    gl_renderer_render_thread_sync("openxr_view");
    return psx_openxr_view(a, b);
}

int psx_mod_openxr_input(PsxOpenxrInput* io) {
    gl_renderer_render_thread_sync("openxr_input");
    if (pass_active()) return 0;
    return psx_openxr_input(io);
}

int psx_mod_openxr_hands(PsxOpenxrHands* io) {
    gl_renderer_render_thread_sync("openxr_hands");
    return psx_openxr_hands(io);
}

int psx_mod_openxr_end(int submit) {
    gl_renderer_render_thread_sync("openxr_end");
    uint64_t id = 0, cycle = 0;
    const int valid = gl_renderer_stereo_current_pair(&id, &cycle);
    // A pair already shown at begin is not submitted twice.
    const int send = submit && valid && !pass_active() && id != s_xr_begin_pair_id;
    if (send) psx_openxr_pair_metadata(id, cycle);
    return psx_openxr_end(send, openxr_copy_eye);
}

}  // extern "C"
