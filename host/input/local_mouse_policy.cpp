// Mouse-steering policy rules, free of SDL so they can be driven with exact
// timestamps: capture on a left press while the game can use it, release on
// any stale, non-monotonic or inconsistent input. Driven by local_mouse_sdl.
#include "host/input/local_mouse_policy.h"

#include <cmath>

namespace psx {

namespace {
constexpr uint64_t kFresh = 250'000'000;  // ns
}

bool LocalMousePolicy::install(const DAZOreMousePolicy* p) {
    if (installed() || !p || p->struct_size != 32 || p->mode > 2 || !p->allow || !p->event || !p->sample)
        return false;
    policy_ = *p;
    end_capture();
    return true;
}

void LocalMousePolicy::clear() {
    end_capture();
    policy_ = {};
    host_ = {};
    last_update_ = last_event_ = epoch_ = 0;
    update_seen_ = event_time_valid_ = captured_ = hold_down_ = hold_blocked_ = left_down_ = left_started_ =
        hold_active_ = bound_notice_shown_ = failure_notice_shown_ = false;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t t, double x, double y) {
    if (!installed()) return;
    const DAZOreMouseEvent ev{32, kind, t, x, y};
    policy_.event(&ev);
}

MouseControl LocalMousePolicy::hold_control() const {
    return policy_.mode == 1 ? kMouseRight : policy_.mode == 2 ? kMouseLeftAlt : kMouseNone;
}

bool LocalMousePolicy::allowed() const {
    return installed() && host_.live && host_.focused && host_.pad_valid && host_.analog && !host_.right_stick_busy &&
           !host_.start_held && policy_.allow(host_.pad_word) != 0;
}

void LocalMousePolicy::end_capture() {
    if (captured_ && capture) capture(user, false);
    hold_active_ = event_time_valid_ = captured_ = false;
    epoch_ = last_update_;
    hold_blocked_ = hold_down_;
    if (installed()) dispatch(0, 0, 0, 0);
}

void LocalMousePolicy::end_hold(uint64_t t) {
    hold_active_ = false;
    dispatch(4, 0, 0, 0);
    event_time_valid_ = true;
    if (last_event_ < t) last_event_ = t;
}

void LocalMousePolicy::discard_attempt() {
    epoch_ = last_update_;
    dispatch(0, 0, 0, 0);
}

bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
    const bool ok = now >= t && t >= epoch_ && now - t <= kFresh && (!event_time_valid_ || t >= last_event_);
    if (!ok) {
        end_capture();
        return false;
    }
    last_event_ = t;
    event_time_valid_ = true;
    return true;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
    const bool had = update_seen_;
    const uint64_t prev = last_update_;
    host_ = host;
    last_update_ = now;
    update_seen_ = true;
    if (had && (now < prev || now - prev > kFresh)) end_capture();
    else if (!allowed()) end_capture();
    if (host_.hold_bound) {
        if (!bound_notice_shown_ && installed()) {
            bound_notice_shown_ = true;
            if (notice) notice(user, "Mouse hold disabled: control is bound to P1");
        }
        if (captured_ && !hold_blocked_) {
            hold_blocked_ = true;
            if (hold_active_) end_hold(now);
        }
    } else {
        bound_notice_shown_ = false;
    }
}

bool LocalMousePolicy::control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat) {
    if (c == kMouseNone) return false;
    const MouseControl hold = hold_control();
    if (c == kMouseLeft) {
        if (down) {
            if (repeat || left_down_) return false;
            left_down_ = true;
            if (captured_) return false;
            if (!allowed() || !valid_time(t, now)) return false;
            if (suppress) suppress(user, kMouseLeft);
            left_started_ = true;
            if (capture && capture(user, true)) {
                captured_ = true;
                hold_blocked_ = hold_down_;
                dispatch(1, t, 0, 0);
                return true;
            }
            if (capture) capture(user, false);
            end_capture();
            if (!failure_notice_shown_) {
                failure_notice_shown_ = true;
                if (notice) notice(user, "Mouse capture failed; native controls remain active");
            }
            return true;
        }
        left_down_ = false;
        const bool started = left_started_;
        left_started_ = false;
        if (!captured_) {
            if (started) {
                discard_attempt();
                return true;
            }
            return false;
        }
        const bool fresh = now >= last_update_ && now - last_update_ <= kFresh;
        const bool keep = allowed() && now >= t && now - t <= kFresh && t >= epoch_ && fresh;
        end_capture();
        if (keep) epoch_ = t;
        return started;
    }
    if (hold != kMouseNone && c == hold) {
        if (down) {
            if (repeat || hold_down_) return false;
            hold_down_ = true;
            if (captured_ && !host_.hold_bound && !hold_blocked_ && valid_time(t, now)) {
                hold_active_ = true;
                dispatch(3, t, 0, 0);
            }
            return false;
        }
        hold_down_ = false;
        hold_blocked_ = false;
        if (captured_ && hold_active_) end_hold((now >= t && now - t <= kFresh) ? t : last_update_);
        return false;
    }
    if (c == kMouseEscape && down && captured_) {
        if (suppress) suppress(user, kMouseEscape);
        end_capture();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(uint64_t, bool left_down) {
    if (!left_down_ || left_down) return;
    left_down_ = false;
    const bool started = left_started_;
    left_started_ = false;
    if (captured_) end_capture();
    else if (started) discard_attempt();
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double x, double y) {
    if (!captured_) return;
    const bool sane = std::isfinite(x) && std::isfinite(y) && std::fabs(x) <= 1e9 && std::fabs(y) <= 1e9;
    if (!allowed() || !sane || !valid_time(t, now)) {
        end_capture();
        return;
    }
    if (x == 0 && y == 0) return;
    dispatch(2, t, x, y);
}

void LocalMousePolicy::sample(uint64_t now, uint8_t* rx, uint8_t* ry) {
    if (!captured_) return;
    if (!allowed()) {
        end_capture();
        return;
    }
    DAZOreMouseStickSample s{16, 0, 0x80, 0x80};
    policy_.sample(now, &s);
    if (s.struct_size != 16 || s.active > 1 || s.x > 255 || s.y > 255) {
        end_capture();
        return;
    }
    if (s.active == 1) {
        if (rx) *rx = uint8_t(s.x);
        if (ry) *ry = uint8_t(s.y);
    }
}

}  // namespace psx
