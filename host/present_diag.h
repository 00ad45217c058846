// Present diagnostics: the present ring, the load-transition ring and the
// one-slot screenshot request. The host frame and the software presenter
// write the rings; the debug server reads them by sequence number and files
// screenshot requests that the presenting code takes and writes as PNG.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" {

enum PresentKind : uint8_t {
    PRESENT_KIND_BLANK = 0,      // "blank"
    PRESENT_KIND_NATIVE43 = 1,   // "native43"
    PRESENT_KIND_WIDE = 2,       // "wide"
    PRESENT_KIND_CANONICAL = 3,  // "canonical"
};

struct PresentRingEntry {
    uint32_t frame;          // host frame number, low 32 bits
    uint16_t display_width;  // pixels
    uint16_t shown_height;   // lines
    uint16_t source_width;   // display width + native-wide extra when wide
    uint16_t nw_extra;       // widescreen extra width, negative stored as 0
    uint8_t kind;            // PresentKind
    uint8_t fallback;        // 1 = wide render failed, canonical shown
    uint8_t world_scene;     // widescreen world-scene flag
    uint8_t native_43;       // widescreen native-4:3 flag
    int32_t tag_age;         // frames since last tag; 0x7FFFFFFF when it does not fit
    uint16_t gte_verts;      // previous frame, at most 65535
    uint16_t overlay_prims;  // previous frame, at most 65535
    uint8_t backdrop_veto;   // 1 while the backdrop veto is active
};

struct LoadTransitionEntry {
    uint32_t frame;        // host frame number, low 32 bits
    uint32_t time_ms;      // SDL milliseconds, low 32 bits
    uint16_t loading_run;  // consecutive loading frames, at most 65535
    uint8_t data_read;     // 0 or 1
    uint8_t loading;       // 0 or 1
    uint8_t accelerated;   // 0 or 1
};

PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t shown_height,
                                      uint16_t source_width);
uint64_t present_ring_total(void);
int present_ring_get(uint64_t seq, PresentRingEntry* out);

// Host frame, once per frame: writes an entry when any flag changed.
void load_transition_note(int data_read, int loading, int accelerated, uint32_t loading_run);
uint64_t load_transition_total(void);
int load_transition_get(uint64_t seq, LoadTransitionEntry* out);

// `path` is a bare file name inside the screenshots folder; anything with a
// separator or ".." is refused (see present_shot_refusal).
int present_shot_request(const char* path);
int present_shot_take(char* buf, int size);
void present_shot_done(int ok);
uint32_t present_shot_seq(void);
int present_shot_ok(void);

}  // extern "C"

// Why the last present_shot_request was refused (empty after a success).
std::string present_shot_refusal();
// Empty when `name` may be used as a screenshot file name, else one sentence.
std::string present_shot_check_name(const char* name);
// The folder screenshots go to: "screenshots" beside the executable.
std::filesystem::path present_shot_folder();
// Writes `name` (re-checked) as PNG into the folder through a temporary file
// renamed on success; reports the result with present_shot_done. `error`
// gets one sentence on failure.
bool present_shot_write(const char* name, const uint8_t* rgb, int width, int height, std::string* error);
// Presenters: takes a pending request and writes it from `rgb`; false when
// nothing was pending. Always consumes the request.
bool present_shot_service(const uint8_t* rgb, int width, int height);

// Tests only.
void present_diag_reset_for_tests();
void present_shot_set_folder_for_tests(const std::filesystem::path& folder);  // empty restores
