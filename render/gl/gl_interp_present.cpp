// Frame interpolation presents: the history that presentation events reset
// and whether interpolation paces presenting. The blending presenter itself
// comes with the render thread's interpolation control; until then it is
// never enabled, so every present draws directly.
#include "render/gl/gl_present_internal.h"

namespace {
int s_interp_enabled = 0, s_interp_suspended = 0;
int s_interp_valid = 0, s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_origin_x = -1, s_interp_origin_y = -1, s_interp_source_path = -1;
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
}  // namespace

namespace glp {
void interp_reset() {
    s_interp_valid = s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
}
}  // namespace glp

extern "C" int gl_renderer_interpolation_owns_cadence(void) {
    return (s_interp_enabled && !s_interp_suspended) ? 1 : 0;
}
