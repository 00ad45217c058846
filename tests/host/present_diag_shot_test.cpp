// The screenshot request slot: name checks, replacement, take and done, and
// the PNG written only inside the screenshots folder, atomically.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/present_diag.h"
#include "platform/fs.h"
#include "stb_image.h"
#include "support/test_paths.h"

namespace {

// Puts each test in the one setup where requests are accepted: not headless, renderer 1, and a
// temporary folder. The saved globals are member initializers, so they are read before SetUp
// overwrites them.
struct PresentShot : ::testing::Test {
    karvo_test::TempDir dir;
    bool saved_headless = g_headless;
    int32_t saved_renderer = g_video_renderer;
    void SetUp() override {
        present_diag_reset_for_tests();
        present_shot_set_folder_for_tests(dir / "screenshots");
        g_headless = false;
        g_video_renderer = 1;
    }
    // Runs before the members are destroyed, so the temporary folder is unset while it still
    // exists.
    void TearDown() override {
        present_diag_reset_for_tests();
        present_shot_set_folder_for_tests({});
        g_headless = saved_headless;
        g_video_renderer = saved_renderer;
    }
};

TEST_F(PresentShot, names_with_separators_or_dotdot_are_refused_with_a_sentence) {
    // Two dots in a row are refused anywhere in the name, even without a separator as in "x..png";
    // single dots, spaces and dashes pass.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"shot.png", true},      {"a b-1.png", true},      {"../evil.png", false},
        {"sub/shot.png", false}, {"/tmp/shot.png", false}, {"back\\slash.png", false},
        {"..", false},           {"x..png", false},        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(present_shot_request(c.name), c.accepted ? 1 : 0);
        const std::string why = present_shot_refusal();
        if (c.accepted)
            EXPECT_TRUE(why.empty());
        else {
            // Must stop the test on an empty reason, because back() on an empty string is
            // undefined.
            ASSERT_FALSE(why.empty());
            EXPECT_EQ(why.back(), '.');
        }
    }
}

TEST_F(PresentShot, headless_and_vulkan_runs_refuse_requests) {
    g_headless = true;
    EXPECT_EQ(present_shot_request("a.png"), 0);
    // Headless is switched off again so that the next refusal can only come from the renderer.
    g_headless = false;
    g_video_renderer = 2;
    EXPECT_EQ(present_shot_request("a.png"), 0);
    char buf[64];
    // A refused request leaves nothing pending.
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
}

TEST_F(PresentShot, second_request_replaces_the_first_and_take_consumes_it) {
    ASSERT_EQ(present_shot_request("first.png"), 1);
    ASSERT_EQ(present_shot_request("second.png"), 1);
    char buf[64];
    // Takes with no buffer or zero size answer 0 without consuming the request; the valid take
    // below still gets the name.
    EXPECT_EQ(present_shot_take(nullptr, 64), 0);
    EXPECT_EQ(present_shot_take(buf, 0), 0);
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "second.png");
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
    // A short buffer gets the name cut to size - 1.
    ASSERT_EQ(present_shot_request("second.png"), 1);
    // Room for three characters and the terminator, so "second.png" becomes "sec".
    char small[4];
    ASSERT_EQ(present_shot_take(small, sizeof small), 1);
    EXPECT_STREQ(small, "sec");
}

TEST_F(PresentShot, service_writes_the_png_in_the_folder_and_bumps_the_sequence) {
    // Width and height differ so that swapping them would show. The 45 byte values are all
    // distinct, since 17 is odd and fewer than 256 are used.
    const int w = 5, h = 3;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 17);
    // The sequence is compared with this starting value rather than with a fixed number. A call
    // with nothing pending must leave it alone.
    const uint32_t seq0 = present_shot_seq();
    EXPECT_FALSE(present_shot_service(rgb.data(), w, h));  // nothing pending
    EXPECT_EQ(present_shot_seq(), seq0);

    ASSERT_EQ(present_shot_request("frame.png"), 1);
    EXPECT_TRUE(present_shot_service(rgb.data(), w, h));
    EXPECT_EQ(present_shot_seq(), seq0 + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    const auto path = dir / "screenshots" / "frame.png";
    int dw = 0, dh = 0, n = 0;
    std::vector<uint8_t> bytes;
    std::string rerr;
    ASSERT_TRUE(platform::read_file(path, bytes, &rerr)) << rerr;
    uint8_t* dec = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &dw, &dh, &n, 3);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(0, std::memcmp(dec, rgb.data(), rgb.size()));
    stbi_image_free(dec);
    // Only the finished file is left: no temporary beside it.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "screenshots")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(PresentShot, failed_write_is_reported_and_consumes_the_request) {
    // The folder path is taken by a file, so the folder cannot be made.
    std::string err;
    ASSERT_TRUE(platform::write_file_atomic(dir / "blocker", std::string_view("x"), &err));
    present_shot_set_folder_for_tests(dir / "blocker");
    std::vector<uint8_t> rgb(3, 0);
    // The request is still accepted, since the unusable folder only matters once the picture is
    // written.
    ASSERT_EQ(present_shot_request("x.png"), 1);
    const uint32_t seq0 = present_shot_seq();
    // True means a request was handled, not that the file was written. The sequence moves on
    // failure as well, so code watching it learns that the attempt is over and reads the outcome
    // from present_shot_ok().
    EXPECT_TRUE(present_shot_service(rgb.data(), 1, 1));
    EXPECT_EQ(present_shot_seq(), seq0 + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    char buf[16];
    // The failed request is not kept for another try.
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
    // A direct write with a bad name never touches the disk.
    present_shot_set_folder_for_tests(dir / "screenshots");
    // The folder is usable again here, so the refusal comes from the name. Going up one level from
    // screenshots would land on out.png in the temporary folder, which is where the last check
    // looks.
    EXPECT_FALSE(present_shot_write("../out.png", rgb.data(), 1, 1, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

}  // namespace
