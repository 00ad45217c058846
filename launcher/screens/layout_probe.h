// The layout probe: while it records, every widget Dear ImGui lays out in a
// frame is kept with the rectangle it may draw in, and each one that does
// not fit is noted: a control reaching past its window's (or its table
// column's) visible edge where the window cannot scroll there, a window
// reaching past its parent or the screen, and a label cut short inside its
// own frame (a button, a combo). The UI script writes a frame's notes to a
// file, so tests check a screen against rectangles instead of by eye.
//
// The probe sees the widgets through the linker: the build wraps ImGui's
// item and clipped-text entry points for every program that links ImGui, and
// the wrappers only count while a frame records. UI thread only.
#pragma once
#include <string>
#include <vector>

struct ImVec2;

struct LayoutProbeNote {
    std::string kind;    // "clipped-x", "clipped-y", "window", "label-cut"
    std::string window;  // the ImGui window (or table column's window) name
    std::string label;   // the first text drawn in the control, "" when none
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;          // the control
    float lim_x0 = 0, lim_y0 = 0, lim_x1 = 0, lim_y1 = 0;  // what it had to fit in
};

// Text a screen draws itself over the control it just added (a selectable
// drawn blank, its data put on the draw list): names the control and notes
// a line that runs past its right edge.
void layout_probe_text(const ImVec2& at, const char* text);
// Starts a frame (call after ImGui::NewFrame); `record` false keeps the probe idle.
void layout_probe_frame_begin(bool record);
// Ends the frame (call before ImGui::Render): adds the window checks and keeps
// the frame's controls and notes until the next recorded frame ends.
void layout_probe_frame_end();
// The last recorded frame's notes, and how many controls it saw (0 also
// when the wrappers are not linked in).
const std::vector<LayoutProbeNote>& layout_probe_notes();
int layout_probe_item_count();
// The first control of the last recorded frame whose label is `label`, or
// null: scripts press buttons by name wherever the layout puts them.
const LayoutProbeNote* layout_probe_find(const char* label);
// Writes the last recorded frame: one "item" line per control and one
// "clipped" line per note, tab-separated. False when the file cannot be written.
bool layout_probe_write(const char* path);
