/* The GL backend's side of the mod-facing OpenXR entry points: the native
 * surface settings that the present path hands to the bridge, and the value
 * check the native-surface entry applies. */
#ifndef KARVO_RENDER_GL_PSX_MOD_OPENXR_H
#define KARVO_RENDER_GL_PSX_MOD_OPENXR_H

namespace glr {

// The VR export of the presented picture, set only through the mod surface.
struct GlNativeSurface {
    double distance; /* metres; 0 = off */
    double width;    /* metres */
    double units;    /* guest units per metre */
    int enabled;     /* distance != 0 */
    int pending;     /* a new present waits for the bridge */
    int x, y, w, h;  /* the presented picture in the window, origin bottom-left */
};
GlNativeSurface& native_surface();

// The present's note for the VR export: a picture of path `path` was drawn
// at (x, y, w, h) of the window; paths below 4 are native pictures.
void native_surface_note(int path, int x, int y, int w, int h);

// Hands the picture noted last to the OpenXR bridge as a flat quad, once per
// present, before the overlays are drawn over the window. Window of W x H.
void native_surface_present(int W, int H);

// 1 when (distance, width, units) may configure the native surface: every
// value finite; distance 0 (off) is taken without further checks, otherwise
// distance in 0.25..20, width in (0, 10] and units in 1..65536.
int native_surface_values_ok(double distance, double width, double units);

}  // namespace glr

#endif
