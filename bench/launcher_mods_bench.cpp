// The Mods view's package page over the real mod provider with 200
// installed packages (3 features of 10 integer options each), one frame of
// a headless ImGui context per iteration, with an empty search and with a
// search that keeps a few rows. Goal: under 4 ms of CPU per frame (a quarter
// of a 60 Hz frame); the table at the end prints each case against it,
// and the share of the provider's own fetches measured in the same run.
// Two harder setups follow: 20 enabled packages whose requirements switch on
// features of 20 others, and the same with hidden features suppressed.
// Last, one frame of the built-in picker on a folder of 5,000 files with two
// patterns, alternating with a bare directory_iterator pass over the same
// folder in the same loop. Goal: at most twice the bare pass.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <imgui.h>

#include "bench/bench_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/mod_packages.h"
#include "launcher/screens/toolkit.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_provider.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPackages = 200, kFeatures = 3, kOptions = 10;
double g_ms[5] = {0, 0, 0, 0, 0};  // no search, search, fetches alone, requirements, + hidden
double g_picker_ms = 0, g_bare_ms = 0;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Catalogue {
    fs::path root;
    Catalogue() {
        root = fs::temp_directory_path() / ("karvo_mods_page_bench_" + std::to_string(::getpid()));
        for (int p = 0; p < kPackages; ++p) {
            char id[32];
            std::snprintf(id, sizeof id, "bench.pkg-%03d", p);
            std::string t = "format_version = 9\nid = \"" + std::string(id) +
                            "\"\nversion = \"1.0.0\"\nname = \"" + id +
                            "\"\nauthor = \"Bench Author\"\ndescription = \"A package of the bench.\"\n" +
                            "[[target]]\ngame_id = \"*\"\n";
            for (int f = 0; f < kFeatures; ++f) {
                const std::string fid = "f" + std::to_string(f);
                t += "[[feature]]\nid = \"" + fid + "\"\nname = \"" + fid + "\"\n";
                for (int o = 0; o < kOptions; ++o)
                    t += "[[option]]\nfeature = \"" + fid + "\"\nid = \"o" + std::to_string(o) +
                         "\"\nlabel = \"Option " + std::to_string(o) +
                         "\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n";
            }
            const fs::path dir = root / "installed" / id / "1.0.0";
            fs::create_directories(dir);
            std::ofstream(dir / "manifest.toml") << t;
        }
        std::string error;
        if (!KarvoV4::mod_runtime_initialize(root, "BENCH", 0x80010000u, fs::path(), &error))
            std::fprintf(stderr, "mods: %s\n", error.c_str());
    }
    ~Catalogue() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Setup 1: packages 0..19 have f0 on, each requiring f1 of package 100+i.
// Setup 2: also every f2 hidden with hidden features suppressed.
void apply_setup(int setup, bool on) {
    KarvoV4::ModPackageManager& mgr = KarvoV4::mod_runtime_record().manager;
    for (int i = 0; i < 20 && setup >= 1; ++i) {
        char id[32], other[32];
        std::snprintf(id, sizeof id, "bench.pkg-%03d", i);
        std::snprintf(other, sizeof other, "bench.pkg-%03d", 100 + i);
        KarvoV4::ModPackage& p = mgr.catalog[id]["1.0.0"];
        p.requirements.clear();
        if (on) {
            KarvoV4::ModFeatureRequirement q;
            q.feature = "f0";
            q.package = other;
            q.requires_feature = "f1";
            p.requirements.push_back(q);
            mgr.selections[id].features["f0"].enabled = true;
        } else {
            mgr.selections.erase(id);
        }
    }
    if (setup >= 2) {
        for (auto& entry : mgr.catalog)
            for (auto& version : entry.second) version.second.features[2].hidden = on;
        KarvoV4::mod_runtime_set_hide_hidden_features(on);
    }
}

void BM_PackagePage(benchmark::State& state) {
    static Catalogue catalogue;
    const bool search = state.range(0) != 0;
    const int setup = int(state.range(1));
    apply_setup(setup, true);
    auto m = std::make_unique<LauncherModel>();
    m->mod_provider = KarvoV4::mod_runtime_launcher_provider();
    m->mod_package_selected = 100;
    std::snprintf(m->mod_search_text, sizeof m->mod_search_text, "%s", search ? "PKG-15" : "");
    BenchImGui ui;
    const LauncherTheme& th = ui.theme;
    auto frame = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_mod_packages(m.get(), &th);
        ImGui::End();
        ImGui::Render();
    };
    frame();
    const double t0 = cpu_seconds();
    int64_t frames = 0;
    for (auto _ : state) {
        frame();
        ++frames;
    }
    g_ms[setup ? 2 + setup : search ? 1 : 0] = (cpu_seconds() - t0) * 1e3 / double(frames ? frames : 1);
    state.counters["rows"] = double(mod_packages_probe().rows.size());
    apply_setup(setup, false);
}

// The provider's share: the package fetches one frame of the page makes
// (every row and the detail), without drawing.
void BM_ProviderFetches(benchmark::State& state) {
    static Catalogue catalogue;
    const VantoLauncherCModProvider* p = KarvoV4::mod_runtime_launcher_provider();
    VantoLauncherCModPackage r;
    for (int32_t j = 0; j < p->package_count(p->ctx); ++j) p->package_get(p->ctx, j, &r);
    const double t0 = cpu_seconds();
    int64_t frames = 0;
    for (auto _ : state) {
        const int32_t n = p->package_count(p->ctx);
        for (int32_t j = 0; j <= n; ++j)
            benchmark::DoNotOptimize(p->package_get(p->ctx, j < n ? j : 100, &r));
        ++frames;
    }
    g_ms[2] = (cpu_seconds() - t0) * 1e3 / double(frames ? frames : 1);
}

struct PickerFolder {
    fs::path root;
    PickerFolder() {
        root = fs::temp_directory_path() / ("karvo_picker_bench_" + std::to_string(::getpid()));
        fs::create_directories(root);
        static const char* kinds[] = {".cue", ".BIN", ".txt", ".iso", ""};
        for (int i = 0; i < 5000; ++i) {
            char name[48];
            std::snprintf(name, sizeof name, "Track %04d%s", (i * 7919) % 5000, kinds[i % 5]);
            std::ofstream(root / name) << "x";
        }
        for (int i = 0; i < 20; ++i) fs::create_directories(root / ("Folder " + std::to_string(i)));
    }
    ~PickerFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Picker frames and bare passes alternate, each timed on its own.
void BM_PickerFrame(benchmark::State& state) {
    static PickerFolder folder;
    BenchImGui ui;
    const LauncherTheme& th = ui.theme;
    PickRequest req;
    req.patterns = {"*.cue", "*.bin"};
    req.filter_label = "Disc image";
    req.initial_path = folder.root.string();
    open_builtin_picker(nullptr, std::move(req));
    auto frame = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(760, 680));
        ImGui::Begin("picker", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_builtin_rom_picker_contents(nullptr, th, false);
        ImGui::End();
        ImGui::Render();
    };
    frame();
    double picker = 0, bare = 0;
    int64_t n = 0;
    for (auto _ : state) {
        double t0 = cpu_seconds();
        frame();
        picker += cpu_seconds() - t0;
        t0 = cpu_seconds();
        size_t count = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(folder.root)) {
            benchmark::DoNotOptimize(e.path().native().data());
            ++count;
        }
        benchmark::DoNotOptimize(count);
        bare += cpu_seconds() - t0;
        ++n;
    }
    g_picker_ms = picker * 1e3 / double(n ? n : 1);
    g_bare_ms = bare * 1e3 / double(n ? n : 1);
    state.counters["picker_ms"] = g_picker_ms;
    state.counters["bare_ms"] = g_bare_ms;
    builtin_picker_finish(nullptr);
}

BENCHMARK(BM_PickerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProviderFetches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackagePage)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-48s %10s %10s %s\n", "goal", "ms/frame", "limit", "met");
    const char* names[5] = {"package page, 200 packages, no search", "package page, 200 packages, search",
                            "", "package page, requirements on 20 packages",
                            "package page, requirements + hidden"};
    for (int i = 0; i < 5; ++i)
        if (i != 2 && g_ms[i] > 0)
            std::printf("%-48s %10.3f %10.3f %s\n", names[i], g_ms[i], 4.0, g_ms[i] < 4.0 ? "yes" : "NO");
    if (g_ms[2] > 0 && g_ms[0] > 0)
        std::printf("%-48s %10.3f  (%.0f%% of the page without a search)\n",
                    "provider fetches of one frame, alone", g_ms[2], 100.0 * g_ms[2] / g_ms[0]);
    if (g_picker_ms > 0 && g_bare_ms > 0)
        std::printf("%-48s %10.3f %10.3f %s  (%.2fx a bare pass of %.3f ms)\n", "picker frame, 5,000 files",
                    g_picker_ms, 2.0 * g_bare_ms, g_picker_ms <= 2.0 * g_bare_ms ? "yes" : "NO",
                    g_picker_ms / g_bare_ms, g_bare_ms);
    return 0;
}
