// Request readers, reply buffer, command table and core commands of the
// debug server, driven in-process through the same runner the poll uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_xlate.h"
#include "runtime/exec/psx_segment_miss.h"

namespace {

// Copies by pointer and length, so the result stays intact when the next command rewrites the
// reply buffer.
std::string reply() {
    return std::string(debug_reply_data(), debug_reply_len());
}

// The empty string means the command sent nothing, not that it failed.
std::string run(const char* line) {
    debug_server_run_line(line);
    return reply();
}

// The text goes in without escaping, so it has to be free of quotes and backslashes. The closing
// newline is the one the line sender adds to the reply.
std::string error_reply(int id, const char* text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// Scans up to the row with a null name, which ends the table. A missing name gives -1, so callers
// check the result before using it as an index.
int row_of(const char* name) {
    const DebugCommandRow* t = debug_command_table();
    for (int i = 0; t[i].name; i++)
        if (std::strcmp(t[i].name, name) == 0) return i;
    return -1;
}

// The reader takes the first place where the quoted key occurs, even when that is a value: in
// {"cmd":"id","id":5} the match is the value, a comma follows it, and the default 7 comes back.
// Spaces, colons and an opening quote before the number are skipped, but a tab is not. Text that
// does not start a number, a plus sign included, gives the default, and numbers too large for an
// int are clamped.
TEST(DebugRequest, int_reader_follows_key_search_and_base_prefixes) {
    struct Case {
        const char* json;
        int def;
        int want;
    } cases[] = {
        {R"({"cmd":"x","id":"12"})", 0, 12},
        {R"({"id":0x10})", 0, 16},
        {R"({"id":010})", 0, 8},
        {R"({"id":true})", 0, 0},
        {R"({"id":true})", 5, 5},
        {R"({"id":false})", 5, 5},
        {R"({"id":null})", 5, 5},
        {R"({"id":+4})", 5, 5},
        {R"({"id": : -3})", 0, -3},
        {"{\"id\":\t4}", 5, 5},
        {R"({"id":99999999999})", 0, INT_MAX},
        {R"({"id":-99999999999})", 0, INT_MIN},
        {R"({"id":12abc})", 0, 12},
        {R"({"other":1})", 7, 7},
        {R"({"idx":3})", 7, 7},
        {R"({"cmd":"id","id":5})", 7, 7},
        {R"({"o":{"id":6},"id":9})", 0, 6},
    };
    for (const Case& c : cases) EXPECT_EQ(json_get_int(c.json, "id", c.def), c.want) << c.json;
}

// A bare run of decimal digits comes back as hex text, 100 as "0x64", while quoted text and other
// bare words are copied as they stand. A quoted value ends at the next quote even after a
// backslash, so a\"b yields a and the backslash. An absent key gives null, but a key with nothing
// after it gives an empty string.
TEST(DebugRequest, str_reader_rewrites_bare_numbers_and_keeps_quoted_text) {
    struct Case {
        const char* json;
        size_t size;
        const char* want;  // null: key absent
    } cases[] = {
        {R"({"addr":100})", 64, "0x64"},
        {R"({"addr":"100"})", 64, "100"},
        {R"({"addr": 0})", 64, "0x0"},
        {R"({"addr":18446744073709551615})", 64, "0xFFFFFFFFFFFFFFFF"},
        {R"({"addr":12 ,"x":1})", 64, "0xC"},
        {R"({"addr":-5})", 64, "-5"},
        {R"({"addr":abc})", 64, "abc"},
        {R"({"addr":true})", 64, "true"},
        {R"({"addr":0x10})", 64, "0x10"},
        {R"({"addr":,"x":1})", 64, ""},
        {R"({"addr":})", 64, ""},
        {R"({"addr":)", 64, ""},
        {R"({"addr":"")", 64, ""},
        {R"({"path":"a\"b"})", 64, "a\\"},
        {R"({"path":"unterminated)", 64, "unterminated"},
        {R"({"path":"abcdef"})", 4, "abc"},
        {R"({"path":abcdef})", 4, "abc"},
        {R"({"name":"path","path":"x.png"})", 64, ""},
        {R"({"o":{"path":7}})", 64, "0x7"},
        {R"({"other":"x"})", 64, nullptr},
    };
    for (const Case& c : cases) {
        char out[64];
        // The filler makes a missing terminator show up as trailing # characters in the
        // comparison.
        std::memset(out, '#', sizeof out);
        // The key is picked from the text of the case, so {"other":"x"} is searched for "addr" and
        // finds nothing.
        const char* key = std::strstr(c.json, "\"path\"") ? "path" : "addr";
        const char* got = json_get_str(c.json, key, out, c.size);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.json;
            // With the key absent there is no result to compare, so the contents of out are not
            // looked at.
            continue;
        }
        // On success the returned pointer is the caller's own buffer.
        ASSERT_EQ(got, out) << c.json;
        EXPECT_STREQ(out, c.want) << c.json;
    }
}

// The rewrite to 0x text makes a bare number mean the same in both bases: 100 becomes "0x64", and
// base 16 and base 0 both read 100. Quoted "100" keeps its text, so base 16 reads 256 and base 0
// reads 100.
TEST(DebugRequest, hex_and_num_kinds_read_bare_numbers_as_decimal) {
    struct Case {
        const char* json;
        unsigned long hex;  // strtoul base 16 of the text
        unsigned long num;  // strtoul base 0 of the text
    } cases[] = {
        {R"({"v":100})", 100, 100},
        {R"({"v":"100"})", 0x100, 100},
        {R"({"v":"0x80010000"})", 0x80010000, 0x80010000},
        {R"({"v":"80010000"})", 0x80010000, 80010000},
        {R"({"v":"010"})", 0x10, 8},
        {R"({"v":"zz"})", 0, 0},
    };
    for (const Case& c : cases) {
        char out[32];
        ASSERT_NE(json_get_str(c.json, "v", out, sizeof out), nullptr) << c.json;
        EXPECT_EQ(std::strtoul(out, nullptr, 16), c.hex) << c.json;
        EXPECT_EQ(std::strtoul(out, nullptr, 0), c.num) << c.json;
    }
}

// One source byte becomes one, two or six characters, and output ends at the first piece that does
// not fit together with the terminator. A tab needs 6 + 1 bytes, so size 6 gives nothing and size
// 7 gives the escape. With "ab\tcd" and size 5 the result is "ab": later bytes that would still
// fit are not pulled forward. Bytes from 0x7F up pass unchanged.
TEST(DebugRequest, escape_writes_whole_pieces_only) {
    struct Case {
        const char* src;
        size_t size;
        const char* want;
    } cases[] = {
        {"a\tb", 64, "a\\u0009b"},
        {"\"q\\", 64, "\\\"q\\\\"},
        {"\x01\x1F\x7F", 64, "\\u0001\\u001F\x7F"},
        {"caf\xC3\xA9", 64, "caf\xC3\xA9"},
        {"", 8, ""},
        {nullptr, 8, ""},
        {"ab\tcd", 5, "ab"},
        {"abcdef", 5, "abcd"},
        {"\tx", 6, ""},
        {"\tx", 7, "\\u0009"},
        {"\tx", 8, "\\u0009x"},
        {"a\"", 3, "a"},
        {"a\"", 4, "a\\\""},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        char dst[64];
        std::memset(dst, '#', sizeof dst);
        json_escape_string(dst, c.size, c.src);
        // Streaming a null char pointer is undefined, so the null case prints a placeholder
        // instead.
        EXPECT_STREQ(dst, c.want) << (c.src ? c.src : "(null)") << " into " << c.size;
    }
}

// A word takes 12 characters with its quotes and 13 with a comma. With size 64 the limit is 48:
// after three words the position is 39, so a fourth is written and takes it to 52, where the loop
// stops and the bracket closes at 53. Starting at 20, two words reach 46 and a third ends at 59.
// The 16 spare bytes cover a comma, a word, the bracket and the terminator.
TEST(DebugRequest, word_array_stops_sixteen_bytes_before_the_end_and_closes) {
    const uint32_t words[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xDEADBEEF};
    struct Case {
        size_t size;
        size_t start;
        unsigned count;
        const char* want;  // text written from start
    } cases[] = {
        {64, 0, 10, R"(["0x00000001","0x00000002","0x00000003","0x00000004"])"},
        {64, 20, 10, R"(["0x00000001","0x00000002","0x00000003"])"},
        {64, 0, 0, "[]"},
        {16, 0, 3, "[]"},
        {256, 0, 10,
         R"(["0x00000001","0x00000002","0x00000003","0x00000004","0x00000005","0x00000006",)"
         R"("0x00000007","0x00000008","0x00000009","0xDEADBEEF"])"},
    };
    for (const Case& c : cases) {
        char buf[256];
        std::memset(buf, 'x', sizeof buf);
        // The position is passed in and out: writing begins there, and it is left on the
        // terminator so that more text can follow.
        size_t pos = c.start;
        append_word_array(buf, c.size, &pos, words, c.count);
        EXPECT_EQ(pos, c.start + std::strlen(c.want)) << c.size << "/" << c.start;
        EXPECT_STREQ(buf + c.start, c.want) << c.size << "/" << c.start;
        EXPECT_LT(pos, c.size);
    }
}

TEST(DebugRequest, lines_are_kept_only_inside_a_command) {
    debug_server_run_handler([](int, const char*) { debug_server_send_line("kept"); }, 1, "");
    debug_server_send_line("outside");
    debug_server_send_fmt("%s", "outside");
    // The two lines sent outside left no trace, and the last command's reply is still readable
    // after it has ended.
    EXPECT_EQ(reply(), "kept\n");
    EXPECT_EQ(debug_reply_in_command(), 0);
    debug_server_run_handler(
        [](int, const char*) {
            EXPECT_EQ(debug_reply_in_command(), 1);
            debug_server_send_fmt("a=%d", 5);
            debug_server_send_fmt("ends in newline\n");
            debug_server_send_line("");
        },
        1, "");
    // A newline is added to each line, even to one that already ends in a newline, and an empty
    // line becomes a lone newline.
    EXPECT_EQ(reply(), "a=5\nends in newline\n\n\n");
}

TEST(DebugRequest, a_line_longer_than_the_stack_buffer_arrives_whole) {
    // Static because a lambda without captures, the only kind that converts to a plain function
    // pointer, cannot reach an automatic local.
    static std::string big;
    // 65,535 characters and a terminator fill exactly 64 KiB, and 65,536 need one byte more. The
    // braces at both ends would expose a cut line.
    for (size_t n : {size_t(65535), size_t(65536), size_t(200000)}) {
        big.assign(n, 'z');
        big[0] = '{';
        big[n - 1] = '}';
        debug_server_run_handler([](int, const char*) { debug_server_send_fmt("%s", big.c_str()); }, 1, "");
        EXPECT_EQ(debug_reply_len(), n + 1) << n;
        EXPECT_EQ(reply(), big + "\n") << n;
    }
}

// 63 lines of 1 MiB take 66,060,351 bytes; the 64 MiB buffer then has room
// for one more line of at most 1,048,511 bytes (text, newline and NUL).
TEST(DebugRequest, the_line_crossing_64_mib_turns_the_reply_into_too_large) {
    static std::string mib, last;
    mib.assign(1048576, 'm');
    struct Case {
        size_t last_len;
        bool kept;
    } cases[] = {{1048511, true}, {1048512, false}};
    for (const Case& c : cases) {
        last.assign(c.last_len, 'l');
        debug_server_run_handler(
            [](int, const char*) {
                for (int i = 0; i < 63; i++) debug_server_send_line(mib.c_str());
                debug_server_send_line(last.c_str());
            },
            42, "");
        if (c.kept) {
            // 66,060,351 bytes plus 1,048,511 of text and a newline make 67,108,863, which leaves
            // one byte of the 64 MiB for the terminator.
            EXPECT_EQ(debug_reply_len(), size_t(67108863)) << "last " << c.last_len;
            // The last byte is the newline, so the text ends one byte before it.
            EXPECT_EQ(debug_reply_data()[debug_reply_len() - 2], 'l');
        } else {
            // On overflow the 63 lines already stored are discarded too, and the reply is a single
            // error carrying the id given to the handler.
            EXPECT_EQ(reply(), error_reply(42, "reply too large")) << "last " << c.last_len;
        }
    }
    // The overflow state ends with its command, and the next reply starts from an empty buffer.
    debug_server_run_handler([](int, const char*) { debug_server_send_line("small"); }, 1, "");
    EXPECT_EQ(reply(), "small\n");
}

TEST(DebugRequest, table_holds_354_rows_in_order) {
    const DebugCommandRow* t = debug_command_table();
    int n = 0;
    std::set<std::string> names;
    while (t[n].name) names.insert(t[n++].name);
    EXPECT_EQ(n, 354);
    // The set drops duplicates, so an equal count proves that each name occurs once.
    EXPECT_EQ(names.size(), size_t(354));
    struct Spot {
        int row;
        const char* name;
    } spots[] = {{0, "phase_profile"}, {10, "ping"},     {24, "frame"},          {100, "synth_recurse"},
                 {252, "pause"},       {253, "continue"}, {254, "step"},          {255, "run_to_frame"},
                 {297, "quit"},        {353, "overlay_rescan"}};
    for (const Spot& s : spots) {
        // Fatal on purpose: a row past the end must not be read by the next check.
        ASSERT_LT(s.row, n);
        EXPECT_STREQ(t[s.row].name, s.name) << "row " << s.row;
    }
    EXPECT_EQ(row_of("wtrace_boot_clear"), -1);
    EXPECT_EQ(row_of("present_screenshot"), -1);
}

TEST(DebugRequest, aliases_share_one_handler) {
    const DebugCommandRow* t = debug_command_table();
    const char* pairs[][2] = {{"read_ram", "dump_ram"},
                              {"wtrace_arm", "wtrace_add"},
                              {"wtrace_disarm", "wtrace_del"},
                              {"wtrace_reset", "wtrace_clear"}};
    for (auto& p : pairs) {
        const int a = row_of(p[0]), b = row_of(p[1]);
        // Stops the test before a -1 could be used as an index into the table.
        ASSERT_GE(a, 0) << p[0];
        ASSERT_GE(b, 0) << p[1];
        EXPECT_EQ(t[a].handler, t[b].handler) << p[0] << " / " << p[1];
    }
}

TEST(DebugRequest, ping_reports_frame_and_miss_counters) {
    const uint64_t saved = s_frame_count;
    // Decimal 4886718345, wider than 32 bits, so a counter narrowed on its way into the reply
    // would be noticed.
    s_frame_count = 0x123456789ULL;
    char want[256];
    // Only the first 63 characters name the command.
    const std::string cut = "ping" + std::string(59, ' ') + "zzz";
    // A bare line loses its trailing spaces and carriage returns and gets id 0. The cut line is
    // "ping" and 59 spaces, exactly 63 characters, so the z's fall away first and the spaces are
    // trimmed after that.
    for (const char* line : {"ping", "ping   ", "ping \r", "ping\r \r", cut.c_str()}) {
        // The counters are read from their live getters rather than assumed to be zero, since
        // other tests in the same program may have raised them.
        std::snprintf(want, sizeof want,
                      "{\"id\":0,\"ok\":true,\"frame\":4886718345,\"dispatch_miss_total\":%llu,"
                      "\"dispatch_miss_unique\":%d,\"segment_miss_total\":%llu}\n",
                      (unsigned long long)crash_trace_unknown_seq_get(), debug_unknown_unique_count(),
                      (unsigned long long)psx_segment_miss_total());
        EXPECT_EQ(run(line), want) << '"' << line << '"';
    }
    std::snprintf(want, sizeof want,
                  "{\"id\":-4,\"ok\":true,\"frame\":4886718345,\"dispatch_miss_total\":%llu,"
                  "\"dispatch_miss_unique\":%d,\"segment_miss_total\":%llu}\n",
                  (unsigned long long)crash_trace_unknown_seq_get(), debug_unknown_unique_count(),
                  (unsigned long long)psx_segment_miss_total());
    EXPECT_EQ(run(R"({"cmd":"ping","id":-4})"), want);
    // The frame counter is a global shared with the other tests. The checks above are non-fatal,
    // so this line runs even when one of them fails.
    s_frame_count = saved;
}

// Names match exactly and by case. Trailing blanks are trimmed from a bare line only, so "ping "
// inside a cmd value is unknown, as is a bare line with a leading space. The error still carries
// the id of the request, or 0 for a bare line.
TEST(DebugRequest, unknown_names_and_unbuilt_rows_answer_unknown_command) {
    struct Case {
        const char* line;
        int id;
    } cases[] = {
        {R"({"cmd":"nosuch","id":9})", 9},
        {R"({"cmd":"","id":3})", 3},
        {R"({"id":3})", 3},
        {"PING", 0},
        {"pingx", 0},
        {" ping", 0},
        {R"({"cmd":"ping ","id":1})", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), error_reply(c.id, "unknown command")) << c.line;
    const DebugCommandRow* t = debug_command_table();
    for (int i = 0; t[i].name; i++) {
        // Rows with a handler are skipped, so this loop does not execute real commands.
        if (t[i].handler) continue;
        const std::string line = std::string("{\"cmd\":\"") + t[i].name + "\",\"id\":11}";
        EXPECT_EQ(run(line.c_str()), error_reply(11, "unknown command")) << t[i].name;
    }
}

TEST(DebugRequest, empty_line_and_synth_recurse_give_no_bytes) {
    for (const char* line : {"", "synth_recurse", R"({"cmd":"synth_recurse","id":5})"}) {
        // Fills the reply first, so that an empty result proves the next line cleared it rather
        // than found it empty.
        run("ping");
        EXPECT_EQ(run(line), "") << line;
    }
}

// These names have answers of their own, distinct from "unknown command", in both the JSON and the
// bare form.
TEST(DebugRequest, removed_commands_answer_their_texts) {
    struct Case {
        const char* cmd;
        const char* text;
    } cases[] = {
        {"pause",
         "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
         "synthesizing a snapshot"},
        {"continue", "continue is removed (pause is removed; nothing to resume)"},
        {"step",
         "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
         "synchronously"},
        {"run_to_frame",
         "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
    };
    for (const Case& c : cases) {
        const std::string line = std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":21}";
        EXPECT_EQ(run(line.c_str()), error_reply(21, c.text)) << c.cmd;
        EXPECT_EQ(run(c.cmd), error_reply(0, c.text)) << c.cmd;
    }
}

// The flag belongs to the last command run: quit raises it and any of the later lines here clears
// it, even synth_recurse, which sends nothing. Whoever sends the reply must therefore read the
// flag before running another line.
TEST(DebugRequest, quit_answers_then_raises_the_exit_flag_for_the_sender) {
    EXPECT_EQ(run(R"({"cmd":"quit","id":77})"), "{\"id\":77,\"ok\":true}\n");
    EXPECT_EQ(debug_server_quit_requested(), 1);
    run("ping");
    EXPECT_EQ(debug_server_quit_requested(), 0);
    EXPECT_EQ(run("quit"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(debug_server_quit_requested(), 1);
    run("synth_recurse");
    EXPECT_EQ(debug_server_quit_requested(), 0);
}

// A request without "sub" reaches the view as a null pointer, not as an empty string. The row adds
// only the newline of the line sender.
TEST(DebugRequest, xlate_row_wraps_the_translation_view) {
    EXPECT_EQ(run(R"({"cmd":"xlate","id":3})"), handle_xlate(3, nullptr) + "\n");
    EXPECT_EQ(run(R"({"cmd":"xlate","sub":"todo","id":4})"), handle_xlate(4, "todo") + "\n");
}

}  // namespace

// The I/O thread's line assembly: receives of any size, the first newline
// ends the line, a full buffer without one is the line, one carriage return
// at its end goes.
TEST(DebugRequest, request_line_assembly_over_cut_receives) {
    const std::string full(DEBUG_REQUEST_LINE_MAX, 'a');
    struct Case {
        const char* what;
        std::string sent;
        size_t chunk;
        bool complete;
        std::string line;
    } cases[] = {
        {"bare line", "frame\n", 64, true, "frame"},
        {"crlf cut between the two", "frame\r\n", 6, true, "frame"},
        {"one byte at a time", "{\"cmd\":\"ping\"}\r\n", 1, true, "{\"cmd\":\"ping\"}"},
        {"bytes after the newline are dropped", "frame\nquit\n", 64, true, "frame"},
        {"no newline yet", "fra", 64, false, ""},
        {"exactly the limit", full, 4096, true, full},
        {"limit ending in a carriage return", std::string(DEBUG_REQUEST_LINE_MAX - 1, 'b') + "\r", 8191, true,
         std::string(DEBUG_REQUEST_LINE_MAX - 1, 'b')},
        {"longer than the limit", full + "tail\n", 5000, true, full},
        {"newline as the byte after the limit", full + "\n", 9000, true, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte beyond the limit is for the terminator, and the eight after it are guard bytes
        // that must keep their filler.
        char line[DEBUG_REQUEST_LINE_MAX + 1 + 8];
        std::memset(line, '#', sizeof line);
        size_t have = 0, at = 0;
        bool complete = false;
        while (at < c.sent.size() && !complete) {
            // Imitates a receive: at most the chunk size, what is left to send, and the room the
            // assembler reports. The last bound keeps a long line inside the buffer.
            size_t got = std::min({c.chunk, c.sent.size() - at, debug_request_line_room(have)});
            // A receive of zero bytes would keep this loop from ending.
            ASSERT_GT(got, 0u);
            std::memcpy(line + have, c.sent.data() + at, got);
            at += got;
            // The bytes are already in place at this point. The call advances the fill count,
            // looks for the end of the line, and terminates the text once the line is complete.
            complete = debug_request_line_received(line, &have, got) != 0;
        }
        EXPECT_EQ(complete, c.complete);
        // An unfinished line has no promised terminator, so its text is not read as a string.
        if (c.complete) {
            EXPECT_EQ(std::string(line), c.line);
        }
        EXPECT_EQ(line[DEBUG_REQUEST_LINE_MAX + 1], '#');  // nothing past the buffer
    }
}

// Lookup by "cmd" or by the bare line; a row without handler and an
// unknown name both fall back.
TEST(DebugRequest, lookup_by_cmd_key_or_bare_line) {
    // Static so that the captureless handlers can set it: 1 for the named row, 9 for the fallback,
    // and 0 if neither ran.
    static int hits;
    const DebugCommandHandler a = [](int, const char*) { hits = 1; };
    const DebugCommandHandler fallback = [](int, const char*) { hits = 9; };
    const DebugCommandRow table[] = {{"alpha", a}, {"unbuilt", nullptr}, {nullptr, nullptr}};
    struct Case {
        const char* line;
        int want;
    } cases[] = {
        {"alpha", 1},         {"alpha \r", 1},           {"{\"cmd\":\"alpha\",\"id\":2}", 1},
        {"alphabet", 9},      {"{\"cmd\":\"unbuilt\"}", 9}, {"", 9},
        {"{\"id\":3}", 9},
    };
    for (const Case& c : cases) {
        hits = 0;
        // The lookup hands back the fallback instead of null, so its result can be called
        // directly. "alphabet" ends there too, because a matching prefix is not enough.
        debug_command_lookup(table, c.line, fallback)(0, c.line);
        EXPECT_EQ(hits, c.want) << c.line;
    }
    char name[8];
    debug_command_name("{\"cmd\":\"a_very_long_name\"}", name, sizeof name);
    // Eight bytes hold seven characters and the terminator, so a longer name is cut rather than
    // rejected.
    EXPECT_STREQ(name, "a_very_");
}
