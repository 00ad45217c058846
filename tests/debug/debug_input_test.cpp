// Input overrides, the route, savestate requests, turbo, the dirty break and
// the capture mark: each request's reply byte for byte (and as one JSON
// value), then what the host queries read back, frame by frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "debug/debug_history.h"
#include "debug/debug_hooks.h"
#include "debug/debug_image.h"
#include "debug/debug_input.h"
#include "debug/debug_probes.h"
#include "debug/debug_request.h"
#include "host/input/pad_pipeline.h"
#include "reply_json_check.h"
#include "runtime/core/interrupts.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "state/gpu_timeline.h"
#include "state/present_image_ring.h"
#include "state/savestate.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace {

// The reply is copied out by pointer and length, so the comparison covers its exact bytes,
// trailing newlines included. The JSON check is an EXPECT, not an ASSERT: on malformed output the
// test still goes on to compare the text, and the message shows the request beside the reply. The
// default id of 7 is the one the expected strings below carry.
std::string run(DebugCommandHandler handler, const std::string& line, int id = 7) {
    debug_server_run_handler(handler, id, line.c_str());
    const std::string reply(debug_reply_data(), debug_reply_len());
    EXPECT_TRUE(reply_json::Reader(reply).whole()) << line << " -> " << reply;
    return reply;
}

// The bare success reply, closed by one newline. Several replies with more members (pad status,
// the route, rewind status) end in two, so their expected text is spelled out in full and can't be
// built from this helper.
std::string ok(int id = 7) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n";
}

// The text goes in without JSON escaping, so an expected message must hold no quote or backslash.
std::string error_reply(const char* text, int id = 7) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// The overrides, the pad slots and the frame counter are global state shared by all tests in the
// process. This fixture puts them in a known state before a test and clears them again afterwards,
// so a hold that one test leaves running can't answer the reads of the next.
class InputCommands : public ::testing::Test {
protected:
    void SetUp() override {
        debug_input_reset_for_tests();
        saved_frames_ = s_frame_count;
        // An arbitrary but fixed current frame. Route tests depend on it: a start without a future
        // frame must report start_frame 100.
        s_frame_count = 100;
        // Puts both pad slots back to disconnected, nothing pressed and centred sticks, which the
        // idle reply in the pad_status test spells out.
        sio_init();
    }
    void TearDown() override {
        debug_input_reset_for_tests();
        s_frame_count = saved_frames_;
        sio_init();
    }
    // The counter's value from before the test, put back in TearDown because tests move it, one of
    // them past 32 bits.
    uint64_t saved_frames_ = 0;
};

// ---------------------------------------------------------------- set_input / press

// The stick and trigger overrides as text: "" when off, else the values.
std::string sticks_text() {
    uint8_t a[4];
    // The return value tells an override that is off from one that holds the centre: the first
    // gives "", the second "128,128,128,128". The order is lx, ly, rx, ry.
    if (!debug_server_get_axis_override(a)) return "";
    return std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + "," +
           std::to_string(a[3]);
}
std::string triggers_text() {
    int lt = 0, rt = 0;
    // Same convention as sticks_text, left trigger first: "" means no override, while "0,0" would
    // be an override that holds both released.
    if (!debug_server_get_trigger_override(&lt, &rt)) return "";
    return std::to_string(lt) + "," + std::to_string(rt);
}

// Covers what a port hold accepts and what it leaves alone. A refused request must change nothing,
// so the refusal rows expect each override still off even where the buttons themselves were valid.
TEST_F(InputCommands, set_input_reads_buttons_as_hex_and_clamps_sticks_and_triggers) {
    const char* bad_type = "pad_type must be -1 (automatic), 0, 1, or 2";
    struct Row {
        const char* line;
        std::string reply;
        int word, pad_type;  // port 1; -1 none
        const char* sticks;
        const char* triggers;
        int word2;
    };
    // A quoted word is hex with or without a prefix, a bare number is decimal: "FFFF" and 65535
    // both give 0xFFFF. One stick value turns on all four axes with the rest at 128, so lx 300
    // gives 255,128,128,128. A negative stick value counts as not given (lx -7 gives 128, not 0),
    // but a negative trigger beside a valid one ends at 0. Port 2 keeps the low 16 bits: 1FFEF
    // becomes 0xFFEF.
    const Row rows[] = {
        {R"({"cmd":"set_input","buttons":65535})", ok(), 0xFFFF, -1, "", "", -1},
        {R"({"cmd":"set_input","buttons":"FFFF"})", ok(), 0xFFFF, -1, "", "", -1},
        {R"({"cmd":"set_input","buttons":"0xFFBF","lx":300})", ok(), 0xFFBF, -1, "255,128,128,128", "", -1},
        {R"({"cmd":"set_input","buttons":"0Xffef","ry":0})", ok(), 0xFFEF, -1, "128,128,128,0", "", -1},
        {R"({"cmd":"set_input","buttons":"FFFF","pad_type":1,"lx":-7,"ly":12,"rx":255,"ry":256})", ok(),
         0xFFFF, 1, "128,12,255,255", "", -1},
        {R"({"cmd":"set_input","buttons":"FFFE","lt":-5,"rt":999})", ok(), 0xFFFE, -1, "", "0,255", -1},
        {R"({"cmd":"set_input","buttons":"FFFE","lt":40})", ok(), 0xFFFE, -1, "", "40,0", -1},
        {R"({"cmd":"set_input","buttons":"1FFEF","port":2})", ok(), -1, -1, "", "", 0xFFEF},
        {R"({"cmd":"set_input","layer":"pad","buttons":"7FFF"})", ok(), 0x7FFF, -1, "", "", -1},
        {R"({"cmd":"set_input"})", error_reply("missing buttons"), -1, -1, "", "", -1},
        {R"({"cmd":"set_input","buttons":"FFFF","pad_type":3})", error_reply(bad_type), -1, -1, "", "", -1},
        {R"({"cmd":"set_input","buttons":"FFFF","pad_type":-2,"port":2})", error_reply(bad_type), -1, -1, "",
         "", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        // Without this reset a hold from the row before would still answer, and the refusal rows,
        // which expect -1, would fail.
        debug_input_reset_for_tests();
        EXPECT_EQ(run(handle_set_input, r.line), r.reply);
        EXPECT_EQ(debug_server_get_pad_type_override(), r.pad_type);
        EXPECT_EQ(sticks_text(), r.sticks);
        EXPECT_EQ(triggers_text(), r.triggers);
        // A hold on a port must not switch the host layer on. The row with layer "pad" shows that
        // a layer name other than "host" is handled as a port request.
        EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 0);
        // Held without a frame limit: every read answers the same word.
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(debug_server_get_input_override(), r.word);
            EXPECT_EQ(debug_server_get_input_override_port2(), r.word2);
        }
    }
}

// The host layer has looser rules than the ports. Missing buttons are no error and give 0xFFFF,
// nothing pressed, and a pad_type of 9, which a port request would refuse, is accepted without
// effect.
TEST_F(InputCommands, the_host_layer_takes_buttons_sticks_and_triggers_and_ignores_the_pad_type) {
    struct Row {
        const char* line;
        uint16_t buttons;
        uint8_t axes[4];
        uint8_t lt, rt;
    };
    // Limits work as on the ports: rx 300 becomes 255, ly -1 falls back to the centre 128, lt 300
    // becomes 255 and rt -1 becomes 0.
    const Row rows[] = {
        {R"({"cmd":"set_input","layer":"host"})", 0xFFFF, {128, 128, 128, 128}, 0, 0},
        {R"({"cmd":"set_input","layer":"host","buttons":"FFFE","lx":10,"ly":-1,"rx":300,"lt":300,"rt":-1,)"
         R"("pad_type":9})",
         0xFFFE,
         {10, 128, 255, 128},
         255,
         0},
        {R"({"cmd":"set_input","layer":"host","buttons":"0xBFFF","ry":0,"rt":17})",
         0xBFFF,
         {128, 128, 128, 0},
         0,
         17},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        debug_input_reset_for_tests();
        EXPECT_EQ(run(handle_set_input, r.line), ok());
        uint16_t b = 0;
        // The triggers start at 9, a value no row expects, so a query that returned 1 without
        // writing them would be caught even where the expected value is 0.
        uint8_t axes[4] = {}, lt = 9, rt = 9;
        // An ASSERT, because the values compared below mean nothing when the layer is off.
        ASSERT_EQ(debug_server_get_host_pad(&b, axes, &lt, &rt), 1);
        EXPECT_EQ(b, r.buttons);
        EXPECT_EQ(std::memcmp(axes, r.axes, 4), 0);
        EXPECT_EQ(lt, r.lt);
        EXPECT_EQ(rt, r.rt);
        // The layer leaves the port overrides alone.
        EXPECT_EQ(debug_server_get_input_override(), -1);
        EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    }
}

// Reading a port's override has a side effect: each read takes one frame off a limited hold.
// Calling the query in a loop therefore stands for frames going by, and the number of reads that
// answer the word is the length of the press.
TEST_F(InputCommands, press_holds_its_word_for_the_given_frames) {
    struct Row {
        const char* line;
        std::string reply;
        int port;
        int word;
        int frames;  // reads that answer the word; -1 = without limit
    };
    // Unlike set_input, press reads a quoted word as decimal: "65471" is 65471, and "FFFF" is
    // refused as missing, as is -1. Without frames the press lasts two reads, and frames 0 holds
    // without limit. Port 2 is cut to 16 bits: 131039 is 0x1FFDF and reads back as 0xFFDF, while
    // port 1 returns 131071 unchanged.
    const Row rows[] = {
        {R"({"cmd":"press","buttons":65503,"frames":3})", ok(), 1, 65503, 3},
        {R"({"cmd":"press","buttons":65471})", ok(), 1, 65471, 2},
        {R"({"cmd":"press","buttons":"65471","frames":1})", ok(), 1, 65471, 1},
        {R"({"cmd":"press","buttons":65535,"frames":0})", ok(), 1, 65535, -1},
        {R"({"cmd":"press","buttons":131071,"frames":2})", ok(), 1, 131071,
         2},  // port 1 keeps the full value
        {R"({"cmd":"press","buttons":131039,"frames":2,"port":2})", ok(), 2, 0xFFDF, 2},
        {R"({"cmd":"press","buttons":65503,"port":2,"frames":0})", ok(), 2, 65503, -1},
        {R"({"cmd":"press","buttons":"FFFF"})", error_reply("missing buttons"), 1, -1, 0},
        {R"({"cmd":"press"})", error_reply("missing buttons"), 1, -1, 0},
        {R"({"cmd":"press","buttons":-1})", error_reply("missing buttons"), 1, -1, 0},
        {R"({"cmd":"press","buttons":65535,"pad_type":5})",
         error_reply("pad_type must be -1 (automatic), 0, 1, or 2"), 1, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        debug_input_reset_for_tests();
        EXPECT_EQ(run(handle_press, r.line), r.reply);
        // Picks the query for the pressed port and the one for the other port, so the loop can
        // also prove that the press doesn't leak across.
        int (*read_port)(void) =
            r.port == 2 ? debug_server_get_input_override_port2 : debug_server_get_input_override;
        int (*other_port)(void) =
            r.port == 2 ? debug_server_get_input_override : debug_server_get_input_override_port2;
        // Fifty reads stand in for "without limit". Refused rows have 0 frames, so they skip the
        // loop and go straight to the check that nothing is held.
        const int reads = r.frames < 0 ? 50 : r.frames;
        for (int f = 0; f < reads; ++f) {
            EXPECT_EQ(read_port(), r.word) << "read " << f;
            EXPECT_EQ(other_port(), -1);
        }
        // One read past the end must find the port free again. Holds without a limit are left out,
        // as they would still answer.
        if (r.frames >= 0) {
            EXPECT_EQ(read_port(), -1) << "after the last frame";
        }
    }
}

// A press on port 1 replaces the pad type and stick overrides as a whole instead of merging with
// them. The triggers belong to set_input and pass through untouched.
TEST_F(InputCommands, press_sets_the_pad_type_and_sticks_but_no_triggers) {
    EXPECT_EQ(run(handle_set_input, R"({"cmd":"set_input","buttons":"FFFF","lt":5,"rt":6})"), ok());
    // ly 300 is limited to 255 and the other three axes take the centre.
    EXPECT_EQ(run(handle_press, R"({"buttons":65519,"pad_type":2,"ly":300,"frames":0})"), ok());
    EXPECT_EQ(debug_server_get_pad_type_override(), 2);
    EXPECT_EQ(sticks_text(), "128,255,128,128");
    EXPECT_EQ(triggers_text(), "5,6");  // press leaves the trigger override as it was
    // This press names neither sticks nor pad type, so both overrides from the previous press are
    // dropped, not kept.
    EXPECT_EQ(run(handle_press, R"({"buttons":65519})"), ok());
    EXPECT_EQ(sticks_text(), "");
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
}

// Clearing port 1 also takes the host layer, the sticks and the pad type with it, while clearing
// port 2 takes just the port 2 word. The trigger override survives in each row.
TEST_F(InputCommands, clear_input_by_port) {
    struct Row {
        const char* line;
        int word1, word2;
        bool host, axes, triggers;
    };
    // Port 2 is the special case. Port 7 acts like port 1, and a missing port or port 0 clears
    // both words.
    const Row rows[] = {
        {R"({"cmd":"clear_input","port":2})", 0xFFDF, -1, true, true, true},
        {R"({"cmd":"clear_input","port":1})", -1, 0xFFEF, false, false, true},
        {R"({"cmd":"clear_input","port":7})", -1, 0xFFEF, false, false, true},
        {R"({"cmd":"clear_input"})", -1, -1, false, false, true},
        {R"({"cmd":"clear_input","port":0})", -1, -1, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        debug_input_reset_for_tests();
        // Everything a clear could touch is set first, so each row shows both what went and what
        // stayed. The port 2 and host requests come after the port 1 request and must not disturb
        // it.
        run(handle_set_input, R"({"buttons":"FFDF","pad_type":1,"lx":3,"lt":9})");
        run(handle_set_input, R"({"buttons":"FFEF","port":2})");
        run(handle_set_input, R"({"layer":"host","buttons":"FFFE"})");
        EXPECT_EQ(run(handle_clear_input, r.line), ok());
        EXPECT_EQ(debug_server_get_input_override(), r.word1);
        EXPECT_EQ(debug_server_get_input_override_port2(), r.word2);
        EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), r.host ? 1 : 0);
        uint8_t axes[4];
        EXPECT_EQ(debug_server_get_axis_override(axes), r.axes ? 1 : 0);
        // The row's axes flag serves for the pad type too, since the two are cleared together.
        EXPECT_EQ(debug_server_get_pad_type_override(), r.axes ? 1 : -1);
        EXPECT_EQ(debug_server_get_trigger_override(nullptr, nullptr), r.triggers ? 1 : 0);
    }
}

TEST_F(InputCommands, pad_status_reports_both_slots_and_the_overrides) {
    // An override of -1 means none. The axes still report the centre when no override is valid, so
    // a reader has to look at override_axes_valid to tell that from a real centred hold.
    const std::string idle =
        "{\"id\":4,\"ok\":true,\"pad\":\"0xFFFF\","
        "\"slot0\":{\"buttons\":\"0xFFFF\",\"connected\":false,\"analog\":false,\"type\":0,"
        "\"sticks\":[128,128,128,128],\"negcon\":[0,0,0],\"mode_locked\":false},"
        "\"slot1\":{\"buttons\":\"0xFFFF\",\"connected\":false,\"analog\":false,\"type\":0,"
        "\"sticks\":[128,128,128,128],\"negcon\":[0,0,0],\"mode_locked\":false},"
        "\"override\":-1,\"override_frames\":0,\"override_pad_type\":-1,\"override_p2\":-1,"
        "\"override_p2_frames\":0,\"override_axes\":[128,128,128,128],\"override_axes_valid\":false,"
        "\"host_layer\":false,\"host_buttons\":\"0xFFFF\",\"host_axes\":[128,128,128,128],\"host_lt\":0,"
        "\"host_rt\":0}\n\n";
    EXPECT_EQ(run(handle_pad_status, "{}", 4), idle);

    // Sets the emulated slot directly, with values that differ from the override and host values
    // below, so that a field filled from the wrong source would show.
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFBF);
    sio_set_pad_sticks(0, 1, 2, 3, 4);
    sio_set_pad_negcon(0, 5, 6, 7);
    run(handle_press, R"({"buttons":65534,"frames":5,"pad_type":1,"rx":40})");
    // A press on port 2 leaves the pad type and sticks alone, although it names neither. The reply
    // below still shows pad type 1 and rx 40 from the port 1 press, where a new press on port 1
    // would have dropped them.
    run(handle_press, R"({"buttons":65533,"frames":9,"port":2})");
    run(handle_set_input, R"({"layer":"host","buttons":"FEFF","lx":0,"ly":255,"lt":1,"rt":2})");
    // This read takes one of port 1's five frames, so the status shows 4 left. Port 2 isn't read
    // and keeps its 9, and asking for the status takes no frame itself.
    EXPECT_EQ(debug_server_get_input_override(), 65534);  // one frame taken
    EXPECT_EQ(run(handle_pad_status, "{}", 4),
              "{\"id\":4,\"ok\":true,\"pad\":\"0xFFBF\","
              "\"slot0\":{\"buttons\":\"0xFFBF\",\"connected\":true,\"analog\":false,\"type\":0,"
              "\"sticks\":[1,2,3,4],\"negcon\":[5,6,7],\"mode_locked\":false},"
              "\"slot1\":{\"buttons\":\"0xFFFF\",\"connected\":false,\"analog\":false,\"type\":0,"
              "\"sticks\":[128,128,128,128],\"negcon\":[0,0,0],\"mode_locked\":false},"
              "\"override\":65534,\"override_frames\":4,\"override_pad_type\":1,\"override_p2\":65533,"
              "\"override_p2_frames\":9,\"override_axes\":[128,128,40,128],\"override_axes_valid\":true,"
              "\"host_layer\":true,\"host_buttons\":\"0xFEFF\",\"host_axes\":[0,255,128,128],\"host_lt\":1,"
              "\"host_rt\":2}\n\n");
}

// ---------------------------------------------------------------- route

TEST_F(InputCommands, route_append_refusals) {
    struct Row {
        const char* line;
        std::string reply;
    };
    // Zero is a valid word (all buttons down), so it must not be confused with a missing one.
    // Words are decimal here, which makes "FFFF" a refusal. The last row has both values wrong and
    // shows that frames is checked first.
    const Row rows[] = {
        {R"({"cmd":"input_route_append","frames":3,"buttons":65535})",
         "{\"id\":7,\"ok\":true,\"steps\":1}\n\n"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":0})", "{\"id\":7,\"ok\":true,\"steps\":2}\n\n"},
        {R"({"cmd":"input_route_append","buttons":65535})", error_reply("frames must be positive")},
        {R"({"cmd":"input_route_append","frames":0,"buttons":65535})",
         error_reply("frames must be positive")},
        {R"({"cmd":"input_route_append","frames":-4,"buttons":65535})",
         error_reply("frames must be positive")},
        {R"({"cmd":"input_route_append","frames":2})", error_reply("buttons must be a 16-bit pad word")},
        {R"({"cmd":"input_route_append","frames":2,"buttons":65536})",
         error_reply("buttons must be a 16-bit pad word")},
        {R"({"cmd":"input_route_append","frames":2,"buttons":-1})",
         error_reply("buttons must be a 16-bit pad word")},
        {R"({"cmd":"input_route_append","frames":2,"buttons":"FFFF"})",
         error_reply("buttons must be a 16-bit pad word")},
        {R"({"cmd":"input_route_append","frames":0,"buttons":-1})", error_reply("frames must be positive")},
    };
    for (const Row& r : rows) EXPECT_EQ(run(handle_input_route_append, r.line), r.reply) << r.line;
    // Still two steps after eight refusals, and nothing plays until a start.
    EXPECT_EQ(run(handle_input_route_status, "{}"),
              "{\"id\":7,\"ok\":true,\"active\":false,\"steps\":2,\"index\":0,\"remaining\":0}\n\n");
    EXPECT_EQ(run(handle_input_route_start, "{}"),
              "{\"id\":7,\"ok\":true,\"steps\":2,\"start_frame\":100}\n\n");
    // The arguments are bad as well, so this reply proves that the check for a running route comes
    // before the checks on the values.
    EXPECT_EQ(run(handle_input_route_append, R"({"frames":0,"buttons":-1})"),
              error_reply("input route is active"));
    // A stop keeps the steps, which is why the next append counts 3 and not 1.
    EXPECT_EQ(run(handle_input_route_stop, "{}"), ok());
    EXPECT_EQ(run(handle_input_route_append, R"({"frames":1,"buttons":1})"),
              "{\"id\":7,\"ok\":true,\"steps\":3}\n\n");
}

// Fills the route to its limit and checks that the next step is refused, then that clearing really
// empties it.
TEST_F(InputCommands, the_route_holds_4096_steps) {
    for (unsigned i = 1; i <= DEBUG_INPUT_ROUTE_STEPS; ++i) {
        const std::string reply = run(handle_input_route_append, R"({"frames":1,"buttons":65535})");
        // An ASSERT, so a wrong count ends the test at the first bad step instead of reporting
        // thousands of follow-up failures.
        ASSERT_EQ(reply, "{\"id\":7,\"ok\":true,\"steps\":" + std::to_string(i) + "}\n\n");
    }
    EXPECT_EQ(run(handle_input_route_append, R"({"frames":1,"buttons":65535})"),
              error_reply("input route is full"));
    EXPECT_EQ(run(handle_input_route_clear, "{}"), ok());
    EXPECT_EQ(run(handle_input_route_status, "{}"),
              "{\"id\":7,\"ok\":true,\"active\":false,\"steps\":0,\"index\":0,\"remaining\":0}\n\n");
    // An empty route is refused at the start, so it never becomes active with nothing to play.
    EXPECT_EQ(run(handle_input_route_start, "{}"), error_reply("input route is empty"));
}

// Three steps of 2, 1 and 3 frames make six reads with a word and a seventh that finds the port
// free. The frame counter stands at 100 throughout: once started, the route moves on with the
// reads, not with the counter.
TEST_F(InputCommands, a_route_plays_step_by_step_and_ends) {
    run(handle_input_route_append, R"({"frames":2,"buttons":65503})");
    run(handle_input_route_append, R"({"frames":1,"buttons":65471})");
    run(handle_input_route_append, R"({"frames":3,"buttons":61439})");
    // Starting drops the port-1 hold, the stick and the pad-type overrides.
    run(handle_press, R"({"buttons":1,"frames":0,"pad_type":1,"lx":0})");
    run(handle_set_input, R"({"buttons":"FFFF","port":2})");
    // A start frame of 0 is already past, so the route starts at the current frame, 100.
    EXPECT_EQ(run(handle_input_route_start, R"({"at_frame":0})"),
              "{\"id\":7,\"ok\":true,\"steps\":3,\"start_frame\":100}\n\n");
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    EXPECT_EQ(debug_server_get_axis_override(nullptr), 0);
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFF);  // port 2 is left as it was
    // Each status is the one seen after the read beside it. When a step's last frame is taken, the
    // index moves on at once and remaining loads the next step's length: the second read still
    // answers 65503 but leaves index 1 with 1 frame left. In the same way the sixth read answers
    // 61439 while the route already reports itself ended.
    const struct {
        int word;
        const char* status;
    } frames[] = {
        {65503, "\"active\":true,\"steps\":3,\"index\":0,\"remaining\":1"},
        {65503, "\"active\":true,\"steps\":3,\"index\":1,\"remaining\":1"},
        {65471, "\"active\":true,\"steps\":3,\"index\":2,\"remaining\":3"},
        {61439, "\"active\":true,\"steps\":3,\"index\":2,\"remaining\":2"},
        {61439, "\"active\":true,\"steps\":3,\"index\":2,\"remaining\":1"},
        {61439, "\"active\":false,\"steps\":3,\"index\":3,\"remaining\":0"},
        {-1, "\"active\":false,\"steps\":3,\"index\":3,\"remaining\":0"},
    };
    // The order matters: the read takes the frame, then the status shows what it left behind.
    for (const auto& f : frames) {
        EXPECT_EQ(debug_server_get_input_override(), f.word);
        EXPECT_EQ(run(handle_input_route_status, "{}"),
                  std::string("{\"id\":7,\"ok\":true,") + f.status + "}\n\n");
    }
    // Started again it plays from the first step.
    run(handle_input_route_start, "{}");
    EXPECT_EQ(debug_server_get_input_override(), 65503);
    // A stop sets the index back to 0, whereas a route that plays to its end leaves it at the step
    // count, 3 in the table above.
    EXPECT_EQ(run(handle_input_route_stop, "{}"), ok());
    EXPECT_EQ(run(handle_input_route_status, "{}"),
              "{\"id\":7,\"ok\":true,\"active\":false,\"steps\":3,\"index\":0,\"remaining\":0}\n\n");
    EXPECT_EQ(debug_server_get_input_override(), -1);
}

// While a route waits, the frame counter decides when it begins. A hold set in the meantime is
// covered by the route, not lost.
TEST_F(InputCommands, a_route_can_wait_for_a_frame) {
    run(handle_input_route_append, R"({"frames":1,"buttons":65503})");
    EXPECT_EQ(run(handle_input_route_start, R"({"at_frame":103})"),
              "{\"id\":7,\"ok\":true,\"steps\":1,\"start_frame\":103}\n\n");
    run(handle_set_input, R"({"buttons":"FFFE"})");  // a hold answers while the route waits
    // Frames 100, 101 and 102 are answered by the hold. The loop leaves the counter at 103, the
    // frame the route waits for.
    for (; s_frame_count < 103; ++s_frame_count) EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    EXPECT_EQ(debug_server_get_input_override(), 65503);
    // The route's single step is spent, so the hold underneath answers again.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    // A frame already passed starts at once and reports the current frame.
    EXPECT_EQ(run(handle_input_route_start, R"({"at_frame":5})"),
              "{\"id\":7,\"ok\":true,\"steps\":1,\"start_frame\":103}\n\n");
    EXPECT_EQ(debug_server_get_input_override(), 65503);
    EXPECT_EQ(debug_server_get_input_override(), -1);  // starting dropped the hold
}

// Clearing port 2 has no effect on a route, because routes play on port 1. Clearing without a port
// stops it and rewinds the index, but the recorded step stays and could be started again.
TEST_F(InputCommands, clear_input_stops_the_route) {
    run(handle_input_route_append, R"({"frames":5,"buttons":65503})");
    run(handle_input_route_start, "{}");
    EXPECT_EQ(debug_server_get_input_override(), 65503);
    run(handle_clear_input, R"({"port":2})");
    EXPECT_EQ(debug_server_get_input_override(), 65503);
    run(handle_clear_input, "{}");
    EXPECT_EQ(run(handle_input_route_status, "{}"),
              "{\"id\":7,\"ok\":true,\"active\":false,\"steps\":1,\"index\":0,\"remaining\":0}\n\n");
    EXPECT_EQ(debug_server_get_input_override(), -1);
}

// ---------------------------------------------------------------- cold boot

TEST_F(InputCommands, the_cold_boot_pad_switch_holds_nothing_pressed_with_centred_sticks) {
    DebugInitSwitches sw{};
    // Zero initialisation would leave pad type 0, which is a real type. "Automatic" is -1 and has
    // to be set by hand.
    sw.pad_type = -1;
    // With the switch not armed, applying must leave each override off.
    debug_input_apply_switches(&sw);
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    EXPECT_EQ(sticks_text(), "");
    sw.pad_type = 1;
    sw.pad_override_armed = 1;
    debug_input_apply_switches(&sw);
    EXPECT_EQ(debug_server_get_pad_type_override(), 1);
    EXPECT_EQ(sticks_text(), "128,128,128,128");
    // Five reads with the same answer show a hold without a frame limit. The status gives this as
    // override_frames 0 beside an override that isn't -1.
    for (int f = 0; f < 5; ++f) EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
    EXPECT_NE(run(handle_pad_status, "{}")
                  .find("\"override\":65535,\"override_frames\":0,\"override_pad_type\":1,"),
              std::string::npos);
}

// ---------------------------------------------------------------- savestate

class SavestateCommands : public InputCommands {
protected:
    // The base fixture goes first here and last in TearDown, so the savestate module is reset
    // while the input state is still in place.
    void SetUp() override {
        InputCommands::SetUp();
        savestate_reset_for_tests();
    }
    void TearDown() override {
        savestate_reset_for_tests();
        InputCommands::TearDown();
    }
    // Each test gets its own directory to hand to savestate_configure, so slots can't be shared
    // between tests.
    karvo_test::TempDir dir_;
};

// The handler checks slot and op itself, then passes on the module's own reason when the request
// is refused. The order of the stages matters: not configured, unavailable for a stated reason,
// then configured with the reason cleared.
TEST_F(SavestateCommands, requests_go_through_the_savestate_module) {
    EXPECT_EQ(run(handle_savestate, R"({"cmd":"savestate","slot":1,"op":"save"})"),
              error_reply("savestate request refused (save states are not set up yet)"));
    EXPECT_EQ(savestate_pending(), 0);
    // A disc without a boot executable: the refusal names it, never the BIOS mode.
    savestate_set_unavailable_reason("the disc has no boot executable");
    // Save and load must both give the same reason and leave no request pending.
    for (const char* line : {R"({"cmd":"savestate","slot":1,"op":"save"})", R"({"cmd":"savestate","slot":1,"op":"load"})"}) {
        const std::string reply = run(handle_savestate, line);
        EXPECT_EQ(reply, error_reply("savestate request refused (the disc has no boot executable)")) << line;
        EXPECT_EQ(reply.find("LLE"), std::string::npos) << reply;
    }
    EXPECT_EQ(savestate_pending(), 0);
    savestate_set_unavailable_reason(nullptr);
    savestate_configure(dir_.path().c_str(), 1, 0x80010000u, "openbios", 0);
    struct Row {
        const char* line;
        std::string reply;
        int pending;
    };
    // A missing op and an unknown one have different messages; the empty string and "SAVE" count
    // as unknown, so the match is exact in case. Slot -1 is treated as missing, while 12 gets as
    // far as the module and is refused by range. A quoted slot is read as a number: "11" is the
    // last valid slot.
    const Row rows[] = {
        {R"({"cmd":"savestate","op":"save"})", error_reply("missing slot"), 0},
        {R"({"cmd":"savestate","slot":-1,"op":"save"})", error_reply("missing slot"), 0},
        {R"({"cmd":"savestate","slot":1})", error_reply("missing op"), 0},
        {R"({"cmd":"savestate","slot":1,"op":"saving"})", error_reply("op must be save|load"), 0},
        {R"({"cmd":"savestate","slot":1,"op":""})", error_reply("op must be save|load"), 0},
        {R"({"cmd":"savestate","slot":1,"op":"SAVE"})", error_reply("op must be save|load"), 0},
        {R"({"cmd":"savestate","slot":12,"op":"save"})",
         error_reply("savestate request refused (slot 12 is outside 0-11)"), 0},
        {R"({"cmd":"savestate","slot":3,"op":"save"})", "{\"id\":7,\"ok\":true,\"op\":\"save\",\"slot\":3}\n",
         1},
        {R"({"cmd":"savestate","slot":"11","op":"load"})",
         "{\"id\":7,\"ok\":true,\"op\":\"load\",\"slot\":11}\n", 1},
    };
    for (const Row& r : rows) {
        // An accepted row leaves a request pending, which would spoil the next row's count, so the
        // module is reset. It is then configured again, since without that it refuses requests as
        // not set up.
        savestate_reset_for_tests();
        savestate_configure(dir_.path().c_str(), 1, 0x80010000u, "openbios", 0);
        EXPECT_EQ(run(handle_savestate, r.line), r.reply) << r.line;
        EXPECT_EQ(savestate_pending(), r.pending) << r.line;
    }
    // The expected reply is built from the module's own status text, so the equality checks just
    // the wrapping. The two searches after it pin real content, and they rely on the last table
    // row being the load from slot 11.
    char members[256];
    savestate_status_json(members, sizeof members);
    EXPECT_EQ(run(handle_savestate_status, "{}"), std::string("{\"id\":7,\"ok\":true,") + members + "}\n");
    EXPECT_NE(std::string(members).find("\"pending\":1,"), std::string::npos) << members;
    EXPECT_NE(std::string(members).find("\"last_op\":\"load\",\"last_slot\":11"), std::string::npos)
        << members;
}

// The block is set on a configured module with a valid slot and op, so the title is the one thing
// left that can cause the refusal.
TEST_F(SavestateCommands, a_blocked_title_keeps_its_refusal) {
    savestate_configure(dir_.path().c_str(), 1, 0x80010000u, "openbios", 0);
    savestate_set_title_blocked(1);
    EXPECT_EQ(
        run(handle_savestate, R"({"slot":0,"op":"load"})"),
        error_reply("savestate request refused (save states are unavailable in this game mode)"));
    EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(InputCommands, snapshot_and_rewind_status) {
    // Site, pc and safety depend on the interrupt module's state, so the expected values are asked
    // from the same queries. What the test fixes is the member order, the eight hex digits of the
    // pc and the two idle callback fields.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    char expect[512];
    std::snprintf(expect, sizeof expect,
                  "{\"id\":7,\"ok\":true,\"callback_active\":false,\"host_call_depth\":0,\"site\":%d,"
                  "\"pc\":\"0x%08X\",\"safe\":%s}\n",
                  int(psx_irq_resume_context_snapshot_site()), pc,
                  psx_irq_resume_context_snapshot_safe_at(pc) ? "true" : "false");
    EXPECT_EQ(run(handle_snapshot_status, "{}"), expect);
    EXPECT_EQ(
        run(handle_rewind_status, "{}"),
        "{\"id\":7,\"ok\":true,\"enabled\":false,\"open\":false,\"title_blocked\":false,\"snaps\":0}\n\n");
}

// ---------------------------------------------------------------- turbo

TEST_F(InputCommands, turbo_takes_enabled_or_on) {
    struct Row {
        const char* line;
        std::string reply;
        int enabled;
    };
    // Any positive value is stored as 1, so 5 reads back as 1. When both names are given, enabled
    // wins even if it is 0. A negative enabled counts as absent and lets on decide. The literal
    // true isn't a number and is refused as missing.
    const Row rows[] = {
        {R"({"cmd":"turbo","enabled":1})", "{\"id\":7,\"ok\":true,\"enabled\":1}\n", 1},
        {R"({"cmd":"turbo","on":0})", "{\"id\":7,\"ok\":true,\"enabled\":0}\n", 0},
        {R"({"cmd":"turbo","enabled":5})", "{\"id\":7,\"ok\":true,\"enabled\":1}\n", 1},
        {R"({"cmd":"turbo","enabled":0,"on":1})", "{\"id\":7,\"ok\":true,\"enabled\":0}\n", 0},
        {R"({"cmd":"turbo","enabled":-1,"on":1})", "{\"id\":7,\"ok\":true,\"enabled\":1}\n", 1},
        {R"({"cmd":"turbo"})", error_reply("missing enabled"), 1},
        {R"({"cmd":"turbo","on":true})", error_reply("missing enabled"), 1},
    };
    // There is no reset between rows. The two refused rows expect 1 because the row before them
    // switched turbo on, so the order of the table must be kept.
    for (const Row& r : rows) {
        EXPECT_EQ(run(handle_turbo, r.line), r.reply) << r.line;
        EXPECT_EQ(debug_server_turbo_enabled(), r.enabled) << r.line;
        EXPECT_EQ(run(handle_turbo_state, "{}"),
                  "{\"id\":7,\"ok\":true,\"enabled\":" + std::to_string(r.enabled) + "}\n");
    }
}

// ---------------------------------------------------------------- dirty break

TEST_F(InputCommands, dirty_break_range_refusals) {
    struct Row {
        const char* line;
        std::string reply;
    };
    // Quoted addresses are hex, bare numbers decimal. So lo 4096 and hi "1000" are the same
    // address, 0x1000, and refused, while hi "0X1001" leaves a valid range of one byte. The
    // nine-digit hi in the last row ends up as 0xFFFFFFFF.
    const Row rows[] = {
        {R"({"cmd":"dirty_break_range","hi":"80010100"})", error_reply("missing lo")},
        {R"({"cmd":"dirty_break_range","lo":"80010000"})", error_reply("missing hi")},
        {R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010000"})", error_reply("invalid range")},
        {R"({"cmd":"dirty_break_range","lo":"80010100","hi":"0x80010000"})", error_reply("invalid range")},
        {R"({"cmd":"dirty_break_range","lo":"80010000","hi":"0x80010100"})",
         "{\"id\":7,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}\n"},
        {R"({"cmd":"dirty_break_range","lo":4096,"hi":"1000"})", error_reply("invalid range")},
        {R"({"cmd":"dirty_break_range","lo":4096,"hi":"0X1001"})",
         "{\"id\":7,\"ok\":true,\"active\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001001\"}\n"},
        {R"({"cmd":"dirty_break_range","lo":"0","hi":"1FFFFFFFF"})",
         "{\"id\":7,\"ok\":true,\"active\":true,\"lo\":\"0x00000000\",\"hi\":\"0xFFFFFFFF\"}\n"},
    };
    for (const Row& r : rows) {
        debug_input_reset_for_tests();
        EXPECT_EQ(run(handle_dirty_break_range, r.line), r.reply) << r.line;
        // Ties the armed flag to the reply: a refused range must not arm the break, an accepted
        // one must.
        EXPECT_EQ(s_dirty_break_active, r.reply.find("\"ok\":true") != std::string::npos ? 1 : 0) << r.line;
    }
}

// Follows one break through its life: idle, armed, hit, armed again, hit without a context, and
// cleared. A hit disarms the break but keeps its record for the status request.
TEST_F(InputCommands, the_dirty_break_fires_once_and_keeps_the_hit) {
    const std::string idle =
        "{\"id\":7,\"ok\":true,\"active\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"hits\":0,"
        "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
        "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n";
    EXPECT_EQ(run(handle_dirty_break_state, "{}"), idle);
    EXPECT_EQ(debug_dispatch_watch_armed(), 0);
    run(handle_dirty_break_range, R"({"lo":"80010000","hi":"80010100"})");
    EXPECT_NE(debug_dispatch_watch_armed(), 0);
    CPUState cpu{};
    // Registers by MIPS number: 31 is ra, 4 to 7 are a0 to a3 and 29 is sp. Each gets its own
    // value, so a swapped field in the reply would show.
    cpu.gpr[31] = 0x80012345u;
    for (int i = 0; i < 4; ++i) cpu.gpr[4 + i] = 0xA0u + uint32_t(i);
    cpu.gpr[29] = 0x801FFF00u;
    // Above 32 bits on purpose. The hit reports frame 5, the low 32 bits of 0x100000005.
    s_frame_count = 0x100000005ull;
    // Four bytes below lo, so outside: no hit, and the break stays armed for the calls below.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8000FFFCu, &cpu), 0);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100u, &cpu), 0);  // hi is outside
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010040u, &cpu), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010040u, &cpu), 0);  // one-shot
    const std::string hit =
        "{\"id\":7,\"ok\":true,\"active\":false,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"hits\":1,"
        "\"target\":\"0x80010040\",\"ra\":\"0x80012345\",\"a0\":\"0x000000A0\",\"a1\":\"0x000000A1\","
        "\"a2\":\"0x000000A2\",\"a3\":\"0x000000A3\",\"sp\":\"0x801FFF00\",\"frame\":5,\"paused\":false}\n";
    EXPECT_EQ(run(handle_dirty_break_state, "{}"), hit);
    // With the break spent and no other watch set, the dispatcher is told to stop handing over
    // addresses.
    EXPECT_EQ(debug_dispatch_watch_armed(), 0);
    // Arming again clears the last hit's record; the hit count goes on.
    run(handle_dirty_break_range, R"({"lo":"80010000","hi":"80010100"})");
    EXPECT_EQ(
        run(handle_dirty_break_state, "{}"),
        "{\"id\":7,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"hits\":1,"
        "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
        "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n");
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, nullptr), 1);  // no context: registers 0
    EXPECT_NE(run(handle_dirty_break_state, "{}")
                  .find("\"hits\":2,\"target\":\"0x80010000\",\"ra\":\"0x00000000\""),
              std::string::npos);
    run(handle_dirty_break_range, R"({"lo":"80010000","hi":"80010100"})");
    EXPECT_EQ(run(handle_dirty_break_clear, "{}"), ok());
    // The address is inside the range, so the 0 can only come from the clear.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, &cpu), 0);
}

// The dispatcher hands its addresses over only while a watch is armed.
void f_first(CPUState* c) {
    c->pc = 0x80005100u;
}
void f_second(CPUState* c) {
    // Overwrites a0, which lets the test tell whether the break recorded the registers before or
    // after this function ran.
    c->gpr[4] = 0x44u;
    c->pc = 0;
}
// The rows are keyed without the 0x80000000 segment bit, although the test dispatches to
// 0x80005000 and f_first jumps to 0x80005100.
const PsxDispatchRow k_rows[] = {{0x5000, f_first}, {0x5100, f_second}};
const PsxBiosDispatcher k_disp = {k_rows, 2, nullptr, 0, 0};

TEST_F(InputCommands, the_dispatcher_feeds_the_dirty_break) {
    CPUState cpu{};
    test_machine_boot(&cpu);
    cpu.gpr[31] = 0x80001234u;
    // A run with nothing armed comes first and must leave the hit count at 0.
    psx_bios_dispatch_run(&k_disp, &cpu, 0x80005000u, 0);
    EXPECT_NE(run(handle_dirty_break_state, "{}").find("\"hits\":0,"), std::string::npos);
    // Covers the second function alone, so the dispatch to 0x80005000 must pass without a hit.
    run(handle_dirty_break_range, R"({"lo":"80005100","hi":"80005104"})");
    // The first run left 0x44 in a0. It is set to 0x11 so that the recorded value can be told from
    // the one f_second writes.
    cpu.gpr[4] = 0x11u;
    psx_bios_dispatch_run(&k_disp, &cpu, 0x80005000u, 0);
    const std::string state = run(handle_dirty_break_state, "{}");
    EXPECT_NE(state.find("\"active\":false,\"lo\":\"0x80005100\",\"hi\":\"0x80005104\",\"hits\":1,"
                         "\"target\":\"0x80005100\",\"ra\":\"0x80001234\",\"a0\":\"0x00000011\""),
              std::string::npos)
        << state;                  // the registers at the dispatch, before the function ran
    EXPECT_EQ(cpu.gpr[4], 0x44u);  // and the dispatch went on
    // Pairs with test_machine_boot above. The checks in between are EXPECTs, so a failure doesn't
    // skip the release.
    test_machine_release();
}

// The same hook serves a second user. A cycle watch alone is enough to arm it, and the call counts
// a hit there yet returns 0, because no break range is set.
TEST_F(InputCommands, the_dispatch_hook_feeds_the_cycle_watch) {
    // The base fixture doesn't reset the probes, so the test does it at both ends. A watch left
    // armed would break the tests that expect debug_dispatch_watch_armed to be 0.
    debug_probes_reset_for_tests();
    EXPECT_EQ(debug_dispatch_watch_armed(), 0);
    run(handle_cyc_watch, R"({"pc":"80005000","n":2})");
    ASSERT_NE(debug_dispatch_watch_armed(), 0);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80005000u, nullptr), 0);
    EXPECT_EQ(debug_cyc_watch()->hits, 1u);
    debug_probes_reset_for_tests();
}

// ---------------------------------------------------------------- host frame wiring

TEST_F(InputCommands, the_host_applies_a_live_override_to_port_1) {
    // Must come before the press. The press replaces the buttons and sets the sticks but leaves
    // the triggers, so both requests are in force together: 65503 (0xFFDF) with triggers 30 and
    // 40.
    run(handle_set_input, R"({"buttons":"FFFF","lt":30,"rt":40})");
    run(handle_press, R"({"buttons":65503,"frames":2,"lx":200,"ly":10})");
    for (int f = 0; f < 2; ++f) {
        sio_set_pad_state_slot(0, 0xFFFF);  // what sampling left this frame
        debug_pad_override_take();
        debug_pad_override_apply();
        EXPECT_EQ(sio_get_pad_buttons(), 0xFFDF) << f;
        uint8_t st[4], ng[3];
        sio_get_pad_sticks(0, st);
        EXPECT_EQ(st[0], 200);
        EXPECT_EQ(st[1], 10);
        // The press names no rx, so that axis is at the centre.
        EXPECT_EQ(st[2], 0x80);
        sio_get_pad_negcon(0, ng);
        EXPECT_EQ(ng[0], 40);  // right trigger as I
        EXPECT_EQ(ng[1], 30);  // left trigger as II
        // A late resample applies the same frame again without taking another.
        sio_set_pad_state_slot(0, 0xFFFF);
        debug_pad_override_apply();
        EXPECT_EQ(sio_get_pad_buttons(), 0xFFDF);
    }
    // Both frames of the press are used up. This take finds nothing, and apply must leave the
    // sampled word in place.
    sio_set_pad_state_slot(0, 0xFFFE);
    debug_pad_override_take();
    debug_pad_override_apply();
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFFE) << "the press has ended: sampled input stays";
}

// The three sources have a fixed order: a port 1 override goes over the host layer, which goes
// over sampled input.
TEST_F(InputCommands, the_host_layer_replaces_sampled_input) {
    run(handle_set_input, R"({"layer":"host","buttons":"EFFF"})");
    sio_set_pad_state_slot(0, 0xFFFE);
    debug_pad_override_take();
    debug_pad_override_apply();
    // Replaced, not merged: combining the pressed bits of 0xEFFF and 0xFFFE would give 0xEFFE.
    EXPECT_EQ(sio_get_pad_buttons(), 0xEFFF);
    // A port-1 override goes over the host layer.
    run(handle_press, R"({"buttons":65407,"frames":1})");
    debug_pad_override_take();
    debug_pad_override_apply();
    EXPECT_EQ(sio_get_pad_buttons(), 65407);
    // Drops the host layer along with port 1. The take that follows is needed so that apply works
    // from the cleared state and not from the frame taken before.
    run(handle_clear_input, "{}");
    sio_set_pad_state_slot(0, 0xFFFE);
    debug_pad_override_take();
    debug_pad_override_apply();
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFFE);
}

// ---------------------------------------------------------------- capture mark

class CaptureMark : public InputCommands {
protected:
    // Runs after the base setup because it overrides part of it: the frame counter goes from 100
    // to 0, so the frame numbers in the expected replies count from the test's first recorded
    // frame.
    void SetUp() override {
        InputCommands::SetUp();
        debug_history_reset_for_tests(1);
        debug_image_set_card_dir(dir_.path().c_str());
        gr_set_backend(0);
        gpu_init();
        s_frame_count = 0;
        saved_cpu_ = debug_cpu_ptr;
        // The global points into this fixture object, so TearDown has to put the old pointer back
        // before the object is gone.
        debug_cpu_ptr = &cpu_;
        // A 320 x 240 15-bit display at VRAM (64, 16).
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));
        gpu_write_gp1(0x05000000u | 64u | (16u << 10));
        // Parameter 0 turns the display on.
        gpu_write_gp1(0x03000000u);
        debug_history_init_rings();
    }
    void TearDown() override {
        debug_input_reset_for_tests();
        debug_history_reset_for_tests(-1);
        debug_image_set_card_dir(nullptr);
        debug_cpu_ptr = saved_cpu_;
        gpu_init();
        InputCommands::TearDown();
    }
    // Builds the whole status reply. wide_ok and gp0_ring are fixed at 0 and [0,0], so a test that
    // produced a wide image or filled that ring would need more parameters.
    static std::string status(int frozen, uint64_t mark_frame, uint64_t count, const std::string& path,
                              int ring_lo, int ring_hi, uint64_t frame) {
        return "{\"id\":7,\"ok\":true,\"frozen\":" + std::to_string(frozen) +
               ",\"mark_frame\":" + std::to_string(mark_frame) + ",\"count\":" + std::to_string(count) +
               ",\"wide_path\":\"" + path + "\",\"wide_ok\":0,\"display_ring\":[" + std::to_string(ring_lo) +
               "," + std::to_string(ring_hi) + "],\"gp0_ring\":[0,0],\"frame\":" + std::to_string(frame) +
               "}\n";
    }
    karvo_test::TempDir dir_;
    CPUState cpu_{};
    CPUState* saved_cpu_ = nullptr;
};

// Traces the frame counter and the ring side by side. Recording while frozen still moves the
// counter, but the ring's upper bound stays where the mark found it.
TEST_F(CaptureMark, a_mark_freezes_the_rings_until_released) {
    // A request without op means status. An empty op is something else and is refused at the end
    // of the test.
    EXPECT_EQ(run(handle_capture_mark, "{}"), status(0, 0, 0, "", 0, 0, 0));
    // Records frames 0, 1 and 2. The ring then spans 0 to 2 while the counter stands at 3, the
    // number of the next frame.
    for (int i = 0; i < 3; ++i) debug_server_record_frame();
    EXPECT_EQ(run(handle_capture_mark, R"({"op":"status"})"), status(0, 0, 0, "", 0, 2, 3));
    // The mark takes the counter's value, 3, not the last recorded frame, 2, and the file name is
    // built from the same number.
    EXPECT_EQ(run(handle_capture_mark, R"({"op":"mark"})"),
              status(1, 3, 1, "capture_mark_3_wide.png", 0, 2, 3));
    EXPECT_EQ(present_image_ring_frozen(), 1);
    EXPECT_EQ(debug_server_capture_frozen(), 1);
    for (int i = 0; i < 2; ++i) debug_server_record_frame();
    // A second mark while one is in force places nothing; the ring kept still.
    EXPECT_EQ(run(handle_capture_mark, R"({"op":"mark"})"),
              status(1, 3, 1, "capture_mark_3_wide.png", 0, 2, 5));
    // A release lifts the freeze but keeps the last mark's frame, count and path for later status
    // requests.
    EXPECT_EQ(run(handle_capture_mark, R"({"op":"release"})"),
              status(0, 3, 1, "capture_mark_3_wide.png", 0, 2, 5));
    EXPECT_EQ(present_image_ring_frozen(), 0);
    // The counter moved on to 5 during the freeze, so this records frame 5 and the ring's upper
    // bound jumps from 2 to 5. The next mark is then placed at frame 6 with count 2.
    debug_server_record_frame();
    EXPECT_EQ(run(handle_capture_mark, R"({"op":"mark"})"),
              status(1, 6, 2, "capture_mark_6_wide.png", 0, 5, 6));
    // Returns 1 although it places no new mark: the status on the next line still shows frame 6
    // and count 2.
    EXPECT_EQ(debug_server_capture_mark(), 1);  // the host's call: already in force
    EXPECT_EQ(run(handle_capture_mark, "{}"), status(1, 6, 2, "capture_mark_6_wide.png", 0, 5, 6));
    EXPECT_EQ(run(handle_capture_mark, R"({"op":"freeze"})"), error_reply("op must be status|mark|release"));
    EXPECT_EQ(run(handle_capture_mark, R"({"op":""})"), error_reply("op must be status|mark|release"));
}

}  // namespace
