// SPU and audio commands against a reset SPU driven through its register
// ports and an audio trace fed by hand; replies are compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "debug/debug_request.h"
#include "debug/debug_spu.h"
#include "host/audio_pump.h"
#include "runtime/devices/spu_test_util.h"
#include "state/audio_trace.h"

using namespace spu_test;

namespace {

// Runs the handler without a server and copies the reply out of the shared buffer, so a later call
// cannot change a text that a test still holds. The id can be chosen, to show that it is echoed.
std::string reply(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// Counts matches that do not overlap, since each search resumes behind the last match. needle must
// not be empty: the position would then never move on and the loop would not end.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// These commands report errors under the key "err", where the serial-port commands use "error".
std::string err(int id, const char* text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"err\":\"" + text + "\"}\n";
}

// Adds an empty event ring and a fresh audio trace to the SPU reset of the base fixture. Both are
// global, and the tests expect sequence numbers from 0.
class DebugSpu : public SpuTest {
protected:
    void SetUp() override {
        SpuTest::SetUp();
        // Done after the base SetUp, so that anything it might log is not counted by the test.
        spu_event_reset();
        audio_trace_init();
    }
    void TearDown() override {
        spu_event_reset();
        audio_trace_init();
        // The base goes last, in the reverse order of SetUp.
        SpuTest::TearDown();
    }
};

TEST_F(DebugSpu, status_reports_registers_masks_and_volumes) {
    w(kCtrl, 0xC080);       // enabled, reverb writes on
    w(kMainL, 0x3FFF);      // fixed: low 15 bits
    // As a 15-bit signed number, 0x4001 is 16385 - 32768 = -16383, the main_r expected below.
    w(kMainR, 0x4001);      // bit 14 set: sign-extends to negative
    // The CD volumes use all 16 bits, so 0x8000 is -32768 and 0x1234 is plain 4660.
    w(0x1F801DB0, 0x8000);  // CD volume left: signed
    w(0x1F801DB2, 0x1234);
    w(0x1F801D90, 0x0102);    // pitch modulation
    w(0x1F801D94, 0x0001);    // noise
    // Bit 7 of the upper half stands for voice 16 + 7 = 23. Together with voice 0 from the lower
    // half the mask is 0x800001.
    w(0x1F801D96, 0x0080);    // noise, voices 16..23
    w(0x1F801D98, 0x0008);    // echo
    // Address registers count in units of 8 bytes: 0x0200 * 8 = 0x1000. The reverb base works the
    // same way, 0x1000 * 8 = 0x8000.
    w(kIrqAddr, 0x0200);      // bytes 0x1000
    w(0x1F801DA2, 0x1000);    // reverb base bytes 0x8000
    // Bit 15 selects sweep mode. Voice 5 gives the left mask 1 << 5 = 0x20 and voice 6 the right
    // mask 1 << 6 = 0x40. Both main volumes have the bit clear, so sweep_main stays 0.
    w(vreg(5, 0x0), 0x8010);  // voice 5 left volume sweeping
    w(vreg(6, 0x2), 0x8000);  // voice 6 right volume sweeping
    SpuGlobalState g;
    // The reverb cursor, capture position and noise register are not set by this test, so their
    // values are read from the SPU; the other fields are compared with literals.
    spu_get_global_state(&g);
    char want[1024];
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"ctrl\":\"0xC080\",\"active_mask\":\"0x000000\",\"main_l\":16383,"
        "\"main_r\":-16383,\"cd_l\":-32768,\"cd_r\":4660,\"key_on_count\":0,\"render_frames\":0,"
        "\"nonzero_frames\":0,\"last_peak\":0,\"peak\":0,\"cd_frames\":0,\"cd_push_frames\":0,"
        "\"cd_overflow_frames\":0,\"cd_underflow_frames\":0,\"pmon\":\"0x000102\",\"non\":\"0x800001\","
        "\"eon\":\"0x000008\",\"endx\":\"0x000000\",\"irq_flag\":0,\"irq_addr\":\"0x01000\","
        "\"reverb_on\":1,\"reverb_mbase\":\"0x08000\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
        "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x000020\",\"sweep_r_mask\":\"0x000040\","
        "\"sweep_main\":0}\n",
        g.rev_cur, g.capture_pos, g.noise_lfsr);
    EXPECT_EQ(reply(handle_spu_status, "{}"), want);
}

TEST_F(DebugSpu, voices_lists_24_voices_with_a_keyed_looping_voice) {
    put(0x1000, flat_block(0x0C, 0x03, 1));  // loop end + repeat: a looping block
    voice_setup(3, 0x1000, 0x0800);
    // The repeat register also counts in units of 8 bytes, while the reply prints bytes, hence
    // "loop" as 0x01000.
    w(vreg(3, 0xE), 0x1000 / 8);
    w(kKonLo, 1u << 3);
    // Runs the voice a little way into its block, so that it is active and its position and
    // envelope have values worth comparing.
    run(3);
    const std::string r = reply(handle_spu_voices, "{}");
    EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"ctrl\":\"0x8000\",\"main_l\":\"0x3FFF\",\"main_r\":\"0x3FFF\","
                      "\"kon\":\"0x000008\",",
                      0),
              0u)
        << r;
    // Counting the entries and looking for the highest index together catch both a missing voice
    // and one too many.
    EXPECT_EQ(count_of(r, "{\"v\":"), 24u);
    EXPECT_NE(r.find("{\"v\":23,"), std::string::npos);
    EXPECT_EQ(r.find("{\"v\":24,"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 4), "}]}\n");
    SpuVoiceState v;
    // Nothing runs between the reply and this read, so both see the same moment. The moving fields
    // come from here; the register fields are literals, so a wrong register still shows.
    spu_get_voice_state(3, &v);
    char want[512];
    // The current volume is twice the register value: 0x3FFF is 16383, and 16383 * 2 = 32766.
    std::snprintf(
        want, sizeof want,
        "{\"v\":3,\"active\":1,\"vol_l\":\"0x3FFF\",\"vol_r\":\"0x3FFF\",\"pitch\":\"0x0800\","
        "\"start\":\"0x01000\",\"loop\":\"0x01000\",\"adsr_lo\":\"0x00FF\",\"adsr_hi\":\"0x0000\","
        "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
        "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":32766,\"vol_cur_r\":32766}",
        v.current_addr, v.repeat_addr, v.block_flags, int(v.position), v.pitch_counter, v.env_level,
        int(v.env_phase));
    EXPECT_NE(r.find(want), std::string::npos) << r;
    // a voice never written reads all zero, and it is the last one
    EXPECT_NE(
        r.find(
            ",{\"v\":23,\"active\":0,\"vol_l\":\"0x0000\",\"vol_r\":\"0x0000\",\"pitch\":\"0x0000\","
            "\"start\":\"0x00000\",\"loop\":\"0x00000\",\"adsr_lo\":\"0x0000\",\"adsr_hi\":\"0x0000\","
            "\"cur_addr\":\"0x00000\",\"repeat_addr\":\"0x00000\",\"flags\":\"0x00\",\"sample_idx\":0,"
            "\"phase\":\"0x0000\",\"env\":\"0x0000\",\"env_phase\":0,\"vol_cur_l\":0,\"vol_cur_r\":0}]}\n"),
        std::string::npos)
        << r;
    // The single newline is the one that ends the reply, so the whole list stays on one line for a
    // client that reads by lines.
    EXPECT_EQ(count_of(r, "\n"), 1u);
}

TEST_F(DebugSpu, ram_copies_within_sound_ram_only) {
    std::vector<uint8_t> tail(16);
    for (int i = 0; i < 16; ++i) tail[size_t(i)] = uint8_t(0xA0 + i);
    // Sound RAM is 0x80000 bytes, so these 16 fill it to its last byte.
    put(0x7FFF0, tail);
    put(0x10, {0x01, 0x23, 0x45, 0x67});
    // The first row asks for 64 bytes at 524272, which is 0x7FFF0, and gets the 16 that are left.
    // An address at or past the end, or -1, gives length 0 and is still a good reply. A length of
    // 0 or below becomes 1, a missing one 16, and numbers may come as decimal or hex strings.
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"{\"addr\":524272,\"len\":64}",
         "\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\""},
        {"{\"addr\":524288,\"len\":4}", "\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\""},
        {"{\"addr\":-1,\"len\":4}", "\"addr\":\"0xFFFFFFFF\",\"len\":0,\"hex\":\"\""},
        {"{\"addr\":16,\"len\":4}", "\"addr\":\"0x00010\",\"len\":4,\"hex\":\"01234567\""},
        {"{\"addr\":\"16\",\"len\":\"2\"}", "\"addr\":\"0x00010\",\"len\":2,\"hex\":\"0123\""},
        {"{\"addr\":\"0x10\",\"len\":0}", "\"addr\":\"0x00010\",\"len\":1,\"hex\":\"01\""},
        {"{\"addr\":16,\"len\":-5}", "\"addr\":\"0x00010\",\"len\":1,\"hex\":\"01\""},
        {"{\"addr\":16}", "\"addr\":\"0x00010\",\"len\":16,\"hex\":\"01234567000000000000000000000000\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reply(handle_spu_ram, c.line), std::string("{\"id\":7,\"ok\":true,") + c.want + "}\n");
    }
    const std::string big = reply(handle_spu_ram, "{\"addr\":0,\"len\":9999}");
    EXPECT_EQ(big.rfind("{\"id\":7,\"ok\":true,\"addr\":\"0x00000\",\"len\":4096,\"hex\":\"", 0), 0u);
    // Two hex digits for each of the 4096 bytes make 8192 characters more than the reply with
    // empty hex. Only the size is compared, not the digits.
    EXPECT_EQ(
        big.size(),
        std::string("{\"id\":7,\"ok\":true,\"addr\":\"0x00000\",\"len\":4096,\"hex\":\"\"}\n").size() + 8192);
}

TEST_F(DebugSpu, events_list_key_on_and_key_off_oldest_first) {
    EXPECT_EQ(reply(handle_spu_events, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
    voice_setup(2, 0x2000, 0x1234);
    // voice_setup() writes envelope and volume registers of its own, so these writes must follow
    // it. The four values differ, so two swapped fields in the reply would show.
    w(vreg(2, 0x8), 0xABCD);
    w(vreg(2, 0xA), 0x5678);
    w(vreg(2, 0x0), 0x1111);
    w(vreg(2, 0x2), 0x2222);
    w(kKonLo, 1u << 2);
    w(kKoffLo, 1u << 2);
    const std::string r = reply(handle_spu_events, "{\"count\":2}");
    SpuEvent e[2];
    // Supplies the frame numbers and the key-off address, which the test does not fix. The key-on
    // address is a literal, because it must be the start address that was set.
    ASSERT_EQ(spu_event_get(e, 2), 2u);
    char want[1024];
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"total\":2,\"count\":2,\"events\":["
        "{\"seq\":0,\"frame\":%u,\"kind\":\"KEYON\",\"v\":2,\"pitch\":\"0x1234\",\"addr\":\"0x02000\","
        "\"adsr_lo\":\"0xABCD\",\"adsr_hi\":\"0x5678\",\"vol_l\":\"0x1111\",\"vol_r\":\"0x2222\"},"
        "{\"seq\":1,\"frame\":%u,\"kind\":\"KEYOFF\",\"v\":2,\"pitch\":\"0x1234\",\"addr\":\"0x%05X\","
        "\"adsr_lo\":\"0xABCD\",\"adsr_hi\":\"0x5678\",\"vol_l\":\"0x1111\",\"vol_r\":\"0x2222\"}]}\n",
        e[0].frame, e[1].frame, e[1].value);
    EXPECT_EQ(r, want);
    // count 1 and count 0 both give the newest event only
    for (const char* line : {"{\"count\":1}", "{\"count\":0}", "{\"count\":-3}"}) {
        SCOPED_TRACE(line);
        const std::string one = reply(handle_spu_events, line);
        // total still says 2 while one event is listed; seq 1 is the key-off, the newer of the
        // two.
        EXPECT_EQ(one.rfind("{\"id\":7,\"ok\":true,\"total\":2,\"count\":1,\"events\":[{\"seq\":1,", 0), 0u)
            << one;
    }
}

TEST_F(DebugSpu, events_name_the_loop_jump_of_a_looping_voice) {
    put(0x3000, flat_block(0x0C, 0x03, 1));  // loop end + repeat
    // The default pitch shows as 0x1000 in the reply, which is one block sample for each output
    // sample.
    voice_setup(4, 0x3000);
    w(vreg(4, 0xE), 0x3000 / 8);
    w(kKonLo, 1u << 4);
    // Two passes take 2 * 28 = 56 samples, so 60 runs past the loop end more than once.
    run(60);  // a little over two passes through the 28-sample block
    const std::string r = reply(handle_spu_events, "{}");
    EXPECT_NE(r.find("\"kind\":\"KEYON\",\"v\":4,\"pitch\":\"0x1000\",\"addr\":\"0x03000\""),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"kind\":\"END_LOOP\",\"v\":4,"), std::string::npos) << r;
    // "?" would mean that an event kind has no name in the reply.
    EXPECT_EQ(r.find("\"kind\":\"?\""), std::string::npos) << r;
}

// Writing key-on for a voice that is already on still logs an event, so 5000 writes make 5000
// events. The newest 4096 of them start at seq 5000 - 4096 = 904.
TEST_F(DebugSpu, events_count_is_capped_at_4096) {
    for (int i = 0; i < 5000; ++i) w(kKonLo, 1);
    const std::string r = reply(handle_spu_events, "{\"count\":9999}");
    EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"total\":5000,\"count\":4096,\"events\":[{\"seq\":904,", 0),
              0u);
    EXPECT_EQ(count_of(r, "\"kind\":\"KEYON\""), 4096u);
    EXPECT_EQ(r.substr(r.size() - 3), "]}\n");
}

TEST_F(DebugSpu, events_reset_empties_the_ring_and_ends_with_an_empty_line) {
    w(kKonLo, 1);
    ASSERT_EQ(spu_event_total(), 1u);
    // An id other than the default 7 shows that the reply echoes the request's id and not a fixed
    // one.
    EXPECT_EQ(reply(handle_spu_events_reset, "{}", 12), "{\"id\":12,\"ok\":true}\n\n");
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(reply(handle_spu_events, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
}

TEST_F(DebugSpu, audio_stats_reports_taps_pump_figures_and_host_output) {
    // The samples are left and right pairs, two frames in each array. In loud only the first frame
    // is nonzero and the peak is 300. In quiet both are nonzero, the peak is 7 from the size of
    // -7, and neither counts as audible.
    const int16_t loud[4] = {300, -10, 0, 0};
    const int16_t quiet[4] = {5, 0, 0, -7};
    audio_trace_pcm(0, loud, 2);
    audio_trace_pcm(1, quiet, 2);
    // Only tap 1 gets another rate, so the reply must show 37800 there and 44100 for the other
    // two.
    audio_trace_set_tap_rate(1, 37800);
    audio_trace_event(2, 0, 900);  // pump call with 900 frames queued
    // The two queue lengths, 900 and 300, become the high and low marks. The three events after
    // this one each raise one counter: skips, underruns and mutes. That makes five events in all.
    audio_trace_event(2, 0, 300);
    audio_trace_event(3, 0, 0);
    audio_trace_event(4, 0, 0);
    audio_trace_event(5, 0, 0);
    double fill = 0, target = 0, corr = 0;
    uint64_t under = 0, drops = 0;
    int legacy = 1, rate = 44100;
    // The host output figures depend on the machine's audio state, so the test asks for them and
    // formats them as the reply should, instead of fixing numbers.
    const int active = psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate);
    char out[512];
    std::snprintf(
        out, sizeof out,
        "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
        "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f}",
        active, legacy ? "legacy-push" : "bridge-pull", rate, fill, target, (unsigned long long)under,
        (unsigned long long)drops, corr);
    const std::string want =
        std::string(
            "{\"id\":7,\"ok\":true,\"taps\":["
            "{\"name\":\"spu_out\",\"frames\":2,\"nonzero\":1,\"audible\":1,\"peak\":300,\"rate\":44100},"
            "{\"name\":\"cd_in\",\"frames\":2,\"nonzero\":2,\"audible\":0,\"peak\":7,\"rate\":37800},"
            "{\"name\":\"host\",\"frames\":0,\"nonzero\":0,\"audible\":0,\"peak\":0,\"rate\":44100}],"
            "\"pump_calls\":2,\"pump_skips\":1,\"underruns\":1,\"queue_hiwater\":900,\"queue_lowater\":300,"
            "\"mutes\":1,\"unmutes\":0,\"events_total\":5,") +
        out + ",\"spu_out\":{\"queued\":0,\"drops\":0}}\n";
    EXPECT_EQ(reply(handle_audio_stats, "{}"), want);
    // Puts back the rate that the untouched taps report, so that a later test does not start with
    // 37800.
    audio_trace_set_tap_rate(1, 44100);
}

TEST_F(DebugSpu, audio_wav_needs_a_plain_path_and_always_fails_without_writing) {
    const std::string name = "karvo-debug-spu-test.wav";
    // The name is relative to the working directory. A file left there by an earlier run would
    // make the last check fail.
    std::filesystem::remove(name);
    // The rows follow the order of the checks: a missing path, then a path that is not a plain
    // name, then the dump itself. An empty path counts as not plain, not as missing. Tap, start
    // and count make no difference to the error once the name is accepted.
    struct Case {
        std::string line;
        const char* error;
    } cases[] = {
        {"{}", "missing path"},
        {"{\"path\":\"sub/x.wav\"}", "path must be a plain file name"},
        {"{\"path\":\"..\"}", "path must be a plain file name"},
        {"{\"path\":\"\"}", "path must be a plain file name"},
        {"{\"path\":\"" + name + "\"}", "dump failed (bad tap/path or empty ring)"},
        {"{\"path\":\"" + name + "\",\"tap\":1,\"start\":\"0x10\",\"count\":100}",
         "dump failed (bad tap/path or empty ring)"},
        {"{\"path\":\"" + name + "\",\"tap\":9,\"start\":-1,\"count\":\"5\"}",
         "dump failed (bad tap/path or empty ring)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reply(handle_audio_wav, c.line.c_str(), 3), err(3, c.error));
    }
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(DebugSpu, audio_events_name_every_kind_and_keep_the_newest) {
    EXPECT_EQ(reply(handle_audio_events, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
    const int16_t pcm[2] = {1, 1};
    // The frame number is noted once and then stamped on all the events that follow, hence 42 in
    // each.
    audio_trace_note_frame(42);
    for (uint32_t kind = 0; kind <= 11; ++kind) {
        // One sample frame goes in before each event, so smp runs one ahead of seq. A reply that
        // mixed up the two would not match.
        audio_trace_pcm(0, pcm, 1);
        // The large first values show that a is printed as unsigned: kind 11 gives 0xFFFFFFFB. Its
        // b is 11 * 16 = 176, or 0xB0.
        audio_trace_event(kind, 0xFFFFFFF0u + kind, kind * 16);
    }
    // The index is the event kind. Kinds 0 and 11 lie just outside the named range on either side
    // and must read "?" rather than go past the table.
    const char* const names[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN",  "MUTE",
                                 "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP", "?"};
    std::string want = "{\"id\":7,\"ok\":true,\"total\":12,\"count\":12,\"events\":[";
    for (int k = 0; k <= 11; ++k) {
        char e[160];
        std::snprintf(e, sizeof e,
                      "%s{\"seq\":%d,\"smp\":%d,\"frame\":42,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                      k ? "," : "", k, k + 1, names[k], 0xFFFFFFF0u + unsigned(k), unsigned(k) * 16);
        want += e;
    }
    want += "]}\n";
    EXPECT_EQ(reply(handle_audio_events, "{\"count\":8192}"), want);
    // A count of 0 is raised to 1, so both requests must give the same single event, the newest.
    for (const char* line : {"{\"count\":0}", "{\"count\":1}"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(
            reply(handle_audio_events, line),
            "{\"id\":7,\"ok\":true,\"total\":12,\"count\":1,\"events\":[{\"seq\":11,\"smp\":12,\"frame\":42,"
            "\"kind\":\"?\",\"a\":\"0xFFFFFFFB\",\"b\":\"0xB0\"}]}\n");
    }
}

}  // namespace
