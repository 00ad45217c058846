// The mod's mouse-steering policy without SDL: when capture may start, the
// 250 ms freshness window and monotonic event times, the hold control, and
// immediate release on any doubt. Owned by the SDL side (local_mouse_sdl).
#pragma once
#include <cstdint>

extern "C" {
struct DAZOreMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;         // 0 reset, 1 capture started, 2 motion, 3 hold pressed, 4 hold released
    uint64_t time_ns;
    double x, y;
};
static_assert(sizeof(DAZOreMouseEvent) == 32, "mouse event is 32 bytes");
struct DAZOreMouseStickSample {
    uint32_t struct_size;  // 16
    uint32_t active;
    uint32_t x, y;
};
static_assert(sizeof(DAZOreMouseStickSample) == 16, "stick sample is 16 bytes");
struct DAZOreMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t mode;         // 0 no hold, 1 right mouse button, 2 left Alt
    int (*allow)(uint32_t pad_word);
    void (*event)(const DAZOreMouseEvent* ev);
    void (*sample)(uint64_t time_ns, DAZOreMouseStickSample* out);
};
static_assert(sizeof(DAZOreMousePolicy) == 32, "mouse policy is 32 bytes");
}

namespace psx {

enum MouseControl : int { kMouseNone = 0, kMouseLeft = 1, kMouseMiddle = 2, kMouseRight = 3, kMouseX1 = 4,
                          kMouseX2 = 5, kMouseEscape = 6, kMouseLeftAlt = 7 };

struct LocalMouseHost {
    uint32_t pad_word = 0xFFFF;
    bool live = false;
    bool focused = false;
    bool pad_valid = false;
    bool analog = false;
    bool right_stick_busy = false;
    bool start_held = false;
    bool hold_bound = false;
};

class LocalMousePolicy {
public:
    void* user = nullptr;
    bool (*capture)(void* user, bool on) = nullptr;
    void (*suppress)(void* user, MouseControl control) = nullptr;
    void (*notice)(void* user, const char* text) = nullptr;

    bool install(const DAZOreMousePolicy* p);
    void clear();
    void reset() { end_capture(); }
    void dispatch(uint32_t kind, uint64_t t, double x, double y);
    MouseControl hold_control() const;
    bool allowed() const;
    bool installed() const { return policy_.struct_size != 0; }
    bool captured() const { return captured_; }
    bool hold_active() const { return hold_active_; }
    void update(uint64_t now, const LocalMouseHost& host);
    bool valid_time(uint64_t t, uint64_t now);
    bool control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat);
    void sync_left(uint64_t now, bool left_down);
    void motion(uint64_t t, uint64_t now, double x, double y);
    void sample(uint64_t now, uint8_t* rx, uint8_t* ry);
    const LocalMouseHost& host() const { return host_; }

private:
    void end_capture();
    void end_hold(uint64_t t);
    void discard_attempt();

    DAZOreMousePolicy policy_{};
    LocalMouseHost host_{};
    uint64_t last_update_ = 0, last_event_ = 0, epoch_ = 0;
    bool update_seen_ = false, event_time_valid_ = false, captured_ = false, hold_down_ = false,
         hold_blocked_ = false, left_down_ = false, left_started_ = false, hold_active_ = false,
         bound_notice_shown_ = false, failure_notice_shown_ = false;
};

}  // namespace psx
