// GPU scenes drawn on a chosen renderer in a child process: software or
// OpenGL through a hidden window on a given X display, at an internal scale.
// The child brings the GPU up in the program's order (backend, GPU, scale,
// then for OpenGL the window and its context), draws, makes the CPU copy of
// VRAM current as a present does, and hands back VRAM, optionally the
// full-size picture of a rectangle and whatever the probe adds. One child per
// run keeps every run starting from a fresh GPU and context.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace karvo_gl {

struct SceneRun {
    int renderer = 1;       // 0 software, 1 OpenGL
    int scale = 1;          // internal scale, set before the context exists
    std::string display;    // X display for OpenGL (":N")
    bool dual_raster = false;
    bool full_draw_area = true;  // E3/E4 over all of VRAM and a zero offset first
    // Rectangle read at full size after the draw (w = 0: none).
    int hires_x = 0, hires_y = 0, hires_w = 0, hires_h = 0;
    std::vector<std::pair<std::string, std::string>> env;  // set in the child before anything starts
    std::function<void()> draw;
    // Runs after the draw (before the final sync); may append bytes to the result.
    std::function<void(std::vector<uint8_t>& out)> probe;
};

struct SceneResult {
    bool ok = false;
    std::string error;             // one sentence when !ok (and the child's output)
    int backend = 0;               // the backend that drew
    int scale = 1;                 // its effective scale
    std::vector<uint16_t> vram;    // 1024 x 512 after the final sync
    uint32_t hires_w = 0, hires_h = 0;
    std::vector<uint32_t> hires;   // 0xFFRRGGBB rows
    int64_t vram_diff = -1;        // OpenGL: GPU vs CPU VRAM pixels after the sync
    std::vector<uint8_t> probe;    // the probe's bytes
    std::string log;               // the child's standard output and error
};

SceneResult run_scene(const SceneRun& run);

}  // namespace karvo_gl
