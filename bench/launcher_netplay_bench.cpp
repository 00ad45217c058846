// The netplay screens' per-line text work, each against its goal, with a
// table at the end:
// - the chat filter: 200 chat lines from 40 senders checked against a
//   moderation list of 512 entries (goal: under 50 us for all 200);
// - the emoji scanner over one 256-byte line holding 16 sequences (joined
//   family, tag flag, keycap, skin tone, regional flag, variation selector;
//   goal under 2 us), measured in the same loop as two plain UTF-8 decodes
//   of that line, ImGui's and an unchecked one (goal: at most 4 times a
//   decode);
// - that line's display form, `emoji_display` with the sprites already made
//   (goal under 10 us), in a headless ImGui context.
// Times are CPU time of this process per pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "bench/bench_imgui.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/ui/vanto_emoji.h"
#include "launcher/ui/vanto_moderation.h"

namespace {

constexpr int kEntries = 512, kLines = 200, kSenders = 40, kSequences = 16;
constexpr double kFilterGoalUs = 50, kScanGoalUs = 2, kScanRatioGoal = 4, kDisplayGoalUs = 10;
double g_filter_us = 0, g_scan_us = 0, g_decode_us = 0, g_tight_us = 0, g_display_us = 0;
const char* g_backend = "";

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Account ids shaped like the lobby server's (18-digit numbers sharing their
// first digits, so comparisons run deep).
std::string account(int i) {
    char id[24];
    std::snprintf(id, sizeof id, "1084%014d", i * 7919);
    return id;
}

// 512 entries, none of them loaded from or saved to a file; every fifth
// sender is in the list, the others are looked for in vain.
std::vector<std::string> chat_senders() {
    static bool filled = false;
    if (!filled) {
        for (int i = 0; i < kEntries; ++i)
            vanto_moderation_set(account(1000 + i).c_str(), "label", 1 + (i & 1));
        filled = true;
    }
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) {
        const int s = i % kSenders;
        lines.push_back(account(s % 5 == 0 ? 1000 + s * 12 : 5000 + s));
    }
    return lines;
}

void BM_ChatFilter(benchmark::State& state) {
    const std::vector<std::string> lines = chat_senders();
    if (vanto_moderation_count() != kEntries) {
        state.SkipWithError("the moderation list did not take 512 entries");
        return;
    }
    const double t0 = cpu_seconds();
    int64_t passes = 0, shown = 0;
    for (auto _ : state) {
        shown = 0;
        for (const std::string& id : lines) shown += !vanto_moderation_is_ignored(id.c_str());
        benchmark::DoNotOptimize(shown);
        ++passes;
    }
    g_filter_us = (cpu_seconds() - t0) * 1e6 / double(passes ? passes : 1);
    state.counters["shown"] = double(shown);
}

// 256 bytes: 16 sequences, each followed by plain letters.
std::string emoji_line() {
    static const char* const kSeq[] = {
        "\xF0\x9F\x98\x80",                                                          // grinning face
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",                                          // thumbs up, skin tone
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",                                          // flag JP
        "1\xEF\xB8\x8F\xE2\x83\xA3",                                                 // keycap 1
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family
        "\xE2\x9D\xA4\xEF\xB8\x8F",                                                  // red heart
        "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4"
        "\xF3\xA0\x81\xBF",  // flag of Scotland
        "\xF0\x9F\x98\x8E",  // smiling face with sunglasses
    };
    std::vector<std::string> seqs;
    size_t bytes = 0;
    for (int i = 0; i < kSequences; ++i) {
        seqs.emplace_back(kSeq[i % 8]);
        bytes += seqs.back().size();
    }
    const size_t gap = (256 - bytes) / kSequences;
    std::string line;
    for (const std::string& s : seqs) line += s + std::string("abcdefgh", gap);
    line.append(256 - line.size(), 'x');
    return line;
}

int scan_all(const std::string& line) {
    int found = 0;
    size_t pos = 0, off = 0, len = 0;
    while (vanto_emoji_scan(line.data(), line.size(), pos, &off, &len)) {
        ++found;
        pos = off + len;
    }
    return found;
}

// The plain decode the scanner is measured against: every code point of the
// line through ImGui's own decoder.
uint32_t decode_all(const std::string& line) {
    uint32_t sum = 0;
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, end);
        sum += c;
    }
    return sum;
}

// The shortest decode: code points assembled from lead and continuation
// bytes, no checks.
uint32_t decode_tight(const std::string& line) {
    uint32_t sum = 0, cp = 0;
    for (unsigned char b : line) {
        if (b < 0x80)
            sum += b;
        else if (b >= 0xC0)
            cp = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
        else
            sum += (cp = (cp << 6) | (b & 0x3F));
    }
    return sum;
}

// Scan and the two decodes alternate in one loop, 64 passes each per step.
void BM_ScanVsDecode(benchmark::State& state) {
    const std::string line = emoji_line();
    if (line.size() != 256 || scan_all(line) != kSequences) {
        state.SkipWithError(("the line is not 256 bytes with 16 sequences (" + std::to_string(scan_all(line)) +
                             " found)").c_str());
        return;
    }
    double scan = 0, decode = 0, tight = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        double t0 = cpu_seconds();
        for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(scan_all(line));
        scan += cpu_seconds() - t0;
        t0 = cpu_seconds();
        for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(decode_all(line));
        decode += cpu_seconds() - t0;
        t0 = cpu_seconds();
        for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(decode_tight(line));
        tight += cpu_seconds() - t0;
        passes += 64;
    }
    g_scan_us = scan * 1e6 / double(passes ? passes : 1);
    g_decode_us = decode * 1e6 / double(passes ? passes : 1);
    g_tight_us = tight * 1e6 / double(passes ? passes : 1);
    state.counters["scan_us"] = g_scan_us;
    state.counters["imgui_decode_us"] = g_decode_us;
    state.counters["tight_decode_us"] = g_tight_us;
}

void BM_Display(benchmark::State& state) {
    BenchImGui ui;
    g_backend = vanto_emoji_backend_name();
    const std::string line = emoji_line();
    char out[1024];
    launcher_ui::emoji_display(line.c_str(), out, sizeof out);  // the sprites are made once
    const double t0 = cpu_seconds();
    int64_t passes = 0;
    for (auto _ : state) {
        launcher_ui::emoji_display(line.c_str(), out, sizeof out);
        benchmark::DoNotOptimize(out);
        ++passes;
    }
    g_display_us = (cpu_seconds() - t0) * 1e6 / double(passes ? passes : 1);
    int sprites = 0;  // U+F0000 and up: F3 B0..BF
    for (const char* p = out; *p; ++p) sprites += (unsigned char)p[0] == 0xF3 && ((unsigned char)p[1] & 0xF0) == 0xB0;
    state.counters["sprites"] = sprites;
    state.SetLabel(std::string("emoji back end: ") + g_backend);
}

BENCHMARK(BM_ChatFilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanVsDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display)->Unit(benchmark::kMicrosecond);

void row(const char* name, double value, double limit, const char* unit) {
    if (value > 0) std::printf("%-52s %10.3f %10.3f %-4s %s\n", name, value, limit, unit, value < limit ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-52s %10s %10s %-4s %s\n", "goal", "value", "limit", "unit", "met");
    row("200 chat lines against 512 moderation entries", g_filter_us, kFilterGoalUs, "us");
    row("scan of a 256-byte line with 16 sequences", g_scan_us, kScanGoalUs, "us");
    if (g_scan_us > 0 && g_decode_us > 0)
        row("  against ImGui's UTF-8 decode of the line (times)", g_scan_us / g_decode_us, kScanRatioGoal, "x");
    if (g_scan_us > 0 && g_tight_us > 0)
        row("  against an unchecked UTF-8 decode (times)", g_scan_us / g_tight_us, kScanRatioGoal, "x");
    row("display form of that line", g_display_us, kDisplayGoalUs, "us");
    if (*g_backend) std::printf("(emoji back end: %s)\n", g_backend);
    return 0;
}
