// The frame-generation scene (fg_scene.h).
#include "support/fg_scene.h"

#include <cmath>
#include <vector>

#include "render/gl/gl_pgxp_standins.h"
#include "runtime/gpu/gpu_render.h"

namespace karvo_gl {
namespace {

// Draws a fixed mesh of floor and wall quads whose only change from frame to frame is the camera's
// sideways position. The mesh is built on first use and then reused; quads() stores indices into
// world(), and each draw projects world() in the same order, so one index names the same vertex in
// both lists. Each projected quad then goes to the renderer as two triangles, with source data in
// front of each when requested.
uint16_t rgb15(int r, int g, int b) {
    return uint16_t((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
}

struct WorldVertex {
    int32_t x, y, z;
    uint32_t id;  // the source identity, the same in every frame
};

// A floor (9 x 8 vertices) and a back wall (9 x 5) sharing its far row.
const std::vector<WorldVertex>& world() {
    // Ids run from 1 in list order, row by row: the floor takes indices 0-71 and wall rows 1-4
    // take 72-107. quads() computes its indices from this layout, so both must change together.
    static const std::vector<WorldVertex> v = [] {
        std::vector<WorldVertex> w;
        uint32_t id = 1;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 9; ++c) w.push_back({-900 + 225 * c, 160, 600 + 257 * r, id++});
        for (int r = 1; r < 5; ++r)
            for (int c = 0; c < 9; ++c) w.push_back({-900 + 225 * c, 160 - 200 * r, 600 + 257 * 7, id++});
        return w;
    }();
    return v;
}

struct Quad {
    int a, b, c, d;  // corners: a b over c d
    uint16_t colour;
};

const std::vector<Quad>& quads() {
    static const std::vector<Quad> q = [] {
        std::vector<Quad> out;
        const uint16_t floor[2] = {rgb15(230, 200, 40), rgb15(40, 90, 200)};
        const uint16_t wall[2] = {rgb15(200, 40, 40), rgb15(60, 200, 90)};
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 8; ++c)
                out.push_back(
                    {r * 9 + c, r * 9 + c + 1, (r + 1) * 9 + c, (r + 1) * 9 + c + 1, floor[(r + c) & 1]});
        // The wall rises from the floor's far row (row 7).
        auto at = [](int r, int c) { return r == 0 ? 7 * 9 + c : 72 + (r - 1) * 9 + c; };
        // Screen y grows downwards, so the higher wall row r + 1 supplies corners a and b. For r =
        // 0, c = 0 the corners are 72, 73, 63, 64, the last two being floor vertices.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c)
                out.push_back({at(r + 1, c), at(r + 1, c + 1), at(r, c), at(r, c + 1), wall[(r + c) & 1]});
        return out;
    }();
    return q;
}

struct Projected {
    int32_t sx, sy;      // screen position in VRAM pixels
    int32_t vx, vy, vz;  // view space
};

Projected project(const WorldVertex& w, double cam_x, int buffer_y) {
    Projected p;
    p.vx = int32_t(std::lround(w.x - cam_x));
    p.vy = w.y;
    p.vz = w.z;
    // World z starts at 600, so the division never meets zero. With the camera at 0, x = -900 and
    // z = 600 give 160 - 384 = -224, left of the picture.
    p.sx = int32_t(std::lround(160.0 + double(p.vx) * 256.0 / p.vz));
    p.sy = buffer_y + int32_t(std::lround(120.0 + double(p.vy) * 256.0 / p.vz));
    return p;
}

void triangle(const std::vector<Projected>& pv, int i0, int i1, int i2, uint16_t colour, bool sources) {
    const int idx[3] = {i0, i1, i2};
    uint32_t src[3], fin[3], refs[3][3];
    int32_t x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        const Projected& p = pv[size_t(idx[k])];
        src[k] = world()[size_t(idx[k])].id;
        refs[k][0] = uint32_t(p.vx);
        refs[k][1] = uint32_t(p.vy);
        refs[k][2] = uint32_t(p.vz);
        // The same 256 that project() multiplies by; the two must stay equal for the source data
        // to match the screen positions.
        fin[k] = 256;
        x[k] = p.sx;
        y[k] = p.sy;
    }
    if (sources) gl_renderer_fg_source(src, refs, fin, x, y);
    gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], colour);
}

}  // namespace

double fg_scene_camera_x(double frame) {
    return 60.0 * frame;
}

void fg_scene_draw(double frame, int buffer, bool sources) {
    const int by = buffer * 256;
    std::vector<Projected> pv;
    for (const WorldVertex& w : world()) pv.push_back(project(w, fg_scene_camera_x(frame), by));
    gr_set_draw_area(0, by, kFgSceneW - 1, by + kFgSceneH - 1);
    gr_set_draw_offset(0, by);
    gr_fill_rect(0, by, kFgSceneW, kFgSceneH, 0);
    for (const Quad& q : quads()) {
        triangle(pv, q.a, q.b, q.c, q.colour, sources);
        // The quad is split along its b-c diagonal, and the order b, d, c keeps the winding of a,
        // b, c.
        triangle(pv, q.b, q.d, q.c, q.colour, sources);
    }
}

void fg_scene_draw_wide(double frame, int buffer, bool sources) {
    gr_wide_set_target(0);
    gr_wide_clear(0, buffer * 256, kFgSceneH, 0);
    fg_scene_draw(frame, buffer, sources);
    gr_wide_disable_target();
}

int fg_scene_triangles() {
    // 56 floor and 32 wall quads make 176 triangles.
    return int(quads().size() * 2);
}

}  // namespace karvo_gl
