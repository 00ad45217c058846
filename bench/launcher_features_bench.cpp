// The Mods view's feature page over an in-memory provider of 1,000 features
// in 20 groups, one frame of a headless ImGui context per iteration, with an
// empty search and with a search that keeps a few rows. Goal: under 1.6 ms
// of CPU per frame (a tenth of a 60 Hz frame); the table at the end prints
// each case against it, and the share of the provider fetches alone,
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <imgui.h>

#include "bench/bench_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/mod_features.h"
#include "launcher/screens/toolkit.h"

namespace {

constexpr int kFeatures = 1000, kGroups = 20;
constexpr double kGoalMs = 1.6;
double g_ms[3] = {0, 0, 0};  // no search, search, fetches alone

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Catalogue {
    VantoLauncherCModProvider table{};
    std::vector<VantoLauncherCModFeature> features;
    Catalogue() {
        table.ctx = this;
        features.resize(kFeatures);
        for (int i = 0; i < kFeatures; ++i) {
            VantoLauncherCModFeature& f = features[size_t(i)];
            std::snprintf(f.id, sizeof f.id, "feature-%04d", i);
            std::snprintf(f.package_id, sizeof f.package_id, "bench.pkg-%02d", i % 50);
            std::snprintf(f.package_name, sizeof f.package_name, "Bench package %02d", i % 50);
            std::snprintf(f.package_version, sizeof f.package_version, "1.0.%d", i % 7);
            std::snprintf(f.name, sizeof f.name, "Feature %04d", (i * 7919) % kFeatures);
            std::snprintf(f.group, sizeof f.group, "Group %02d", i % kGroups);
            std::snprintf(f.description, sizeof f.description, "A feature of the bench, number %d.", i);
            f.enabled = uint32_t(i % 3 == 0);
            f.channel = i % 11 == 0 ? 1 : 0;
        }
        table.feature_count = [](void* c) { return int32_t(of(c).features.size()); };
        table.feature_get = [](void* c, int32_t i, VantoLauncherCModFeature* out) -> int32_t {
            const Catalogue& k = of(c);
            if (i < 0 || size_t(i) >= k.features.size()) return 0;
            *out = k.features[size_t(i)];
            return 1;
        };
        table.feature_option_get = [](void*, const char*, const char*, int32_t, VantoLauncherCModOption*) {
            return int32_t(0);
        };
        table.feature_enable = [](void*, const char*, const char*, int32_t) { return int32_t(1); };
        table.feature_set_option = [](void*, const char*, const char*, const char*, const char*) {
            return int32_t(1);
        };
    }
    static Catalogue& of(void* c) { return *static_cast<Catalogue*>(c); }
};

void BM_FeaturePage(benchmark::State& state) {
    static Catalogue catalogue;
    const bool search = state.range(0) != 0;
    auto m = std::make_unique<LauncherModel>();
    m->mod_provider = &catalogue.table;
    m->mod_feature_selected = 500;
    std::snprintf(m->mod_search_text, sizeof m->mod_search_text, "%s", search ? "feature 012" : "");
    BenchImGui ui;
    const LauncherTheme& th = ui.theme;
    auto frame = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_mod_features(m.get(), &th);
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
    g_ms[search ? 1 : 0] = (cpu_seconds() - t0) * 1e3 / double(frames ? frames : 1);
    state.counters["rows"] = double(mod_features_probe().rows.size());
}

// The provider's share: one frame's fetches (every feature and the detail),
// without drawing.
void BM_ProviderFetches(benchmark::State& state) {
    static Catalogue catalogue;
    const VantoLauncherCModProvider* p = &catalogue.table;
    VantoLauncherCModFeature r;
    const double t0 = cpu_seconds();
    int64_t frames = 0;
    for (auto _ : state) {
        const int32_t n = p->feature_count(p->ctx);
        for (int32_t j = 0; j <= n; ++j)
            benchmark::DoNotOptimize(p->feature_get(p->ctx, j < n ? j : 500, &r));
        benchmark::ClobberMemory();
        ++frames;
    }
    g_ms[2] = (cpu_seconds() - t0) * 1e3 / double(frames ? frames : 1);
}

BENCHMARK(BM_ProviderFetches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeaturePage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-48s %10s %10s %s\n", "goal", "ms/frame", "limit", "met");
    const char* names[2] = {"feature page, 1000 features, no search", "feature page, 1000 features, search"};
    for (int i = 0; i < 2; ++i)
        if (g_ms[i] > 0)
            std::printf("%-48s %10.3f %10.3f %s\n", names[i], g_ms[i], kGoalMs,
                        g_ms[i] < kGoalMs ? "yes" : "NO");
    if (g_ms[2] > 0 && g_ms[0] > 0)
        std::printf("%-48s %10.3f  (%.0f%% of the page without a search)\n",
                    "provider fetches of one frame, alone", g_ms[2], 100.0 * g_ms[2] / g_ms[0]);
    return 0;
}
