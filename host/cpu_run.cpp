// CPU context, the run on the main thread, the exit trace and teardown: the
// last stretch of start-up. The context lives on this frame until main
// returns, since the bus and interrupt controller keep pointers into it.
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "debug/debug_image.h"
#include "debug/debug_server.h"
#include "host/bringup.h"
#include "host/host_keymap.h"
#include "host/host_settings.h"
#include "host/netplay_host.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "host/startup_switches.h"
#include "host/title_timing.h"
#include "host/title_user_data.h"
#include "platform/driver_wait.h"
#include "platform/env.h"
#include "include/psx_cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_precise_slice.h"
#include "state/crash_trace.h"
#include "state/device_trace.h"
#include "state/parity_trace.h"
#include "state/psx_rewind.h"
#include "netplay/psx_selfcheck.h"
#include "state/run_files.h"
#include "state/savestate.h"


namespace fs = std::filesystem;

bool write_exit_trace(const fs::path& path, const CPUState& cpu, uint64_t seq, ExitTraceReader reader) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t sp = cpu.gpr[29];
    std::fprintf(f,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
                 "\"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu.pc, cpu.gpr[31], sp, static_cast<unsigned long long>(seq));
    const uint64_t n = seq < 128 ? seq : 128;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t q = seq - n + i;
        ExitTraceRecord rec{};
        if (reader) reader(q & 0x3FFFFFu, &rec);
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":"
                     "\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     static_cast<unsigned long long>(q), rec.frame, rec.target, rec.ra, rec.sp, rec.a0, rec.a1,
                     i + 1 < n ? "," : "");
    }
    std::fputs("  ],\n  \"stack\": [\n", f);
    const uint32_t base = (sp - 64u) & ~3u;
    for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t a = base + 4u * k;
        const uint32_t v = cpu.read_word ? cpu.read_word(a) : 0u;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", a, v, k + 1 < 40 ? "," : "");
    }
    std::fputs("  ]\n}\n", f);
    std::fclose(f);
    return true;
}

bool fntrace_exit_record(uint64_t index, ExitTraceRecord* out) {
    if (!g_fntrace_ring || index >= FNTRACE_RING_N) return false;
    const FntraceEntry& e = g_fntrace_ring[index];
    *out = {e.frame, e.addr, e.ra, e.sp, e.a[0], e.a[1]};
    return true;
}

bool write_run_exit_trace(const fs::path& path, const CPUState& cpu) {
    return write_exit_trace(path, cpu, g_fntrace_seq, fntrace_exit_record);
}

// Slots live under the memory-card folder, one set per BIOS, entry PC and
// disc; only a title with an entry PC has any.
static void configure_savestates(const StartupRecord& r) {
    if (!r.entry_pc) {
        // A disc without a usable boot executable: the one line that says why;
        // later requests for states or rewind repeat its first words.
        if (!r.derived_problem.empty()) {
            std::printf("karvo: %s; the disc boots through the BIOS without save states, rewind, the rollback "
                        "self-check or mod patches at the game's entry\n",
                        r.derived_problem.c_str());
            savestate_set_unavailable_reason(r.derived_problem.substr(0, r.derived_problem.find(" (")).c_str());
        }
        return;
    }
    savestate_set_unavailable_reason(nullptr);
    savestate_set_disc_identity(r.disc_identity.c_str());
    savestate_set_disc_scope(r.discs.size() > 1 ? int(r.disc_selected) : 0);
    const PsxBiosBackend* bundled = psx_bios_bundled();
    const bool builtin = psx_bios_active && psx_bios_active->image && psx_bios_active->image->builtin;
    savestate_configure(r.memcard_dir.string().c_str(), memory_get_bios_checksum(), r.entry_pc,
                        builtin ? "openbios" : "scph1001", bundled && bundled->image ? bundled->image->word_sum : 0);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), r.entry_pc);
    if (const char* v = std::getenv("PSX_LOAD_SLOT")) {
        const int slot = std::atoi(v);
        if (slot < 0 || slot > 11) return;
        if (psx_netplay_active())
            std::printf("karvo: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
        else if (savestate_request_load(slot))
            std::printf("karvo: PSX_LOAD_SLOT=%d staged\n", slot);
    }
}

int run_guest(StartupRecord& r) {
    CPUState cpu;
    psx_cpu_state_create(&cpu);  // zeroed, reset vector, SR = BEV, bus functions

    // BIOS high-level emulation plan from the settings and the active
    // image's anchors; the boot skip needs a title with an entry PC.
    PsxBiosHlePlanRequest q{};
    q.bios_hle = r.bios_hle ? 1 : 0;
    q.bios_hle_keep_intro = r.keep_intro ? 1 : 0;
    if (std::getenv("PSX_BIOS_HLE")) q.bios_hle = env_flag("PSX_BIOS_HLE") ? 1 : 0;
    if (std::getenv("PSX_BIOS_HLE_KEEP_INTRO")) q.bios_hle_keep_intro = env_flag("PSX_BIOS_HLE_KEEP_INTRO") ? 1 : 0;
    q.fast_boot = r.fast_boot ? 1 : 0;
    const PsxBiosImage* img = psx_bios_active ? psx_bios_active->image : nullptr;
    const char* id = img && img->image_id ? img->image_id : "?";
    q.has_deliver_anchor = img && img->deliver_event_anchor != 0 ? 1 : 0;
    q.has_shell_entry = img && img->shell_entry != 0 ? 1 : 0;
    q.boot_skip_permitted = r.entry_pc != 0 ? 1 : 0;
    const PsxBiosHlePlan plan = psx_bios_hle_plan(q);
    if (plan.call_emulation_unavailable)
        std::printf("karvo: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
                    "LLE\n",
                    id);
    if (plan.boot_skip_unavailable)
        std::printf("karvo: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", id);
    psx_bios_hle_configure(plan.call_emulation, plan.boot_skip);
    std::printf("karvo: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);

    // Hotkeys: config.ini of the title's user data (beside the program
    // without a title), else in the working folder, else the built-in
    // defaults (without a load the table stays empty).
    host_keymap_load_in(title_user_data::bindings_folder(r));

    // Bind the context.
    memory_set_sr_ptr(&cpu.cop0[PSX_CPU_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_CPU_CAUSE]);
    debug_server_set_cpu(&cpu);
    if (r.cli.debug_port > 0) {
        debug_image_set_card_dir(r.memcard_dir.string().c_str());
        debug_server_init(r.cli.debug_port);
        // Read-only requests are answered while a present or a read-back waits on the driver.
        platform::set_driver_wait_hooks(debug_server_park_begin, debug_server_park_end);
    }
    configure_savestates(r);
    psx_netplay_bind_guest_saves();
    psx_netplay_bind_cpu(&cpu);
    psx_selfcheck_init(&cpu, memory_get_bios_checksum(), r.entry_pc);
    std::printf("karvo runtime: executing from PC=0x%08X\n", cpu.pc);
    std::fputs(thread_scheduler_line(psx_hle_scheduler_name(), platform::env_get("PSX_HLE_SCHEDULER"),
                                     r.hle_scheduler_from_title)
                   .c_str(),
               stdout);
    parity_trace_configure_from_env();
    device_trace_configure_from_env();
    std::fflush(stdout);

    // A session admits its first frame before the guest runs; a lobby
    // launch whose lobby asked for it goes back instead of (or after) the run.
    if (netplay_admit_first_frame()) return netplay_return_to_lobby();
    if (netplay_run_goes_to_lobby(false, psx_return_to_lobby_requested() != 0, g_netplay_from_lobby))
        return netplay_return_to_lobby();
    psx_scheduler_run(&cpu);
    if (netplay_run_goes_to_lobby(false, psx_return_to_lobby_requested() != 0, g_netplay_from_lobby))
        return netplay_return_to_lobby();

    char exit_trace[4096];
    if (psx_run_file_path("psx_cps_exit_trace.json", exit_trace, sizeof exit_trace))
        write_run_exit_trace(exit_trace, cpu);
    if (env_flag("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    std::printf("karvo runtime: execution completed, PC=0x%08X\n", cpu.pc);
    char slice_diag[512];
    psx_slice_diag_format(slice_diag, sizeof slice_diag);
    std::fputs(slice_diag, stdout);
    shutdown_runtime();
    destroy_host_windows();
    psdl::Quit();
    return 0;
}
