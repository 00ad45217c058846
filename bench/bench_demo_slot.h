// The demo machine as the state benchmarks load it: one harness run per mode
// (interpreted, and native when the title unit is linked) saves slot 0 at
// frame 60; the devices are then brought up in this process and that slot
// file is loaded into them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_data.h"
#include "bench/bench_devices.h"
#include "include/psx_cpu_state.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"
#include "support/e2e_harness.h"

struct DemoSlot {
    bool ok = false;
    std::string error;
    std::filesystem::path pst;  // the slot file the harness run wrote
    uint32_t entry = 0;         // the disc's boot program load address
    double frame_ms = 0;        // host time per guest frame of the harness run
};

// One harness run per mode, kept for the process; `tag` names its work folder.
inline const DemoSlot& demo_slot(bool native, const char* tag) {
    namespace fs = std::filesystem;
    using namespace karvo_e2e;
    constexpr uint32_t kFrames = 90;  // the save waits a few frames for a safe resume point
    static std::map<bool, DemoSlot> cache;
    auto it = cache.find(native);
    if (it != cache.end()) return it->second;
    DemoSlot& m = cache[native];
    std::string tmpl = std::string("/tmp/karvo-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        m.error = "cannot make a work folder";
        return m;
    }
    RunConfig c;
    c.disc = data_dir() / "demo" / "demo.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = tmpl;
    c.anchor_text = "demo: first frame shown";
    c.frames = kFrames;
    c.native = native;
    c.pad1.sticks(128, 128, 255, 128, 0, kFrames + 1);
    c.states = {{60, false, 0, -1}};
    const RunResult r = run_disc(c);
    if (!r.ok || r.state_events.empty() || !r.state_events[0].ok) {
        m.error = r.ok ? "the demo run did not save" : r.error;
        return m;
    }
    m.frame_ms = r.stats.run_seconds * 1000.0 / (r.frames_run ? r.frames_run : kFrames);
    uint32_t load = 0, size = 0;
    disc_boot_program(c.disc, &load, &size, nullptr);
    m.entry = load;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(tmpl) / "states"))
        if (e.path().extension() == ".pst") m.pst = e.path();
    m.ok = !m.pst.empty();
    if (!m.ok) m.error = "no slot file written";
    return m;
}

// The devices as start-up brings them up (once per process), then the
// demo's slot loaded into `cpu`.
inline bool demo_slot_bring_up(const DemoSlot& m, CPUState* cpu, std::string* error) {
    static bool up = false;
    if (!up) {
        up = true;
        bring_up_devices(data_dir() / "demo" / "demo.cue", cpu);
    }
    if (!boot_state_load(m.pst.c_str(), memory_get_bios_checksum(), m.entry, cpu)) {
        *error = "the demo's slot file does not load here";
        return false;
    }
    return true;
}
