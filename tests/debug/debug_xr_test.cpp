// OpenXR and stereo commands: the bridge is built without a runtime, so its
// records are the empty ones and enabling is refused; each reply is compared
// byte for byte and checked to be one JSON value. The stereo dump is armed
// into a temporary state folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_xr.h"
#include "include/psx_openxr.h"
#include "runtime/core/render_transaction.h"
#include "reply_json_check.h"

namespace {

// Calls the OpenXR and stereo command handlers directly, with no socket, and compares what they
// leave in the shared reply buffer with JSON text spelled out in full. Requests go through run(),
// which copies the buffer and drops one closing newline, while the views test reads the buffer
// itself because its newlines are part of what it checks. The bridge and stereo records outlive a
// single test, so the tests either allow for what an earlier one changed, as with the stage and
// the hand sequence, or put back what they altered.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

bool is_json(const std::string& s) {
    return reply_json::Reader(s).whole();
}

// `text` is pasted in without escaping, so it must hold no quotes or backslashes. The default id
// matches the 7 written in the request lines.
std::string error_reply(const char* text, int id = 7) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}";
}

// The statistics of a bridge that never ran, under `stage`.
std::string empty_stats(const std::string& stage, int id = 7) {
    // Key order and the six decimals of the fractional fields count, since callers compare the
    // whole string. `stage` is the one text that varies, because an enable request changes it even
    // when it is refused.
    return "{\"id\":" + std::to_string(id) +
           ",\"ok\":true,\"compiled\":0,\"enabled\":0,\"initialized\":0,\"running\":0,\"state\":0,"
           "\"tracking\":0,\"frame_open\":0,\"result\":0,\"stage\":\"" +
           stage +
           "\",\"runtime\":\"\",\"last_failure\":\"\",\"last_failure_result\":0,\"view_flags\":0,\"waits\":0,"
           "\"submitted\":0,\"empty\":0,\"failures\":0,\"predicted_time\":0,\"ipd_m\":0.000000,"
           "\"units_per_meter\":0.000000,\"gl_version\":0,\"min_gl_version\":0,\"max_gl_version\":0,"
           "\"swapchain_format\":0,\"submitted_layer\":0,\"quad_submitted\":0,\"submitted_source\":0,"
           "\"native_submitted\":0,\"submitted_native_frame\":0,\"quad_distance_m\":0.000000,"
           "\"quad_width_m\":0.000000,\"quad_height_m\":0.000000,\"losses\":0}";
}

// The sequence is a parameter because a recenter moves it; the rest of an empty snapshot is fixed,
// including an age of 4294967295, the largest unsigned 32-bit value, instead of 0.
std::string empty_hands(unsigned long long sequence) {
    const std::string pose =
        "{\"active\":0,\"flags\":0,\"position_m\":[0.000000000,0.000000000,0.000000000],"
        "\"orientation_xyzw\":[0.000000000,0.000000000,0.000000000,0.000000000]}";
    // Two poses make one row and the reply holds the row twice, so four identical empty poses are
    // expected.
    const std::string hand = "[" + pose + "," + pose + "]";
    return "{\"id\":7,\"ok\":true,\"sequence\":" + std::to_string(sequence) +
           ",\"synthetic\":0,\"focused\":0,\"origin_valid\":0,\"predicted_time\":0,\"age_ms\":4294967295,"
           "\"origin_position_m\":[0.000000000,0.000000000,0.000000000],"
           "\"origin_orientation_xyzw\":[0.000000000,0.000000000,0.000000000,0.000000000],\"pose\":[" +
           hand + "," + hand + "]}";
}

unsigned long long hands_sequence() {
    PsxOpenxrHands h{};
    // The size is filled in before the call, on an otherwise zeroed struct. The check below is an
    // EXPECT because gtest's ASSERT macros need a function returning void; after a failure the
    // caller still gets whatever sequence the struct holds.
    h.struct_size = sizeof h;
    EXPECT_EQ(psx_openxr_hands(&h), 1);
    return (unsigned long long)h.sequence;
}

// The bridge's stage starts as "off" and only an enable request renames it,
// so the first test checks the untouched records before anything enables.
TEST(DebugXr, stats_read_off_and_zeros_until_an_enable_names_the_stage) {
    PsxOpenxrStats s{};
    psx_openxr_stats(&s);
    // A null stage is what the handler prints as "off". Once the enable row below has run, the
    // stage stays named for the rest of the process, so a repeated run in the same process skips
    // here instead of failing.
    if (s.stage) GTEST_SKIP() << "an earlier test in this process enabled the bridge";
    const std::string before = run(handle_openxr_stats, "{\"cmd\":\"openxr_stats\",\"id\":7}");
    EXPECT_EQ(before, empty_stats("off"));
    EXPECT_TRUE(is_json(before));

    // Row order matters: the first row is refused but still changes the stage from "off" to
    // "not_compiled", which the later rows expect. An enable of 0, of -1 or left out is answered
    // with the statistics, not an error. `id` must agree with the id inside `line`, since the
    // handler receives it separately.
    struct Row {
        DebugCommandHandler handler;
        int id;
        const char* line;
        std::string want;
    } rows[] = {
        {handle_openxr_control, 7, "{\"cmd\":\"openxr_control\",\"id\":7,\"enable\":1}",
         error_reply("OpenXR enable refused (not compiled or rendering)")},
        {handle_openxr_stats, 7, "{\"cmd\":\"openxr_stats\",\"id\":7}", empty_stats("not_compiled")},
        {handle_openxr_control, 7, "{\"cmd\":\"openxr_control\",\"id\":7,\"enable\":0}",
         empty_stats("not_compiled")},
        {handle_openxr_control, 7, "{\"cmd\":\"openxr_control\",\"id\":7}", empty_stats("not_compiled")},
        {handle_openxr_control, -3, "{\"cmd\":\"openxr_control\",\"id\":-3,\"enable\":-1}",
         empty_stats("not_compiled", -3)},
    };
    for (const Row& r : rows) {
        const std::string got = run(r.handler, r.line, r.id);
        EXPECT_EQ(got, r.want) << r.line;
        EXPECT_TRUE(is_json(got)) << got;
    }
}

TEST(DebugXr, recenter_advances_the_hand_snapshot_by_one) {
    // Measured first because the count belongs to the process, not to this test. Starting from 4,
    // the hands reply shows 4, the recenter makes it 5, and a recenter of 0 leaves it at 5.
    const unsigned long long before = hands_sequence();
    EXPECT_EQ(run(handle_openxr_hands, "{\"cmd\":\"openxr_hands\",\"id\":7}"), empty_hands(before));
    const std::string control =
        run(handle_openxr_control, "{\"cmd\":\"openxr_control\",\"id\":7,\"recenter\":1}");
    EXPECT_TRUE(is_json(control)) << control;
    // Just the start of the reply is compared: its stage is "off" or "not_compiled" depending on
    // whether the enable test ran before.
    EXPECT_NE(control.find("\"ok\":true,\"compiled\":0"), std::string::npos) << control;
    const std::string hands = run(handle_openxr_hands, "{\"cmd\":\"openxr_hands\",\"id\":7}");
    EXPECT_EQ(hands, empty_hands(before + 1));
    EXPECT_TRUE(is_json(hands)) << hands;
    // recenter 0 leaves the snapshot alone.
    run(handle_openxr_control, "{\"cmd\":\"openxr_control\",\"id\":7,\"recenter\":0}");
    EXPECT_EQ(hands_sequence(), before + 1);
}

TEST(DebugXr, views_span_four_lines_head_two_eyes_and_the_close) {
    // Called without run(), which would strip the final newline that the expected text includes.
    // The line breaks fall between JSON tokens, so the reply still parses as one value.
    debug_server_run_handler(handle_openxr_views, 7, "{\"cmd\":\"openxr_views\",\"id\":7}");
    const std::string reply(debug_reply_data(), debug_reply_len());
    // Starts with a comma because it follows the eye number, the one thing that differs between
    // the two eyes. The rotation is nine zeros, not an identity matrix.
    const std::string eye_tail =
        ",\"position_m\":[0.000000,0.000000,0.000000],"
        "\"orientation_xyzw\":[0.000000,0.000000,0.000000,0.000000],"
        "\"fov_lrud\":[0.000000,0.000000,0.000000,0.000000],\"rotation_q12\":[0,0,0,0,0,0,0,0,0],"
        "\"translation\":[0,0,0],\"projection_q16\":[0,0,0,0]}";
    EXPECT_EQ(
        reply,
        "{\"id\":7,\"ok\":true,\"predicted_time\":0,\"submitted_pair_id\":0,\"submitted_guest_cycle\":0,"
        "\"submitted_predicted_time\":0,\"eyes\":[\n"
        "{\"eye\":0" +
            eye_tail + ",\n{\"eye\":1" + eye_tail + "\n]}\n");
    EXPECT_TRUE(is_json(reply)) << reply;
}

TEST(DebugXr, input_reports_the_empty_snapshot_and_no_external_source) {
    const std::string got = run(handle_openxr_input, "{\"cmd\":\"openxr_input\",\"id\":7}");
    EXPECT_EQ(got,
              "{\"id\":7,\"ok\":true,\"sequence\":0,\"synthetic\":0,\"focused\":0,\"active\":[0,0],"
              "\"stick\":[[0.000000,0.000000],[0.000000,0.000000]],\"trigger\":[0.000000,0.000000],"
              "\"squeeze\":[0.000000,0.000000],\"trigger_active\":[0,0],\"squeeze_active\":[0,0],"
              "\"buttons\":[0,0],\"buttons_active\":[0,0],\"p1_source\":0}");
    EXPECT_TRUE(is_json(got)) << got;
}

TEST(DebugXr, stereo_stats_without_a_pair_are_zeros_and_no_captures) {
    const std::string got = run(handle_stereo_stats, "{\"cmd\":\"stereo_stats\",\"id\":7}");
    // No OpenGL pipeline here: the stereo status is 1.
    EXPECT_EQ(
        got,
        "{\"id\":7,\"ok\":true,\"attempts\":0,\"pairs\":0,\"refused\":0,\"failed\":0,\"shed\":0,\"status\":1,"
        "\"last_pair_id\":0,\"last_guest_cycle\":0,\"eye_cycles\":[0,0],"
        "\"eye_hashes\":[\"0000000000000000\",\"0000000000000000\"],\"eye_view\":[[0,0,0],[0,0,0]],"
        "\"last_eye\":-1,\"last_failure\":\"\",\"last_failed_attempt\":0,\"last_failed_eye\":0,"
        "\"last_failed_reason\":\"\",\"retained_pair_id\":0,\"last_pair_ms\":0.000,\"avg_pair_ms\":0.000,"
        "\"published\":{\"valid\":0,\"pair_id\":0,\"guest_cycle\":0,\"width\":0,\"height\":0,"
        "\"staged_mask\":0,\"mode\":0,\"presents\":0},\"captures\":[]}");
    EXPECT_TRUE(is_json(got)) << got;
}

// Failure texts come from the pair procedure as they are: quotes, backslashes
// and control bytes are escaped so the reply stays one JSON value.
TEST(DebugXr, stereo_failure_texts_are_escaped) {
    // This points at the live record, so it is copied first and restored right after the reply is
    // taken, before the checks; otherwise the planted texts would show up in later stereo
    // statistics.
    RenderStereoStats* live = render_pass_stereo_stats();
    const RenderStereoStats saved = *live;
    live->last_failure = "eye \"0\" at C:\\x\n";
    live->last_failed_reason = "\t";
    const std::string got = run(handle_stereo_stats, "{\"cmd\":\"stereo_stats\",\"id\":7}");
    *live = saved;
    EXPECT_NE(got.find("\"last_failure\":\"eye \\\"0\\\" at C:\\\\x\\u000A\","), std::string::npos) << got;
    EXPECT_NE(got.find("\"last_failed_reason\":\"\\u0009\","), std::string::npos) << got;
    EXPECT_TRUE(is_json(got)) << got;
}

TEST(DebugXr, stereo_dump_checks_count_and_path_and_arms_a_plain_folder) {
    const std::filesystem::path card = std::filesystem::temp_directory_path() / "karvo_debug_xr_dump";
    // The folder name is fixed, so leftovers of an interrupted run are cleared first; a stale
    // entry could upset the folder listing below.
    std::filesystem::remove_all(card);
    std::filesystem::create_directories(card);
    debug_image_set_card_dir(card.c_str());
    // Asked for after the card folder is set, because the output folder depends on it.
    const std::filesystem::path out = debug_image_output_dir();
    // Counts 0 and 101 sit just outside the range and 100 is its upper end. An absent path is an
    // error, but an empty one is accepted, and its reply shows that a missing count means 1.
    struct Row {
        const char* line;
        std::string want;
    } rows[] = {
        {"{\"cmd\":\"stereo_dump\",\"id\":7,\"count\":0,\"path\":\"pairs\"}",
         error_reply("count must be 1..100")},
        {"{\"cmd\":\"stereo_dump\",\"id\":7,\"count\":101,\"path\":\"pairs\"}",
         error_reply("count must be 1..100")},
        {"{\"cmd\":\"stereo_dump\",\"id\":7,\"count\":3}", error_reply("missing path")},
        {"{\"cmd\":\"stereo_dump\",\"id\":7,\"path\":\"../pairs\"}",
         error_reply("path must be a plain file name")},
        {"{\"cmd\":\"stereo_dump\",\"id\":7,\"path\":\"a/b\"}",
         error_reply("path must be a plain file name")},
        {"{\"cmd\":\"stereo_dump\",\"id\":7,\"path\":\"..\"}", error_reply("path must be a plain file name")},
        {"{\"cmd\":\"stereo_dump\",\"id\":7,\"path\":\"\"}", "{\"id\":7,\"ok\":true,\"count\":1}"},
        {"{\"cmd\":\"stereo_dump\",\"id\":7,\"count\":100,\"path\":\"pairs\"}",
         "{\"id\":7,\"ok\":true,\"count\":100}"},
    };
    for (const Row& r : rows) {
        const std::string got = run(handle_stereo_dump, r.line);
        EXPECT_EQ(got, r.want) << r.line;
        EXPECT_TRUE(is_json(got)) << got;
    }
    // Only the accepted plain name made a folder.
    std::vector<std::string> made;
    // Listing the output folder also covers the refused rows: had "../pairs" or "a/b" left an
    // entry here, the list would not be exactly "pairs".
    for (const auto& e : std::filesystem::directory_iterator(out))
        made.push_back(e.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"pairs"});
    EXPECT_FALSE(std::filesystem::exists(card / "pairs"));
    // The last row armed a dump into the folder about to be deleted, so an empty path is sent
    // while that folder still exists. The card folder setting is then cleared before the removal,
    // so later code is not left with a deleted path.
    run(handle_stereo_dump, "{\"cmd\":\"stereo_dump\",\"id\":7,\"path\":\"\"}");
    debug_image_set_card_dir(nullptr);
    std::filesystem::remove_all(card);
}

}  // namespace
