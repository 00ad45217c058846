// CD-ROM controller commands: the controller is driven through its ports on
// a hand-run clock with a generated disc, then each command runs as a handler
// and its reply is compared byte for byte. Records the controller cannot
// produce (clamped counts, foreign kinds, stale slots) are written into its
// rings directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_cdrom.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "reply_json_check.h"
#include "runtime/devices/cdrom_test_support.h"

extern "C" uint32_t g_debug_current_func_addr, g_debug_last_store_pc;

namespace {

std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::string hex_of(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The values of every `"key":N` in order (records of a listing).
std::vector<long long> values_of(const std::string& reply, const std::string& key) {
    std::vector<long long> v;
    const std::string needle = "\"" + key + "\":";
    for (size_t at = reply.find(needle); at != std::string::npos; at = reply.find(needle, at + 1))
        v.push_back(std::stoll(reply.substr(at + needle.size())));
    return v;
}

// The text values of every `"key":"..."` in order.
std::vector<std::string> texts_of(const std::string& reply, const std::string& key) {
    std::vector<std::string> v;
    const std::string needle = "\"" + key + "\":\"";
    for (size_t at = reply.find(needle); at != std::string::npos; at = reply.find(needle, at + 1)) {
        const size_t from = at + needle.size();
        v.push_back(reply.substr(from, reply.find('"', from) - from));
    }
    return v;
}

bool is_json(const std::string& s) {
    return reply_json::is_one_value(s);
}

constexpr const char* kEmpty = "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}";

struct CdromCommands : cdtest::Cd {
    uint64_t saved_frames = s_frame_count;
    uint64_t saved_cycles = psx_cycle_count;
    uint32_t saved_istat = i_stat;
    void SetUp() override {
        cdtest::Cd::SetUp();
        s_frame_count = 0;
        clear_all();
    }
    void TearDown() override {
        cdtest::Cd::TearDown();
        clear_all();
        s_frame_count = saved_frames;
        psx_cycle_count = saved_cycles;
        i_stat = saved_istat;
    }
    static void clear_all() {
        cdrom_debug_clear_trace();
        cdrom_debug_clear_command_history();
        cdrom_debug_clear_sector_history();
    }
    // Mounts a disc and reads sector `lba` with ReadN; the stream keeps running.
    void read_first(uint32_t lba) {
        mount(40);
        setloc_lba(lba);
        cmd(0x06);
        next();  // INT3
        next();  // INT1: sector lba delivered
    }
    // User bytes of a generated Mode 2 Form 1 sector.
    const uint8_t* user(uint32_t lba) const { return fx.sector(lba) + 24; }
    template <class T>
    static T* writable(const T* ring) {
        return const_cast<T*>(ring);
    }
};

TEST_F(CdromCommands, empty_stores_answer_empty_listings_and_clears_empty_them) {
    struct Case {
        DebugCommandHandler dump, clear;
        const char* line;
    };
    const Case cases[] = {
        {handle_cdrom_trace_dump, handle_cdrom_trace_clear, "{\"cmd\":\"cdrom_trace_dump\"}"},
        {handle_cdrom_command_history, handle_cdrom_command_history_clear,
         "{\"cmd\":\"cdrom_command_history\"}"},
        {handle_cdrom_sector_history, handle_cdrom_sector_history_clear,
         "{\"cmd\":\"cdrom_sector_history\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.dump, c.line), kEmpty) << c.line;
    EXPECT_EQ(
        run(handle_cdrom_sector_dump, "{}"),
        "{\"id\":7,\"ok\":true,\"current\":{\"available\":0,\"read_pos\":0,\"size\":0},\"last\":{\"lba\":-1,"
        "\"size\":0,\"frame\":0,\"mode\":\"0x00\",\"have_raw\":0},\"offset\":0,\"len\":0,\"hex\":\"\"}");

    read_first(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NE(run(c.dump, c.line), kEmpty);
        EXPECT_EQ(run(c.clear, "{}", 31), "{\"id\":31,\"ok\":true}");
        EXPECT_EQ(run(c.dump, c.line), kEmpty);
    }
}

TEST_F(CdromCommands, state_of_an_empty_drive) {
    EXPECT_EQ(
        run(handle_cdrom_state, "{\"cmd\":\"cdrom_state\",\"id\":-3}", -3),
        "{\"id\":-3,\"ok\":true,\"seq\":0,\"has_disc\":0,\"index\":0,\"stat\":\"0x10\",\"request\":\"0x00\","
        "\"irq_enable\":\"0x1F\",\"irq_flag\":\"0x00\",\"mode\":\"0x00\",\"param_count\":0,\"response_read\":"
        "0,"
        "\"response_count\":0,\"sector_available\":0,\"sector_read_pos\":0,\"sector_size\":0,\"reading\":0,"
        "\"read_msf\":[0,0,0],\"read_cmd\":\"0x00\",\"read_delay\":0,\"read_hold_cycles\":0,"
        "\"read_hold_events\":0,\"int1_pended\":0,\"int1_lost\":0,\"int1_pending_now\":0,"
        "\"accel_consumer_waits\":0,\"accel_consumer_wait_cycles\":0,\"ring_starved\":0,\"ring_dropped\":0,"
        "\"filter_file\":0,\"filter_channel\":0,\"muted\":0,\"seek_msf\":[0,0,0],\"pending\":{\"cmd\":"
        "\"0x00\",\"active\":0,\"delay\":0,\"phase\":0},\"last_sector\":{\"lba\":-1,\"size\":0,\"frame\":0,"
        "\"mode\":\"0x00\",\"have_raw\":0},\"i_stat\":\"0x00000000\"}");
}

TEST_F(CdromCommands, state_of_a_reading_drive) {
    s_frame_count = 41;
    read_first(4);
    cdrom_read(cdtest::kPort1);  // one response byte read
    i_stat = 0x84;
    const uint64_t traced = cdrom_debug_get_trace(nullptr);
    ASSERT_GT(traced, 0u);
    // Read position 00:02:05 is the next sector; one INT1 period minus the
    // presentation delay is left on the read clock.
    EXPECT_EQ(
        run(handle_cdrom_state, "{}"),
        "{\"id\":7,\"ok\":true,\"seq\":" + std::to_string(traced) +
            ",\"has_disc\":1,\"index\":1,\"stat\":\"0x22\",\"request\":\"0x00\",\"irq_enable\":\"0x1F\","
            "\"irq_flag\":\"0x00\",\"mode\":\"0x00\",\"param_count\":0,\"response_read\":1,"
            "\"response_count\":1,\"sector_available\":1,\"sector_read_pos\":0,\"sector_size\":2048,"
            "\"reading\":1,\"read_msf\":[0,2,5],\"read_cmd\":\"0x06\",\"read_delay\":446584,"
            "\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":0,\"int1_lost\":0,"
            "\"int1_pending_now\":0,\"accel_consumer_waits\":0,\"accel_consumer_wait_cycles\":0,"
            "\"ring_starved\":0,\"ring_dropped\":0,\"filter_file\":0,\"filter_channel\":0,\"muted\":0,"
            "\"seek_msf\":[0,2,4],\"pending\":{\"cmd\":\"0x00\",\"active\":0,\"delay\":0,\"phase\":0},"
            "\"last_sector\":{\"lba\":4,\"size\":2048,\"frame\":41,\"mode\":\"0x00\",\"have_raw\":1},"
            "\"i_stat\":\"0x00000084\"}");
    // Taking the snapshot changed nothing the guest sees.
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), traced);
}

TEST_F(CdromCommands, state_shows_an_outstanding_second_response) {
    mount(40);
    setloc_lba(30);
    cmd(0x15);  // SeekL: INT3 now, INT2 when the seek ends
    next();
    const std::string s = run(handle_cdrom_state, "{}");
    const std::string needle = "\"pending\":{\"cmd\":\"0x15\",\"active\":1,\"delay\":";
    const size_t at = s.find(needle);
    ASSERT_NE(at, std::string::npos) << s;
    const long long delay = std::stoll(s.substr(at + needle.size()));
    EXPECT_GT(delay, 0);
    EXPECT_NE(s.find(",\"phase\":0},"), std::string::npos);
}

TEST_F(CdromCommands, trace_dump_prints_accesses_with_the_registers_after_them) {
    s_frame_count = 5;
    g_debug_current_func_addr = 0x80012340;
    g_debug_last_store_pc = 0x80012358;
    i_stat = 0x4;
    cdrom_write(cdtest::kPort0, 1);
    s_frame_count = 6;
    cdrom_read(cdtest::kPort3);
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    // A write is traced as it arrives, before it takes effect.
    const std::string before_write = "\"index\":0,";
    const std::string regs =
        "\"index\":1,\"stat\":\"0x10\",\"request\":\"0x00\",\"irq_enable\":\"0x1F\",\"irq_flag\":\"0x00\","
        "\"mode\":\"0x00\",\"param\":0,\"resp_read\":0,\"resp_count\":0,\"sector_avail\":0,\"sector_pos\":0,"
        "\"sector_size\":0,\"pending_cmd\":\"0x00\",\"pending\":0,\"pending_delay\":0,\"reading\":0,"
        "\"read_cmd\":\"0x00\",\"read_delay\":0}";
    EXPECT_EQ(
        run(handle_cdrom_trace_dump, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":2,\"oldest\":0,\"entries\":[{\"seq\":0,\"kind\":\"write\",\"addr\":"
        "\"0x1F801800\",\"val\":\"0x00000001\",\"w\":1,\"func\":\"0x80012340\",\"pc\":\"0x80012358\","
        "\"frame\":5,\"i_stat\":\"0x00000004\"," +
            before_write + regs.substr(std::strlen("\"index\":1,")) +
            ",{\"seq\":1,\"kind\":\"read\",\"addr\":\"0x1F801803\",\"val\":\"0x000000E0\",\"w\":1,\"func\":"
            "\"0x80012340\",\"pc\":\"0x80012358\",\"frame\":6,\"i_stat\":\"0x00000004\"," +
            regs + "],\"emitted\":2}");
}

TEST_F(CdromCommands, trace_dump_picks_the_newest_window_then_filters_by_frame) {
    for (int i = 0; i < 10; ++i) {
        s_frame_count = 10 + i;
        cdrom_read(cdtest::kPort0);
    }
    struct Case {
        const char* line;
        std::vector<long long> seqs;
    };
    const Case cases[] = {
        {"{}", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"{\"count\":3}", {7, 8, 9}},
        {"{\"count\":\"3\"}", {7, 8, 9}},
        {"{\"count\":0}", {9}},
        {"{\"count\":-4}", {9}},
        {"{\"count\":100000}", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"{\"count\":5,\"frame_hi\":16}", {5, 6}},  // the window is not widened to find more
        {"{\"frame_lo\":12,\"frame_hi\":13}", {2, 3}},
        {"{\"frame_lo\":18}", {8, 9}},
        {"{\"frame_lo\":100,\"frame_hi\":99}", {}},
        {"{\"frame_lo\":-7,\"frame_hi\":-1}", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string s = run(handle_cdrom_trace_dump, c.line);
        EXPECT_EQ(s.rfind("{\"id\":7,\"ok\":true,\"total\":10,\"oldest\":0,\"entries\":[", 0), 0u) << s;
        EXPECT_EQ(values_of(s, "seq"), c.seqs);
        EXPECT_EQ(values_of(s, "emitted"), std::vector<long long>{(long long)c.seqs.size()});
        EXPECT_TRUE(is_json(s));
    }
    // A slot that no longer holds its record is skipped.
    const CdromTraceRecord* ring = nullptr;
    cdrom_debug_get_trace(&ring);
    writable(ring)[8].seq = 65536 + 8;
    EXPECT_EQ(values_of(run(handle_cdrom_trace_dump, "{\"count\":3}"), "seq"),
              (std::vector<long long>{7, 9}));
}

TEST_F(CdromCommands, trace_kinds_print_by_name) {
    const char codes[] = "ACDFINOPRSWXadfsMQw?";
    for (size_t i = 0; i < sizeof codes - 1; ++i) cdrom_read(cdtest::kPort0);
    const CdromTraceRecord* ring = nullptr;
    cdrom_debug_get_trace(&ring);
    for (size_t i = 0; i < sizeof codes - 1; ++i) writable(ring)[i].type = uint8_t(codes[i]);
    const std::vector<std::string> names = {
        "xa_audio",   "cmd",         "dma",     "fire_irq", "set_irq",        "init",    "overwrite",
        "int1_lost",  "read",        "sector",  "write",    "xa_unsupported", "xa_skip", "cdda_sector",
        "irq_masked", "sector_skip", "unknown", "unknown",  "unknown",        "unknown"};
    EXPECT_EQ(texts_of(run(handle_cdrom_trace_dump, "{}"), "kind"), names);
}

TEST_F(CdromCommands, trace_dump_after_the_ring_wrapped) {
    const uint64_t n = 65536 + 70;
    for (uint64_t i = 0; i < n; ++i) cdrom_read(cdtest::kPort0);
    const std::string all = run(handle_cdrom_trace_dump, "{\"count\":65536}");
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":65606,\"oldest\":70,\"entries\":[{\"seq\":70,";
    EXPECT_EQ(all.compare(0, head.size(), head), 0) << all.substr(0, 200);
    const std::string tail = ",\"emitted\":65536}";
    EXPECT_EQ(all.compare(all.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_TRUE(is_json(all));
    const std::string one = run(handle_cdrom_trace_dump, "{\"count\":1}");
    EXPECT_EQ(values_of(one, "seq"), std::vector<long long>{65605});
}

TEST_F(CdromCommands, command_history_lists_newest_first_with_queued_commands) {
    s_frame_count = 3;
    cmd(0x19, {0x20});  // Test: version
    until_irq();
    cmd(0x01);  // Getstat while the Test response waits: queued
    ack();
    const std::string s = run(handle_cdrom_command_history, "{}");
    EXPECT_TRUE(is_json(s)) << s;
    EXPECT_EQ(values_of(s, "seq"), (std::vector<long long>{2, 1, 0}));
    EXPECT_EQ(texts_of(s, "kind"), (std::vector<std::string>{"exec", "queued", "exec"}));
    EXPECT_EQ(texts_of(s, "cmd"), (std::vector<std::string>{"0x01", "0x01", "0x19"}));
    EXPECT_NE(s.find("\"param_count\":1,\"params\":[\"0x20\"],"), std::string::npos);
    EXPECT_EQ(values_of(s, "emitted"), std::vector<long long>{3});
    EXPECT_EQ(values_of(run(handle_cdrom_command_history, "{\"count\":1}"), "seq"),
              std::vector<long long>{2});
}

TEST_F(CdromCommands, command_history_record_prints_every_field) {
    mount(40);
    s_frame_count = 9;
    setloc_lba(4);
    const CdromCommandRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&ring), 1u);
    const std::string cycle = std::to_string(ring[0].cycle);
    EXPECT_EQ(
        run(handle_cdrom_command_history, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":1,\"oldest\":0,\"entries\":[{\"seq\":0,\"cycle\":" + cycle +
            ",\"frame\":9,\"kind\":\"exec\",\"cmd\":\"0x02\",\"param_count\":3,\"params\":[\"0x00\",\"0x02\","
            "\"0x04\"],\"stat\":\"0x02\",\"request\":\"0x00\",\"irq_enable\":\"0x1F\",\"irq_flag\":\"0x03\","
            "\"mode\":\"0x00\",\"seek_msf\":[0,2,4],\"read_msf\":[0,0,0],\"read_cmd\":\"0x00\",\"reading\":0,"
            "\"pending_cmd\":\"0x00\",\"pending\":0,\"queued_cmd\":\"0x00\",\"queued\":0,\"func\":"
            "\"0x00000000\",\"pc\":\"0x00000000\",\"i_stat\":\"0x00000000\",\"response\":[\"0x02\"]}],"
            "\"emitted\":1}");
}

TEST_F(CdromCommands, command_history_prints_at_most_16_parameter_and_response_bytes) {
    cmd(0x01);
    ack();
    const CdromCommandRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&ring), 1u);
    CdromCommandRecord& r = writable(ring)[0];
    r.param_count = 20;
    r.response_count = 200;
    r.kind = 'Z';
    std::string params, response;
    for (int i = 0; i < 16; ++i) {
        r.params[i] = uint8_t(i);
        r.response[i] = uint8_t(0xF0 + i);
        char b[16];
        std::snprintf(b, sizeof b, "%s\"0x%02X\"", i ? "," : "", i);
        params += b;
        std::snprintf(b, sizeof b, "%s\"0x%02X\"", i ? "," : "", 0xF0 + i);
        response += b;
    }
    const std::string s = run(handle_cdrom_command_history, "{}");
    EXPECT_TRUE(is_json(s)) << s;
    EXPECT_NE(s.find("\"kind\":\"unknown\",\"cmd\":\"0x01\",\"param_count\":20,\"params\":[" + params + "],"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"response\":[" + response + "]}]"), std::string::npos) << s;
}

TEST_F(CdromCommands, command_history_walks_back_until_count_records_match) {
    for (int f = 1; f <= 6; ++f) {
        s_frame_count = f;
        cmd(0x01);
        next();
    }
    struct Case {
        const char* line;
        std::vector<long long> seqs;
    };
    const Case cases[] = {
        {"{\"count\":2,\"frame_hi\":3}", {2, 1}},
        {"{\"frame_lo\":2,\"frame_hi\":4}", {3, 2, 1}},
        {"{\"count\":2,\"frame_lo\":5}", {5, 4}},
        {"{\"frame_lo\":7}", {}},
        {"{\"count\":0}", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string s = run(handle_cdrom_command_history, c.line);
        EXPECT_EQ(s.rfind("{\"id\":7,\"ok\":true,\"total\":6,\"oldest\":0,\"entries\":[", 0), 0u) << s;
        EXPECT_EQ(values_of(s, "seq"), c.seqs);
    }
}

TEST_F(CdromCommands, sector_history_filters_by_lba_as_hex_text) {
    mount(40);
    setloc_lba(4);
    cmd(0x06);
    next();
    for (uint32_t lba = 4; lba <= 17; ++lba) {
        s_frame_count = 100 + lba;
        next();
    }
    cmd(0x09);  // Pause
    struct Case {
        const char* line;
        std::vector<long long> lbas;
    };
    const Case cases[] = {
        {"{}", {17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4}},
        {"{\"count\":2}", {17, 16}},
        {"{\"lba\":\"10\"}", {16}},  // quoted text is hexadecimal
        {"{\"lba\":10}", {10}},      // a bare number is decimal
        {"{\"lba\":\"0x0B\"}", {11}},
        {"{\"lba\":\"0X0c\"}", {12}},
        {"{\"lba\":\"7FFFFFFF\"}", {}},
        {"{\"lba\":\"80000000\"}", {17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4}},
        {"{\"lba\":-1,\"count\":3}", {17, 16, 15}},
        {"{\"lba\":\"4\",\"count\":9}", {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string s = run(handle_cdrom_sector_history, c.line);
        EXPECT_EQ(s.rfind("{\"id\":7,\"ok\":true,\"total\":14,\"oldest\":0,\"entries\":[", 0), 0u) << s;
        EXPECT_EQ(values_of(s, "lba"), c.lbas);
        EXPECT_TRUE(is_json(s));
    }
    EXPECT_EQ(
        run(handle_cdrom_sector_history, "{\"lba\":\"b\"}"),
        "{\"id\":7,\"ok\":true,\"total\":14,\"oldest\":0,\"entries\":[{\"seq\":7,\"lba\":11,\"size\":2048,"
        "\"frame\":111,\"mode\":\"0x00\",\"have_raw\":1,\"raw_mode\":\"0x02\",\"xa_file\":0,\"xa_channel\":0,"
        "\"xa_submode\":\"0x08\",\"xa_coding\":\"0x00\",\"data_delivered\":1,\"xa_audio_delivered\":0,"
        "\"skip_reason\":0,\"bytes_len\":128,\"hex\":\"" +
            hex_of(user(11), 128) + "\"}],\"emitted\":1}");
}

TEST_F(CdromCommands, sector_history_keeps_at_most_128_bytes_of_a_record) {
    read_first(4);
    const CdromSectorRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_sector_history(&ring), 1u);
    CdromSectorRecord& r = writable(ring)[0];
    r.preview_len = 3;
    std::string s = run(handle_cdrom_sector_history, "{}");
    EXPECT_NE(s.find("\"bytes_len\":3,\"hex\":\"" + hex_of(user(4), 3) + "\"}"), std::string::npos) << s;
    r.preview_len = 60000;
    s = run(handle_cdrom_sector_history, "{}");
    EXPECT_NE(s.find("\"bytes_len\":128,\"hex\":\"" + hex_of(user(4), 128) + "\"}"), std::string::npos) << s;
}

TEST_F(CdromCommands, sector_dump_copies_inside_the_last_sector) {
    s_frame_count = 12;
    read_first(4);
    const std::string head =
        "{\"id\":7,\"ok\":true,\"current\":{\"available\":1,\"read_pos\":0,\"size\":2048},\"last\":{\"lba\":"
        "4,"
        "\"size\":2048,\"frame\":12,\"mode\":\"0x00\",\"have_raw\":1},";
    struct Case {
        const char* line;
        int offset, len;
    };
    const Case cases[] = {
        {"{}", 0, 128},
        {"{\"offset\":2000}", 2000, 48},
        {"{\"offset\":2000,\"len\":128}", 2000, 48},
        {"{\"offset\":5000}", 5000, 0},
        {"{\"offset\":2048}", 2048, 0},
        {"{\"offset\":2047,\"len\":9}", 2047, 1},
        {"{\"offset\":-3,\"len\":4}", 0, 4},
        {"{\"len\":0}", 0, 1},
        {"{\"len\":-9}", 0, 1},
        {"{\"len\":5000}", 0, 2048},
        {"{\"offset\":\"16\",\"len\":\"0x10\"}", 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string want = head + "\"offset\":" + std::to_string(c.offset) +
                                 ",\"len\":" + std::to_string(c.len) + ",\"hex\":\"" +
                                 hex_of(user(4) + (c.len ? c.offset : 0), size_t(c.len)) + "\"}";
        EXPECT_EQ(run(handle_cdrom_sector_dump, c.line), want);
    }
}

TEST_F(CdromCommands, replies_leave_the_controller_as_it_was) {
    read_first(4);
    uint8_t before[CDROM_SNAPSHOT_BYTES], after[CDROM_SNAPSHOT_BYTES];
    ASSERT_TRUE(cdrom_snapshot_write(before));
    const uint64_t traced = cdrom_debug_get_trace(nullptr);
    for (DebugCommandHandler h : {handle_cdrom_state, handle_cdrom_trace_dump, handle_cdrom_command_history,
                                  handle_cdrom_sector_history, handle_cdrom_sector_dump})
        EXPECT_TRUE(is_json(run(h, "{\"count\":8192,\"len\":2340}")));
    ASSERT_TRUE(cdrom_snapshot_write(after));
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), traced);
}

}  // namespace
