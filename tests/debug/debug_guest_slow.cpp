// The real karvo program on the dbgdev guest disc, whose program drives the
// CD-ROM, SPU and MDEC by hand: the debug server's device views, asked over
// the loopback port, show what it did (the sector's bytes, the DMA 3
// record, the looping voice and its key-on, the decoded macroblock).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/program_copy.h"
#include "support/test_paths.h"
#include "tests/debug/program_fixture.h"
#include "tests/debug/reply_json_check.h"

namespace fs = std::filesystem;

namespace {

// One request on its own connection; the reply must be one whole JSON line.
std::string ask(int port, const std::string& request) {
    const std::string reply = karvo_test::send_request(port, request + "\n");
    EXPECT_FALSE(reply.empty()) << request;
    EXPECT_EQ(reply.back(), '\n') << request;
    EXPECT_TRUE(reply_json::Reader(reply).whole()) << request << "\n" << reply;
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << request << "\n" << reply;
    return reply;
}

// The raw value of `key` in a flat object's text (quotes kept off strings),
// or "<none>".
std::string field(const std::string& obj, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = obj.find(tag);
    if (at == std::string::npos) return "<none>";
    size_t b = at + tag.size();
    if (b < obj.size() && obj[b] == '"') {
        const size_t e = obj.find('"', b + 1);
        return obj.substr(b + 1, e - b - 1);
    }
    size_t e = b;
    while (e < obj.size() && obj[e] != ',' && obj[e] != '}' && obj[e] != ']') e++;
    return obj.substr(b, e - b);
}

// The flat objects of the array under `key`.
std::vector<std::string> objects(const std::string& reply, const std::string& key) {
    std::vector<std::string> out;
    size_t at = reply.find("\"" + key + "\":[");
    if (at == std::string::npos) return out;
    const size_t end = reply.find(']', at);
    for (at = reply.find('{', at); at != std::string::npos && at < end; at = reply.find('{', at + 1)) {
        const size_t close = reply.find('}', at);
        out.push_back(reply.substr(at, close - at + 1));
    }
    return out;
}

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

}  // namespace

TEST(DebugGuestSlow, device_views_show_what_the_guest_did_by_hand) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const fs::path cue = karvo_test::guest_dir() / "dbgdev.cue";
    ASSERT_TRUE(fs::exists(cue));
    std::ifstream in(karvo_test::source_dir() / "tests" / "guest" / "dbgdev" / "GUEST.TXT", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(file.size(), 2048u);

    karvo_test::TempDir dir;
    karvo_test::DebugProgram karvo;
    ASSERT_TRUE(karvo.start(
        dir.path(),
        {"--headless", "--no-launcher", "--memcard-dir", dir.path().string(), "--disc", cue.string()},
        "tty: dbgdev: idle"));
    const int port = karvo.port();

    // Where the program found the file and put its first sector.
    int lba = -1;
    unsigned dest = 0;
    const std::string& log = karvo.log();
    const size_t cd_line = log.find("tty: dbgdev: cd lba ");
    ASSERT_NE(cd_line, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + cd_line, "tty: dbgdev: cd lba %d dest %X read", &lba, &dest), 2)
        << log;
    ASSERT_NE(log.find("tty: dbgdev: spu voice 1 pitch 0200 addr 02000 keyed"), std::string::npos) << log;
    ASSERT_NE(log.find("tty: dbgdev: mdec macroblock decoded"), std::string::npos) << log;
    char dest_text[16];
    std::snprintf(dest_text, sizeof dest_text, "0x%08X", dest);

    // The last sector delivered is the file's first, whole and in pieces;
    // a window past the sector's end stops at it.
    struct Dump {
        int offset, len;
        size_t bytes;
    };
    for (const Dump& d : {Dump{0, 2048, 2048}, Dump{0, 16, 16}, Dump{2000, 100, 48}, Dump{1024, 512, 512}}) {
        SCOPED_TRACE(d.offset);
        const std::string r =
            ask(port, "{\"cmd\":\"cdrom_sector_dump\",\"id\":1,\"offset\":" + std::to_string(d.offset) +
                          ",\"len\":" + std::to_string(d.len) + "}");
        const size_t last = r.find("\"last\":{");
        ASSERT_NE(last, std::string::npos) << r;
        const std::string info = r.substr(last, r.find('}', last) - last + 1);
        EXPECT_EQ(field(info, "lba"), std::to_string(lba)) << r;
        EXPECT_EQ(field(info, "size"), "2048") << r;
        EXPECT_EQ(field(r, "offset"), std::to_string(d.offset)) << r;
        EXPECT_EQ(field(r, "len"), std::to_string(d.bytes)) << r;
        EXPECT_EQ(lower(field(r, "hex")), hex(file.substr(size_t(d.offset), d.bytes))) << r;
    }

    // DMA 3's record of that sector: its LBA, the program's buffer, 2,048
    // bytes, once.
    {
        const std::string r =
            ask(port, "{\"cmd\":\"cd_read_log\",\"id\":2,\"lba_lo\":" + std::to_string(lba) +
                          ",\"lba_hi\":" + std::to_string(lba) + "}");
        const std::vector<std::string> entries = objects(r, "entries");
        ASSERT_EQ(entries.size(), 1u) << r;
        EXPECT_EQ(field(entries[0], "lba"), std::to_string(lba)) << r;
        EXPECT_EQ(field(entries[0], "dest"), dest_text) << r;
        EXPECT_EQ(field(entries[0], "size"), "2048") << r;
        // Unfiltered, it is the newest record.
        const std::vector<std::string> all =
            objects(ask(port, "{\"cmd\":\"cd_read_log\",\"id\":3}"), "entries");
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), entries[0]);
    }

    // Voice 1 plays on over its loop.
    {
        const std::string r = ask(port, "{\"cmd\":\"spu_voices\",\"id\":4}");
        const std::vector<std::string> voices = objects(r, "voices");
        ASSERT_EQ(voices.size(), 24u) << r;
        const std::string& v = voices[1];
        EXPECT_EQ(field(v, "v"), "1");
        EXPECT_EQ(field(v, "active"), "1") << v;
        EXPECT_EQ(field(v, "pitch"), "0x0200") << v;
        EXPECT_EQ(field(v, "start"), "0x02000") << v;
        EXPECT_EQ(field(v, "repeat_addr"), "0x02000") << v;
        EXPECT_EQ(field(v, "adsr_lo"), "0x000F") << v;
        EXPECT_EQ(field(v, "adsr_hi"), "0x1FCE") << v;
        EXPECT_EQ(field(voices[2], "active"), "0") << voices[2];
    }

    // Its key-on with the pitch and start address, loop ends back to the
    // start, and never a stop.
    {
        // The first loop end comes a few frames after the key-on.
        std::string r;
        for (int n = 0; n < 300; n++) {
            r = ask(port, "{\"cmd\":\"spu_events\",\"id\":5,\"count\":4096}");
            if (r.find("\"kind\":\"END_LOOP\",\"v\":1,") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        int keyons = 0, loops = 0, stops = 0;
        for (const std::string& e : objects(r, "events")) {
            if (field(e, "v") != "1") continue;
            const std::string kind = field(e, "kind");
            if (kind == "KEYON") {
                keyons++;
                EXPECT_EQ(field(e, "pitch"), "0x0200") << e;
                EXPECT_EQ(field(e, "addr"), "0x02000") << e;
                EXPECT_EQ(field(e, "adsr_lo"), "0x000F") << e;
                EXPECT_EQ(field(e, "adsr_hi"), "0x1FCE") << e;
            } else if (kind == "END_LOOP") {
                loops++;
                EXPECT_EQ(field(e, "addr"), "0x02000") << e;
            } else if (kind == "END_STOP") {
                stops++;
            }
        }
        EXPECT_EQ(keyons, 1) << r.substr(0, 2000);
        EXPECT_GT(loops, 0) << r.substr(0, 2000);
        EXPECT_EQ(stops, 0);
    }

    // One 15-bit macroblock of six blocks: 32 quant words and 6 data words
    // in, 128 words out.
    std::string trace_total;
    {
        const std::string r = ask(port, "{\"cmd\":\"mdec_state\",\"id\":6}");
        const std::pair<const char*, const char*> rows[] = {
            {"command", "0x38000006"},    {"output_depth", "3"},  {"busy", "0"},
            {"decode_macroblocks", "1"},  {"decode_blocks", "6"}, {"decode_input_pos", "12"},
            {"decode_input_end", "12"},   {"dma_in_words", "38"}, {"dma_out_words", "128"},
            {"dma_read_underflows", "0"},
        };
        for (const auto& [key, want] : rows) EXPECT_EQ(field(r, key), want) << key << "\n" << r;
        trace_total = field(r, "trace_total");
    }

    // The decoder's event trace agrees with the state's total; its kinds, if
    // the decoder records any, come in the order of the work.
    {
        const std::string r = ask(port, "{\"cmd\":\"mdec_trace\",\"id\":7,\"count\":4096}");
        EXPECT_EQ(field(r, "total"), trace_total) << r;
        std::vector<std::string> kinds;
        for (const std::string& e : objects(r, "entries")) kinds.push_back(field(e, "kind"));
        EXPECT_EQ(field(r, "emitted"), std::to_string(kinds.size())) << r;
        if (!kinds.empty()) {
            size_t at = 0;
            for (const char* want : {"cmd_begin", "dma_in_start", "decode_done", "dma_out_end"}) {
                while (at < kinds.size() && kinds[at] != want) at++;
                EXPECT_LT(at, kinds.size()) << want << " missing or out of order\n" << r;
            }
        }
    }

    EXPECT_EQ(karvo_test::send_request(port, "{\"cmd\":\"quit\",\"id\":8}\n"), "{\"id\":8,\"ok\":true}\n");
    const platform::ExitStatus st = karvo.wait();
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << karvo.log();
}
