// Start-up's PSX_ environment switches: accepted values and the exact words
// printed when a value is rejected (the previous value then stays).
#include "host/startup_switches.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config_loader.h"

// Turns the text of environment switches into checked values. The two small helpers below fetch a
// variable by name, while the read_ functions take text already fetched, null meaning unset, and
// return a SwitchReading. That record keeps apart an unset switch, an accepted one with its value,
// and a rejected one. The readers print nothing: a rejection's words travel in the record until
// report_switch writes them out.
bool env_flag_text(const char* text) { return text && text[0] && text[0] != '0'; }

// Only the first character counts: unset, empty and "0" are off, and so is "01", while "no" reads
// as on.
bool env_flag(const char* name) { return env_flag_text(std::getenv(name)); }

uint32_t env_unsigned(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    // Base 0 takes the radix from the prefix: "0x10" gives 16 and "010" gives 8. Text without a
    // leading number gives 0, not the fallback.
    return uint32_t(std::strtoul(v, nullptr, 0));
}

SwitchReading read_fov_scale_switch(const char* text) {
    SwitchReading r;
    if (!text) return r;
    r.present = true;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    bool ok = end != text;
    while (ok && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // Trailing spaces were skipped above, so "1.5 " passes and "1.5x" fails. strtod also reads
    // "nan" and "inf"; neither gets through here.
    ok = ok && *end == '\0' && std::isfinite(v) && v > 0.0 && v <= 8.0;
    if (ok) {
        r.accepted = true;
        r.real = v;
    } else {
        r.message = std::string("karvo: PSX_GTE_FOV_SCALE=\"") + text + "\" ignored (must be a number > 0 and <= 8)\n";
        r.to_stderr = true;
    }
    return r;
}

SwitchReading read_resolution_switch(const char* name, const char* text) {
    SwitchReading r;
    if (!text) return r;
    r.present = true;
    int32_t lines = 0;
    if (psx_ir_parse(text, &lines)) {
        r.accepted = true;
        r.value = lines;
    } else {
        r.message = std::string("karvo: ") + name + "=" + text +
                    " not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n";
    }
    return r;
}

// The result is in thousandths, built from digits without floating point: "1.5x" gives whole 1 and
// frac 500, so 1500.
SwitchReading read_supersample_switch(const char* text) {
    SwitchReading r;
    if (!text) return r;
    r.present = true;
    const char* p = text;
    bool ok = std::isdigit(static_cast<unsigned char>(*p)) != 0;
    int32_t whole = 0;
    while (ok && std::isdigit(static_cast<unsigned char>(*p))) {
        whole = whole * 10 + (*p++ - '0');
        // Stopping here keeps a long run of digits from overflowing the int32_t.
        if (whole > 100) ok = false;
    }
    int32_t frac = 0, digits = 0;
    if (ok && *p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Digits past the third are skipped, not rounded: "2.0009" gives 2000.
            if (digits < 3) {
                frac = frac * 10 + (*p - '0');
                ++digits;
            }
            ++p;
        }
    }
    // Pads to three digits, so that ".5" counts as 500 and not as 5.
    while (digits < 3) {
        frac *= 10;
        ++digits;
    }
    if (ok && (*p == 'x' || *p == 'X')) ++p;
    const int32_t milli = whole * 1000 + frac;
    ok = ok && *p == '\0' && milli >= 1000 && milli <= 4000;
    if (ok) {
        r.accepted = true;
        r.value = milli;
    } else {
        r.message = std::string("karvo: PSX_SUPERSAMPLE=") + text + " not understood (1.0..4.0)\n";
    }
    return r;
}

SwitchReading read_aa_mode_switch(const char* text) {
    SwitchReading r;
    if (!text) return r;
    r.present = true;
    static const char* const kNames[] = {"off", "fxaa", "fxaa_hq"};
    for (int32_t i = 0; i < 3; ++i)
        if (std::strcmp(text, kNames[i]) == 0) {
            r.accepted = true;
            // The value is the name's index, so the order of kNames matters: "fxaa_hq" gives 2.
            r.value = i;
            return r;
        }
    r.message = std::string("karvo: PSX_AA_MODE=") + text + " not understood (off, fxaa, fxaa_hq)\n";
    return r;
}

// Empty text counts as present but is neither accepted nor reported.
SwitchReading read_frame_gen_method_switch(const char* text) {
    SwitchReading r;
    if (!text) return r;
    r.present = true;
    if (std::strcmp(text, "reprojection") == 0 || std::strcmp(text, "redraw") == 0) {
        r.accepted = true;
        // The third letter tells the two names apart: 'p' in "reprojection" gives 1, 'd' in
        // "redraw" gives 0.
        r.value = text[2] == 'p' ? 1 : 0;
    } else if (*text) {
        r.message = std::string("karvo: PSX_FRAME_GEN_METHOD=") + text + " ignored (redraw|reprojection)\n";
        r.to_stderr = true;
    }
    return r;
}

SwitchReading read_frame_interpolation_fps_switch(const char* text) {
    SwitchReading r;
    if (!text) return r;
    r.present = true;
    const int v = std::atoi(text);
    // Text that atoi cannot read becomes 0 and is accepted as 0; 60 is refused without a message.
    if (v == 0 || v >= 90) {
        r.accepted = true;
        r.value = v;
    }
    return r;
}

void report_switch(const SwitchReading& r) {
    // No message means there is nothing to report, which includes the silent refusals.
    if (r.message.empty()) return;
    std::fputs(r.message.c_str(), r.to_stderr ? stderr : stdout);
}
