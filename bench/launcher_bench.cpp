// The launcher model's start-up and editing costs with the host's real
// callbacks, on a folder of 200 CUE/BIN images (the chosen one 650 MiB and
// sparse, checked against an expected CRC) and 50 memory cards. Rows: the
// model made ready from the host's records with a roster of 8; that image's
// background identity pass (the host's disc check, whole-image CRC); each
// card path set and inspected; each settings operation. The goals are
// printed side by side at the end of the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/launcher_callbacks.h"
#include "host/launcher_handover.h"
#include "host/startup.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Size of one raw sector in bytes. The cue sheets below declare MODE2/2352, so image sizes are
// kept to whole multiples of this.
constexpr uint64_t kSector = 2352;
// Rounds 650 MiB down to whole sectors by dividing and multiplying back: 681,574,400 bytes hold
// 289,785 full sectors with 80 bytes left over, so the image is 681,574,320 bytes.
constexpr uint64_t kChosenBytes = (650ull << 20) / kSector * kSector;
// kImages counts the chosen image as well as the numbered ones. kRoster must not exceed kImages,
// nor kCards fall below 2, because HostRecords indexes those lists without a bounds check.
constexpr int kImages = 200, kCards = 50, kRoster = 8;

// Volatile, so every store to it has to happen. A result passed through sink() therefore counts as
// used, and the compiler cannot drop the work that produced it on the ground that nobody reads it.
volatile intptr_t g_sink;
template <typename T>
void sink(T v) {
    // The function-style cast takes pointers as well as integers and booleans, so one template
    // serves the operations that return a label and those that return a number.
    g_sink = intptr_t(v);
}

// Writes a single-track sheet that names the image by bare file name, so the sheet and its image
// have to sit in the same folder. The stream is a temporary, closed at the end of the statement,
// so the file is complete on return.
void write_cue(const fs::path& cue, const std::string& bin) {
    std::ofstream(cue, std::ios::binary) << "FILE \"" << bin << "\" BINARY\n  TRACK 01 MODE2/2352\n"
                                         << "    INDEX 01 00:00:00\n";
}

// The folder, built once per process and removed at exit.
struct Folder {
    // chosen is the sheet of the large image and is also images[0]. Other records keep raw
    // pointers into images, so neither the vector nor its strings may change once the constructor
    // is done.
    fs::path dir, chosen;
    std::vector<std::string> images, cards;
    // Empty means the folder is complete. The constructor returns early with a message here
    // instead of throwing, and each benchmark tests it before touching host() or ready_model(),
    // whose set-up indexes cards and images.
    std::string error;
    // Stays empty when the constructor gives up early, which tells the destructor that the current
    // directory was never changed.
    fs::path old_cwd;

    Folder() {
        // The process id in the name keeps two runs at the same time from sharing a folder, and
        // from deleting each other's files at exit.
        dir = fs::temp_directory_path() / ("karvo_launcher_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir / "cards");
        const fs::path demo = fs::path(KARVO_BINARY_DIR) / "demo" / "demo.bin";
        std::error_code ec;
        if (!fs::exists(demo, ec)) {
            error = "no demo disc at " + demo.string();
            return;
        }
        // The chosen image: the demo's sectors, then zeros the file system
        // does not store.
        const fs::path bin = dir / "Velmora (Disc 1).bin";
        fs::copy_file(demo, bin, fs::copy_options::overwrite_existing, ec);
        // Growing the file with resize_file makes the added part read as zeros without writing it,
        // so set-up stays quick while a whole-image read still has to cover all 681,574,320 bytes.
        if (!ec) fs::resize_file(bin, kChosenBytes, ec);
        if (ec) {
            error = "cannot make the chosen image: " + ec.message();
            return;
        }
        chosen = dir / "Velmora (Disc 1).cue";
        write_cue(chosen, bin.filename().string());
        images.push_back(chosen.string());
        // Starts at 1 because the chosen image already fills slot 0. The loop adds "Title 001" to
        // "Title 199", which brings the list to 200 entries in index order.
        for (int i = 1; i < kImages; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "Title %03d", i);
            const fs::path b = dir / (std::string(name) + ".bin");
            // resize_file needs an existing file, so an empty one is created and closed first.
            // Each then grows to 300 sectors, 705,600 bytes.
            std::ofstream(b, std::ios::binary).close();
            fs::resize_file(b, 300 * kSector, ec);
            write_cue(dir / (std::string(name) + ".cue"), b.filename().string());
            images.push_back((dir / (std::string(name) + ".cue")).string());
        }
        for (int i = 0; i < kCards; ++i) {
            const std::string c = (dir / "cards" / ("card" + std::to_string(i) + ".mcd")).string();
            if (vantoui_memcard_format_file(c.c_str()) != 0) {
                error = "cannot write card " + c;
                return;
            }
            cards.push_back(c);
        }
        // The model keeps side files in the current and the program folder.
        old_cwd = fs::current_path();
        // Comes after old_cwd is saved, so side files written to the current directory land in the
        // temporary folder and go away with it. The change applies to the whole process until the
        // destructor undoes it.
        fs::current_path(dir);
        lm_set_exe_dir_for_tests(dir.c_str());
    }
    // The order matters. Workers are joined first, since one may still be reading an image; the
    // program folder override is cleared while dir is still alive; the current directory is
    // restored before the tree that held it is removed. The file system calls take an error code,
    // because an exception leaving a destructor would end the process.
    ~Folder() {
        launcher_media_join_workers();
        lm_set_exe_dir_for_tests(nullptr);
        std::error_code ec;
        if (!old_cwd.empty()) fs::current_path(old_cwd, ec);
        fs::remove_all(dir, ec);
    }
};

// Built on first use, so a run that stops at its arguments creates no files. Statics are destroyed
// in reverse order of completion, and host() and ready_model() both reach this one while being
// built, so the folder outlives the records and the model that use its paths.
Folder& folder() {
    static Folder f;
    return f;
}

// The host's records as start-up fills them, with the roster of 8.
struct HostRecords {
    // The filled blocks and the roster are kept beside the record they come from, and all live
    // until exit. info points into this object's own roster, so a copy of the struct would still
    // refer to the original's entries.
    StartupRecord r;
    VantoLauncherCSettings block{};
    VantoLauncherCGameInfo info{};
    std::vector<VantoLauncherCDiscEntry> roster;

    HostRecords() {
        r.memcard_dir = folder().dir / "cards";
        r.card1 = folder().cards[0];
        r.card2 = folder().cards[1];
        g_lnch_expected_serial.clear();
        g_lnch_has_crc = true;  // the title names its disc's CRC
        g_lnch_expected_crc = 0x1234abcdu;
        g_lnch_netplay_available = false;
        fill_launcher_block(r, block);
        fill_launcher_game_info(r, info);
        // Entries are numbered from 1, so the chosen image is disc 1 and "Title 007" is disc 8.
        // Each path is a pointer into the folder's strings, not a copy.
        for (int i = 0; i < kRoster; ++i) roster.push_back({i + 1, "", folder().images[size_t(i)].c_str()});
        // Taken only after the last push_back, because growth may move the vector's storage and
        // leave an earlier pointer dangling.
        info.disc_roster = roster.data();
        info.disc_roster_count = kRoster;
    }
};

HostRecords& host() {
    static HostRecords h;
    return h;
}

// Seconds per unit of each goal row, kept from the last run of its benchmark.
double g_ready_s = 0, g_identity_s = 0, g_card_s = 0;
// One settings operation and its mean time. name is the pointer held in kOps, and BM_SettingsOp
// finds an earlier entry by comparing that pointer, not the text.
struct OpTime {
    const char* name;
    double s;
};
std::vector<OpTime> g_ops;

// Times building the model and its init call by hand. The records and the folder are made before
// the loop, while joining the workers and destroying the model fall after the second clock
// reading, so none of these count.
void BM_ModelReady(benchmark::State& state) {
    if (!folder().error.empty()) return state.SkipWithError(folder().error.c_str());
    HostRecords& h = host();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::unique_ptr<LauncherModel> m(new LauncherModel());
        launcher_model_init(m.get(), &h.block, &h.info, folder().chosen.c_str());
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
        benchmark::DoNotOptimize(m->media_selected);
        // The check it started runs on; the next model waits for none.
        launcher_media_join_workers();
    }
    g_ready_s = total / double(state.iterations());
}
// UseManualTime makes the report use the values from SetIterationTime. The count is fixed at 12,
// so the library does not search for one, and the untimed join in each pass is paid a known number
// of times.
BENCHMARK(BM_ModelReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_IdentityPass(benchmark::State& state) {
    if (!folder().error.empty()) return state.SkipWithError(folder().error.c_str());
    // Called for its side effect: building the records sets the global expected CRC. Without it, a
    // run filtered to this benchmark alone would verify the disc with those globals not yet set.
    host();
    double total = 0;
    VantoLauncherCDiscVerify v{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Runs the check directly on this thread, so the interval covers the entire pass and not
        // just the start of a background job.
        ae_disc_verify(folder().chosen.c_str(), &v);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    g_identity_s = total / double(state.iterations());
    state.counters["verdict"] = v.verdict;  // 2: read whole, CRC other than expected
    // A plain value, not a rate. It shows just under 650, since the size was cut to whole sectors.
    state.counters["MiB"] = double(kChosenBytes) / double(1 << 20);
}
BENCHMARK(BM_IdentityPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One model shared by the card and settings benchmarks, built on the first call. Its state carries
// over, so an operation starts from whatever the earlier ones left, and a toggle flips back and
// forth from one iteration to the next.
LauncherModel& ready_model() {
    static std::unique_ptr<LauncherModel> m = [] {
        std::unique_ptr<LauncherModel> p(new LauncherModel());
        launcher_model_init(p.get(), &host().block, &host().info, folder().chosen.c_str());
        // The disc check is waited for and then polled here, once, before the model is handed out,
        // so neither call falls inside a timed loop.
        launcher_model_wait_disc_check(p.get());
        launcher_model_poll_disc_check(p.get());
        return p;
    }();
    return *m;
}

void BM_CardInspect(benchmark::State& state) {
    if (!folder().error.empty()) return state.SkipWithError(folder().error.c_str());
    LauncherModel& m = ready_model();
    size_t k = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        // Slots alternate while the card index steps through all 50. As 50 is even, slot 0 gets
        // the even cards and slot 1 the odd ones, and within a run a slot is never given the path
        // it already holds: slot 0 sees card 0, then 2, then 4.
        launcher_model_set_memcard_path(&m, int32_t(k & 1), folder().cards[k % kCards].c_str());
        benchmark::DoNotOptimize(m.memcard_inspected[k & 1]);
        ++k;
    }
    // The library may call this function several times with growing iteration counts. Each call
    // overwrites the figure, so the goal table shows the last run.
    g_card_s = std::chrono::duration<double>(Clock::now() - t0).count() / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CardInspect)->Unit(benchmark::kMicrosecond);

struct Op {
    const char* name;
    // A plain function pointer, which a lambda converts to only if it captures nothing. Fixed
    // arguments are therefore written inside each lambda in the table.
    void (*run)(LauncherModel* m);
};

// Every operation of the settings header, called as the screens call it.
const Op kOps[] = {
    {"set_view", [](LauncherModel* m) { launcher_model_set_view(m, 1); }},
    {"open_config", [](LauncherModel* m) { launcher_model_open_config(m, 1); }},
    {"can_restore_defaults", [](LauncherModel* m) { sink(launcher_model_can_restore_defaults(m)); }},
    {"request_restore_defaults", [](LauncherModel* m) { launcher_model_request_restore_defaults(m); }},
    {"cancel_restore_defaults", [](LauncherModel* m) { launcher_model_cancel_restore_defaults(m); }},
    {"restore_defaults", [](LauncherModel* m) { launcher_model_restore_defaults(m); }},
    {"cycle_scale", [](LauncherModel* m) { sink(launcher_model_cycle_scale(m)); }},
    {"set_scale", [](LauncherModel* m) { launcher_model_set_scale(m, 1); }},
    {"cycle_window_size", [](LauncherModel* m) { launcher_model_cycle_window_size(m); }},
    {"window_size_label", [](LauncherModel* m) { sink(launcher_model_window_size_label(m)); }},
    {"cycle_fullscreen", [](LauncherModel* m) { sink(launcher_model_cycle_fullscreen(m)); }},
    {"set_fullscreen", [](LauncherModel* m) { launcher_model_set_fullscreen(m, 1); }},
    {"toggle_fullscreen", [](LauncherModel* m) { sink(launcher_model_toggle_fullscreen(m)); }},
    {"fullscreen_label", [](LauncherModel* m) { sink(launcher_model_fullscreen_label(m)); }},
    {"toggle_filter", [](LauncherModel* m) { launcher_model_toggle_filter(m); }},
    {"cycle_scaling_filter", [](LauncherModel* m) { launcher_model_cycle_scaling_filter(m); }},
    {"scaling_filter_label", [](LauncherModel* m) { sink(launcher_model_scaling_filter_label(m)); }},
    {"toggle_affine_filter", [](LauncherModel* m) { launcher_model_toggle_affine_filter(m); }},
    {"toggle_frame_blend", [](LauncherModel* m) { launcher_model_toggle_frame_blend(m); }},
    {"set_run_ahead", [](LauncherModel* m) { launcher_model_set_run_ahead(m, 1); }},
    {"toggle_widescreen", [](LauncherModel* m) { launcher_model_toggle_widescreen(m); }},
    {"toggle_adaptive_view", [](LauncherModel* m) { launcher_model_toggle_adaptive_view(m); }},
    {"cycle_view_mode", [](LauncherModel* m) { launcher_model_cycle_view_mode(m); }},
    {"view_mode_label", [](LauncherModel* m) { sink(launcher_model_view_mode_label(m)); }},
    {"cycle_aspect", [](LauncherModel* m) { launcher_model_cycle_aspect(m); }},
    {"aspect_label", [](LauncherModel* m) { sink(launcher_model_aspect_label(m)); }},
    {"aspect_offered", [](LauncherModel* m) { sink(launcher_model_aspect_offered(m, 1)); }},
    {"cycle_display_layout", [](LauncherModel* m) { launcher_model_cycle_display_layout(m); }},
    {"display_layout_label", [](LauncherModel* m) { sink(launcher_model_display_layout_label(m)); }},
    {"ws_cells_delta", [](LauncherModel* m) { sink(launcher_model_ws_cells_delta(m, 1)); }},
    {"ws_cells_label", [](LauncherModel* m) { sink(launcher_model_ws_cells_label(m)); }},
    {"cycle_freq", [](LauncherModel* m) { launcher_model_cycle_freq(m); }},
    {"volume_delta", [](LauncherModel* m) { launcher_model_volume_delta(m, 1); }},
    {"cycle_language", [](LauncherModel* m) { launcher_model_cycle_language(m); }},
    {"language_label", [](LauncherModel* m) { sink(launcher_model_language_label(m)); }},
    {"cycle_deadzone_pct", [](LauncherModel* m) { sink(launcher_model_cycle_deadzone_pct(m)); }},
    {"deadzone_pct_label", [](LauncherModel* m) { sink(launcher_model_deadzone_pct_label(m)); }},
    {"renderer_count", [](LauncherModel* m) { sink(launcher_model_renderer_count(m)); }},
    {"renderer_offered", [](LauncherModel* m) { sink(launcher_model_renderer_offered(m)); }},
    {"renderer_id", [](LauncherModel* m) { sink(launcher_model_renderer_id(m)); }},
    {"renderer_label_at", [](LauncherModel* m) { sink(launcher_model_renderer_label_at(m, 1)); }},
    {"renderer_label", [](LauncherModel* m) { sink(launcher_model_renderer_label(m)); }},
    {"renderer_note", [](LauncherModel* m) { sink(launcher_model_renderer_note(m)); }},
    {"toggle_renderer", [](LauncherModel* m) { launcher_model_toggle_renderer(m); }},
    {"set_renderer", [](LauncherModel* m) { launcher_model_set_renderer(m, 1); }},
    {"set_renderer_id", [](LauncherModel* m) { launcher_model_set_renderer_id(m, "opengl"); }},
    {"apply_renderer_settings", [](LauncherModel* m) { launcher_model_apply_renderer_settings(m); }},
    {"set_vsync", [](LauncherModel* m) { launcher_model_set_vsync(m, 1); }},
    {"cycle_vsync", [](LauncherModel* m) { launcher_model_cycle_vsync(m); }},
    {"toggle_vsync", [](LauncherModel* m) { launcher_model_toggle_vsync(m); }},
    {"vsync_label", [](LauncherModel* m) { sink(launcher_model_vsync_label(m)); }},
    {"cycle_supersampling", [](LauncherModel* m) { launcher_model_cycle_supersampling(m); }},
    {"supersampling_label", [](LauncherModel* m) { sink(launcher_model_supersampling_label(m)); }},
    {"render_pipeline_offered", [](LauncherModel* m) { sink(launcher_model_render_pipeline_offered(m)); }},
    {"render_pipeline_children_enabled",
     [](LauncherModel* m) { sink(launcher_model_render_pipeline_children_enabled(m)); }},
    {"quality_offered", [](LauncherModel* m) { sink(launcher_model_quality_offered(m)); }},
    {"quality_label", [](LauncherModel* m) { sink(launcher_model_quality_label(m, 1)); }},
    {"quality_select", [](LauncherModel* m) { launcher_model_quality_select(m, 1); }},
    {"quality_redetect", [](LauncherModel* m) { launcher_model_quality_redetect(m); }},
    {"quality_track", [](LauncherModel* m) { launcher_model_quality_track(m); }},
    {"internal_resolution_offered",
     [](LauncherModel* m) { sink(launcher_model_internal_resolution_offered(m)); }},
    {"internal_resolution_count",
     [](LauncherModel* m) { sink(launcher_model_internal_resolution_count(m)); }},
    {"internal_resolution_label_at",
     [](LauncherModel* m) { sink(launcher_model_internal_resolution_label_at(m, 1)); }},
    {"internal_resolution_index",
     [](LauncherModel* m) { sink(launcher_model_internal_resolution_index(m)); }},
    {"internal_resolution_label",
     [](LauncherModel* m) { sink(launcher_model_internal_resolution_label(m)); }},
    {"set_internal_resolution", [](LauncherModel* m) { launcher_model_set_internal_resolution(m, 1); }},
    {"internal_resolution_note", [](LauncherModel* m) { sink(launcher_model_internal_resolution_note(m)); }},
    {"apply_internal_resolution_settings",
     [](LauncherModel* m) { launcher_model_apply_internal_resolution_settings(m); }},
    {"cycle_aa", [](LauncherModel* m) { launcher_model_cycle_aa(m); }},
    {"aa_label", [](LauncherModel* m) { sink(launcher_model_aa_label(m)); }},
    {"toggle_texture_filter", [](LauncherModel* m) { launcher_model_toggle_texture_filter(m); }},
    {"texture_filter_label", [](LauncherModel* m) { sink(launcher_model_texture_filter_label(m)); }},
    {"cycle_fmv_filter", [](LauncherModel* m) { launcher_model_cycle_fmv_filter(m); }},
    {"fmv_filter_label", [](LauncherModel* m) { sink(launcher_model_fmv_filter_label(m)); }},
    {"set_shader_path",
     [](LauncherModel* m) { launcher_model_set_shader_path(m, "/tmp/karvo-bench-shader.glsl"); }},
    {"clear_shader_path", [](LauncherModel* m) { launcher_model_clear_shader_path(m); }},
    {"toggle_geometry_correction",
     [](LauncherModel* m) { sink(launcher_model_toggle_geometry_correction(m)); }},
    {"toggle_perspective_texturing",
     [](LauncherModel* m) { launcher_model_toggle_perspective_texturing(m); }},
    {"geometry_correction_inert",
     [](LauncherModel* m) { sink(launcher_model_geometry_correction_inert(m)); }},
    {"cycle_screen_kind", [](LauncherModel* m) { sink(launcher_model_cycle_screen_kind(m)); }},
    {"screen_kind_label", [](LauncherModel* m) { sink(launcher_model_screen_kind_label(m)); }},
    {"toggle_scanlines", [](LauncherModel* m) { launcher_model_toggle_scanlines(m); }},
    {"set_scanline_strength_pct", [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 1); }},
    {"scanline_strength_pct", [](LauncherModel* m) { sink(launcher_model_scanline_strength_pct(m)); }},
    {"toggle_frame_interp", [](LauncherModel* m) { sink(launcher_model_toggle_frame_interp(m)); }},
    {"cycle_interp_fps", [](LauncherModel* m) { launcher_model_cycle_interp_fps(m); }},
    {"interp_fps_label", [](LauncherModel* m) { sink(launcher_model_interp_fps_label(m)); }},
    {"toggle_spu_hq", [](LauncherModel* m) { launcher_model_toggle_spu_hq(m); }},
    {"toggle_rewind_enabled", [](LauncherModel* m) { launcher_model_toggle_rewind_enabled(m); }},
    {"cycle_rewind_depth", [](LauncherModel* m) { launcher_model_cycle_rewind_depth(m); }},
    {"rewind_depth_label", [](LauncherModel* m) { sink(launcher_model_rewind_depth_label(m)); }},
    {"cycle_rewind_interval", [](LauncherModel* m) { launcher_model_cycle_rewind_interval(m); }},
    {"rewind_interval_label", [](LauncherModel* m) { sink(launcher_model_rewind_interval_label(m)); }},
    {"toggle_skip_fmv", [](LauncherModel* m) { sink(launcher_model_toggle_skip_fmv(m)); }},
    {"toggle_turbo_loads", [](LauncherModel* m) { sink(launcher_model_toggle_turbo_loads(m)); }},
};

// op points into kOps, which lives as long as the program, so the pointer stored at registration
// is still valid when the benchmark runs.
void BM_SettingsOp(benchmark::State& state, const Op* op) {
    if (!folder().error.empty()) return state.SkipWithError(folder().error.c_str());
    LauncherModel& m = ready_model();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        op->run(&m);
        // Makes the compiler treat memory as read and written here, so the model's stores from one
        // pass cannot be merged with the next or dropped.
        benchmark::ClobberMemory();
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count() / double(state.iterations());
    // Replaces the time from an earlier call for the same operation, so the list holds one entry
    // per operation. Otherwise a short trial run, where the clock readings are spread over few
    // iterations, could stay in the list and be picked as the slowest.
    for (OpTime& t : g_ops)
        if (t.name == op->name) {
            t.s = s;
            return;
        }
    g_ops.push_back({op->name, s});
}

void print_goals() {
    // Either figure is still zero when its benchmark was filtered out or skipped. Leaving here
    // also keeps the ratio below from dividing by zero.
    if (g_ready_s <= 0 || g_identity_s <= 0) return;
    std::printf("\n%-44s %14s %14s %s\n", "goal", "measured", "limit", "met");
    // Value and limit must already be in the printed unit, so callers scale from seconds. A value
    // equal to the limit does not meet it.
    auto row = [](const char* what, double v, double limit, const char* unit) {
        std::printf("%-44s %11.4f %-2s %11.4f %-2s %s\n", what, v, unit, limit, unit,
                    v < limit ? "yes" : "NO");
    };
    row("model ready", g_ready_s * 1e3, 16.7, "ms");
    // Printed without row() because a ratio has no unit. The limit is 0.05: with an identity pass
    // of 300 ms, the model has to be ready in under 15 ms.
    std::printf("%-44s %14.5f %14.5f %s\n", "model ready / identity pass of the image",
                g_ready_s / g_identity_s, 1.0 / 20.0, g_ready_s / g_identity_s < 1.0 / 20.0 ? "yes" : "NO");
    row("card set and inspected", g_card_s * 1e3, 1.0, "ms");
    // max_element on an empty list returns the end iterator, which must not be dereferenced, so a
    // run without settings operations prints no rows for them.
    if (!g_ops.empty()) {
        const auto worst = std::max_element(g_ops.begin(), g_ops.end(),
                                            [](const OpTime& a, const OpTime& b) { return a.s < b.s; });
        int over = 0;
        // Counts at 1 us and above, matching row(), where exactly 1000 ns misses the limit.
        for (const OpTime& t : g_ops) over += t.s >= 1e-6 ? 1 : 0;
        char what[96];
        std::snprintf(what, sizeof what, "slowest settings op (%s)", worst->name);
        row(what, worst->s * 1e9, 1000.0, "ns");
        std::printf("%-44s %14d\n", "settings ops at or over 1 us", over);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registers one benchmark per table row, so a new entry in kOps needs no other change. The
    // loop variable is a reference, so &op is the address of the array element and not of a copy
    // that ends with the iteration.
    for (const Op& op : kOps)
        benchmark::RegisterBenchmark((std::string("BM_SettingsOp/") + op.name).c_str(), BM_SettingsOp, &op)
            ->Unit(benchmark::kNanosecond);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so anything left is a mistake. Stopping here
    // comes before the first use of folder(), so nothing has been created on disk.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the run because it reads the globals the benchmarks filled, and so the table
    // follows the library's own report. The folder is still there at this point and is removed
    // once main returns.
    print_goals();
    return 0;
}
