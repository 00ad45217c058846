// MDEC and movie commands: the decoder is driven through its ports, its event
// ring (which nothing in the machine writes) is filled by the tests, and each
// command runs as a handler with its reply compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/debug_hooks.h"
#include "debug/debug_mdec.h"
#include "debug/debug_request.h"
#include "host/host_settings.h"
#include "host/movie_skip.h"
#include "reply_json_check.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "tests/runtime/devices/mdec_test_util.h"

namespace {

// Each test puts the decoder, the event ring or a few globals into a known state, runs a command
// handler on a JSON line, and checks the text left in the shared reply buffer. Replies are built
// from fixed strings plus event_text, which recomputes the fields that event stored, so a record
// can be predicted from its sequence number alone. The fixture saves the globals when it is
// constructed, re-initialises the decoder on both sides of each test, and restores the globals
// afterwards. One trailing newline is removed from each reply before it is compared.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Collects the number after each occurrence of the key, in reply order. The needle includes both
// quotes and the colon, so "seq" does not also match "seq_lo". std::stoll stops at the first
// non-digit and throws if no number follows, so keys whose values are quoted belong to texts_of.
std::vector<long long> values_of(const std::string& reply, const std::string& key) {
    std::vector<long long> v;
    const std::string needle = "\"" + key + "\":";
    for (size_t at = reply.find(needle); at != std::string::npos; at = reply.find(needle, at + 1))
        v.push_back(std::stoll(reply.substr(at + needle.size())));
    return v;
}

// Returns the raw text up to the next quote without undoing escapes, so it suits plain values such
// as event kind names, not paths that may contain \".
std::vector<std::string> texts_of(const std::string& reply, const std::string& key) {
    std::vector<std::string> v;
    const std::string needle = "\"" + key + "\":\"";
    for (size_t at = reply.find(needle); at != std::string::npos; at = reply.find(needle, at + 1)) {
        const size_t from = at + needle.size();
        v.push_back(reply.substr(from, reply.find('"', from) - from));
    }
    return v;
}

// Event n as the tests store it: every field derived from n.
MdecEventEntry event(uint32_t n) {
    MdecEventEntry e{};
    e.frame = 1000 + n;
    // Kinds cycle through 1 to 11, so event 10 has kind 11 and event 11 is back at kind 1. Zero is
    // not produced, which lets event_text index its name table with kind - 1.
    e.kind = 1 + n % 11;
    e.value = 0xA0000000u + n;
    e.command = 0x30000000u + n;
    e.input_count = n + 1;
    e.expected_halfwords = n + 2;
    e.output_size = n + 3;
    e.output_pos = n + 4;
    e.macroblocks = n + 5;
    e.blocks = n + 6;
    e.stop_reason = n % 8;
    e.underruns = n + 7;
    return e;
}

// Predicts the JSON record of event n. The number n serves both as the printed sequence number and
// as the seed of the fields, so the two agree only when the ring was empty before fill stored
// event 0.
std::string event_text(uint64_t n) {
    static const char* const kinds[] = {"reset",       "ctrl_write",     "cmd_begin",     "cmd_done",
                                        "decode_done", "dma_in_start",   "dma_in_end",    "dma_out_start",
                                        "dma_out_end", "output_drained", "read_underflow"};
    const MdecEventEntry e = event(uint32_t(n));
    char b[512];
    std::snprintf(b, sizeof b,
                  "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                  "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                  "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                  (unsigned long long)n, e.frame, kinds[e.kind - 1], e.value, e.command, e.input_count,
                  e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason,
                  e.underruns);
    return b;
}

struct MdecCommands : ::testing::Test {
    // These initialisers run when the fixture is constructed, before SetUp changes anything. The
    // path is kept as a pointer, not as a copy of its text.
    int32_t saved_skip = g_auto_skip_fmv, saved_hold = g_fmv_skip_no_xa_hold;
    uint32_t saved_table = g_fmv_skip_total_table, saved_movie = g_fmv_skip_movie_id;
    const char* saved_path = g_active_config_path;
    uint64_t saved_delivered = g_cdrom_deliver_count;
    uint16_t saved_pad = sio_get_pad_buttons();
    uint64_t saved_cycles = psx_cycle_count;

    void SetUp() override {
        psx_cycle_count = 10'000'000;
        // Leaves the decoder idle and the event ring empty, which the tests expecting a total of
        // 0, or events numbered from 0, rely on.
        mdec_init();
    }
    void TearDown() override {
        mdec_init();
        g_auto_skip_fmv = saved_skip;
        g_fmv_skip_no_xa_hold = saved_hold;
        g_fmv_skip_total_table = saved_table;
        g_fmv_skip_movie_id = saved_movie;
        g_active_config_path = saved_path;
        g_cdrom_deliver_count = saved_delivered;
        sio_set_pad_state(saved_pad);
        psx_cycle_count = saved_cycles;
    }
    // Stores events 0 to events - 1 in order. A failed ASSERT leaves only this helper; the calling
    // test carries on and then fails on its own counts.
    static void fill(uint32_t events) {
        for (uint32_t n = 0; n < events; ++n) {
            const MdecEventEntry e = event(n);
            ASSERT_TRUE(mdec_debug_put_event_for_tests(&e));
        }
    }
};

TEST_F(MdecCommands, state_after_one_macroblock_by_dma) {
    using namespace mdec_test;
    mdec_write(kStatus, 0x60000000u);  // DMA in and out enabled
    upload_scale(kStandardScale);
    std::vector<uint16_t> h;
    // Six blocks of two halfwords, a first coefficient word and the 0xFE00 end marker, form one
    // colour macroblock. That gives the 12 halfwords shown as decode_input_pos and
    // decode_input_end.
    for (int i = 0; i < 6; ++i) h.insert(h.end(), {0x0010, 0xFE00});
    std::vector<uint32_t> words;
    // The earlier halfword goes into the low half, so each pair becomes 0xFE000010 and the 12
    // halfwords become 6 words.
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | uint32_t(h[i + 1]) << 16);
    send(decode_command(3, uint32_t(words.size())));
    // The start and end hooks bracket the transfer, yet the reply still expects trace_total 0:
    // they add nothing to the event ring.
    mdec_debug_dma_in_start(0x80100000u);
    ASSERT_EQ(mdec_dma_write_words(words.data(), uint32_t(words.size())), words.size());
    mdec_debug_dma_in_end(0x80100000u, uint32_t(words.size()));
    uint32_t out[10];
    ASSERT_EQ(mdec_dma_read_words(out, 10), 10u);
    // The status port is read before the handler runs, because last_status must repeat the word
    // that this read returned.
    const uint32_t status_word = status();
    char last[16];
    std::snprintf(last, sizeof last, "0x%08X", status_word);
    // 15-bit colour: 16 x 16 pixels of 2 bytes, 40 of them read.
    EXPECT_EQ(
        run(handle_mdec_state, "{\"cmd\":\"mdec_state\",\"id\":5}", 5),
        std::string("{\"id\":5,\"ok\":true,\"command\":\"0x38000006\",\"expected_halfwords\":0,"
                    "\"input_count\":0,\"output_size\":512,\"output_pos\":40,\"output_depth\":3,"
                    "\"output_signed\":0,\"output_bit15\":0,\"busy\":0,\"input_full\":0,\"enable_dma_in\":1,"
                    "\"enable_dma_out\":1,\"last_status\":\"") +
            last +
            "\",\"decode_macroblocks\":1,\"decode_blocks\":6,\"decode_stop_reason\":1,"
            "\"decode_input_pos\":12,\"decode_input_end\":12,\"dma_in_words\":6,\"dma_out_words\":10,"
            "\"dma_read_underflows\":0,\"trace_total\":0}");
}

TEST_F(MdecCommands, trace_of_an_empty_ring) {
    const char* const want =
        "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":"
        "0}";
    // With no events, a count of 0 and an upper bound of 0x100 give the same reply as no
    // arguments: both bounds come out as 0.
    for (const char* line : {"{}", "{\"count\":0}", "{\"seq_hi\":\"0x100\"}"}) {
        EXPECT_EQ(run(handle_mdec_trace, line), want) << line;
    }
    // Only the upper bound is lowered to the total.
    EXPECT_EQ(run(handle_mdec_trace, "{\"seq_lo\":5,\"seq_hi\":9}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":5,\"seq_hi\":0,\"entries\":[],"
              "\"emitted\":0}");
}

TEST_F(MdecCommands, trace_lists_events_oldest_first_with_every_field) {
    fill(3);
    EXPECT_EQ(run(handle_mdec_trace, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":3,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":3,\"entries\":[" +
                  event_text(0) + "," + event_text(1) + "," + event_text(2) + "],\"emitted\":3}");
}

TEST_F(MdecCommands, trace_bounds_are_raised_to_the_oldest_and_lowered_to_the_total) {
    // The ring keeps the newest 4,096 events, so after 10,000 the oldest one left is 10000 - 4096
    // = 5904.
    fill(10000);
    struct Case {
        const char* line;
        unsigned long long lo, hi;
        unsigned emitted;
    };
    // Without seq_lo the window starts 256 before the total, at 9744, even when seq_hi is far
    // lower. A count below 1 is treated as 1, and 5,000 yields the 4,096 events that are held.
    // Both 0x2700 and octal 023400 are 9984, so an upper bound of 9990 leaves six events. Bounds
    // that meet or cross are printed as they are, with an empty list.
    const Case cases[] = {
        {"{}", 9744, 10000, 256},
        {"{\"seq_lo\":0}", 5904, 10000, 256},
        {"{\"seq_lo\":0,\"count\":5000}", 5904, 10000, 4096},
        {"{\"seq_lo\":9990,\"seq_hi\":20000}", 9990, 10000, 10},
        {"{\"seq_lo\":\"0x2700\",\"seq_hi\":\"9990\"}", 9984, 9990, 6},  // quoted text is base-prefixed
        {"{\"seq_lo\":\"023400\",\"seq_hi\":9990}", 9984, 9990, 6},      // leading 0: octal
        {"{\"seq_lo\":7000,\"count\":3}", 7000, 10000, 3},
        {"{\"seq_lo\":7000,\"count\":0}", 7000, 10000, 1},
        {"{\"seq_lo\":7000,\"count\":-2}", 7000, 10000, 1},
        {"{\"seq_lo\":8000,\"seq_hi\":8000}", 8000, 8000, 0},
        {"{\"seq_lo\":8001,\"seq_hi\":8000}", 8001, 8000, 0},
        {"{\"seq_hi\":100}", 9744, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string s = run(handle_mdec_trace, c.line);
        EXPECT_TRUE(reply_json::is_one_value(s));
        char head[160];
        std::snprintf(head, sizeof head,
                      "{\"id\":7,\"ok\":true,\"total\":10000,\"oldest\":5904,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                      "\"entries\":[",
                      c.lo, c.hi);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(s.rfind(head, 0), 0u) << s.substr(0, 200);
        const std::vector<long long> seqs = values_of(s, "seq");
        ASSERT_EQ(seqs.size(), c.emitted);
        for (unsigned k = 0; k < c.emitted; ++k) EXPECT_EQ(seqs[k], (long long)(c.lo + k));
        // The sequence numbers were checked one by one above. Here the first and last records are
        // compared in full, and the last must be followed directly by the end of the list and the
        // emitted count.
        if (c.emitted) {
            EXPECT_NE(s.find(event_text(c.lo)), std::string::npos);
            EXPECT_NE(
                s.find(event_text(c.lo + c.emitted - 1) + "],\"emitted\":" + std::to_string(c.emitted) + "}"),
                std::string::npos);
        } else {
            EXPECT_EQ(s, std::string(head) + "],\"emitted\":0}");
        }
    }
}

TEST_F(MdecCommands, event_kinds_print_by_name) {
    // Covers the named range 1 to 11, its neighbours 0 and 12, and the largest 32-bit value, which
    // must print as unknown instead of indexing past the names.
    const uint32_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFFFFFFFu};
    for (uint32_t k : kinds) {
        MdecEventEntry e{};
        e.kind = k;
        ASSERT_TRUE(mdec_debug_put_event_for_tests(&e));
    }
    EXPECT_EQ(
        texts_of(run(handle_mdec_trace, "{}"), "kind"),
        (std::vector<std::string>{"unknown", "reset", "ctrl_write", "cmd_begin", "cmd_done", "decode_done",
                                  "dma_in_start", "dma_in_end", "dma_out_start", "dma_out_end",
                                  "output_drained", "read_underflow", "unknown", "unknown"}));
}

TEST_F(MdecCommands, trace_clear_empties_the_ring) {
    // 300 exceeds the default page of 256 but stays within the ring, so trace_total must report
    // the stored total and not a page size.
    fill(300);
    EXPECT_EQ(values_of(run(handle_mdec_state, "{}"), "trace_total"), std::vector<long long>{300});
    EXPECT_EQ(run(handle_mdec_trace_clear, "{}", 44), "{\"id\":44,\"ok\":true}");
    EXPECT_EQ(values_of(run(handle_mdec_state, "{}"), "trace_total"), std::vector<long long>{0});
    EXPECT_EQ(run(handle_mdec_trace, "{\"seq_lo\":0}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
              "\"emitted\":0}");
}

TEST_F(MdecCommands, fmv_state_gathers_the_skip_settings_and_device_figures) {
    using namespace mdec_test;
    upload_scale(kStandardScale);
    std::vector<uint16_t> h;
    for (int i = 0; i < 6; ++i) h.insert(h.end(), {0x0020, 0xFE00});
    decode(2, h);  // one 24-bit macroblock
    // Reads through the data port are counted too: these three words appear in the reply as
    // mdec_dma_out_words.
    for (int i = 0; i < 3; ++i) mdec_read(kData);
    g_auto_skip_fmv = 1;
    g_fmv_skip_no_xa_hold = 12;
    g_fmv_skip_total_table = 0x8001F000u;
    g_fmv_skip_movie_id = 0x8001F0A4u;
    // This value does not fit in 32 bits, so a counter cut to 32 bits anywhere on its way to the
    // reply would show.
    g_cdrom_deliver_count = 123456789012ull;
    sio_set_pad_state(0xFFBF);
    struct Case {
        const char* path;
        const char* shown;
    };
    const Case cases[] = {
        {nullptr, "(null)"},
        {"/games/one/game.toml", "/games/one/game.toml"},
        {"/g/\"q\"\\\t.toml", "/g/\\\"q\\\"\\\\\\u0009.toml"},
    };
    for (const Case& c : cases) {
        // The decode, XA and data-ready figures are read back through their getters while the
        // expected text is built, so the comparison does not depend on what earlier tests left in
        // them.
        SCOPED_TRACE(c.shown);
        g_active_config_path = c.path;
        const std::string s = run(handle_fmv_state, "{}");
        EXPECT_TRUE(reply_json::is_one_value(s)) << s;
        EXPECT_EQ(
            s,
            std::string("{\"id\":7,\"ok\":true,\"config_path\":\"") + c.shown +
                "\",\"auto_skip_fmv\":1,\"fmv_skip_no_xa_hold\":12,\"fmv_skip_total_table\":\"0x8001F000\","
                "\"fmv_skip_movie_id\":\"0x8001F0A4\",\"mdec_decode_count\":" +
                std::to_string(mdec_get_decode_count()) +
                ",\"mdec_decode_macroblocks\":1,\"mdec_dma_out_words\":3,\"xa_stream_active\":" +
                std::to_string(cdrom_xa_stream_active()) +
                ",\"cd_dataready_fires\":" + std::to_string(cdrom_get_dataready_fires()) +
                ",\"cd_irq_delivered\":123456789012,\"pad1\":\"0xFFBF\"}");
    }
}

TEST_F(MdecCommands, a_long_configuration_path_is_cut_whole_and_escaped) {
    std::string path(3000, 'a');
    // The quote sits at index 1022, exactly where its two-byte escape would need 1022 + 2 + 1 =
    // 1025 bytes. It must be dropped whole, since a lone backslash would escape the closing quote
    // and break the JSON.
    path[1022] = '"';
    g_active_config_path = path.c_str();
    const std::string s = run(handle_fmv_state, "{}");
    // 1,022 plain bytes fit the 1,024-byte buffer with the NUL; the escaped quote does not.
    EXPECT_EQ(
        s.rfind("{\"id\":7,\"ok\":true,\"config_path\":\"" + std::string(1022, 'a') + "\",\"auto_skip_fmv\":",
                0),
        0u);
}

}  // namespace
