// A guest-free scene for frame generation: a floor and a back wall of flat
// quads in view space, seen by a camera that slides sideways, drawn through
// the renderer front end (gr_*) into one of two display buffers (y 0 or 256)
// with the precision hand-off's source data (source id, view-space position,
// projection distance) handed in before every triangle, as the GPU core does
// for GTE-projected vertices.
#pragma once
#include <cstdint>

namespace karvo_gl {

constexpr int kFgSceneW = 320, kFgSceneH = 240;

// The camera's x in world units at a (fractional) frame: 60 units a frame.
double fg_scene_camera_x(double frame);
// One frame into buffer 0 or 1: draw area, offset, a black fill, the quads
// (without the hand-off's source data when `sources` is false).
void fg_scene_draw(double frame, int buffer, bool sources = true);
// The same frame on a native-wide surface (key 0, kFgSceneWideW wide, the
// 4:3 picture kFgSceneWideOff in): the wide target is on while the frame
// draws and its rows are cleared first, so the floor reaches the margins.
// The caller configures the wide width and presents the wide surface.
constexpr int kFgSceneWideW = 400, kFgSceneWideOff = 40;
void fg_scene_draw_wide(double frame, int buffer, bool sources = true);
// Triangles per frame.
int fg_scene_triangles();

}  // namespace karvo_gl
