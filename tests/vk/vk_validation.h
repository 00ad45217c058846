// A Vulkan test program's tests run again in a child with Khronos'
// validation layer on, its messages in a log file: a child that fails, or
// any message, fails the calling test. The child itself and a machine
// without the layer skip.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_paths.h"

namespace karvo_vk {

constexpr const char* kValidationLayer = "/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json";

// `gtest_filter` picks the child's tests, `tmp_tag` names its folder in
// $TMPDIR, `report_flags` are the message kinds the layer logs.
inline void expect_clean_under_validation_layer(const std::string& gtest_filter, const char* tmp_tag,
                                                const char* report_flags = "error,warn",
                                                int64_t timeout_ms = 600000) {
    if (std::getenv("KARVO_VK_VALIDATION_CHILD")) GTEST_SKIP() << "this is the validated run";
    if (!std::filesystem::exists(kValidationLayer))
        GTEST_SKIP() << "the Vulkan validation layer is not installed";
    const std::filesystem::path dir = karvo_test::make_temp_folder(std::string("karvo-") + tmp_tag);
    ASSERT_FALSE(dir.empty());
    const std::filesystem::path log = dir / "validation.txt";
    {
        std::ofstream f(dir / "vk_layer_settings.txt");
        f << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
          << "khronos_validation.report_flags = " << report_flags << "\n"
          << "khronos_validation.log_filename = " << log.string() << "\n";
    }
    platform::SpawnOptions opt;
    opt.argv = {platform::executable_path().string(), "--gtest_filter=" + gtest_filter};
    opt.extra_env = {
        "KARVO_VK_VALIDATION_CHILD=1", "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
        "VK_LAYER_SETTINGS_PATH=" + dir.string(),
        "LSAN_OPTIONS=detect_leaks=0"};  // the layer's own blocks; this process checks the same tests
    opt.stdout_mode = platform::StdioMode::Pipe;
    opt.stderr_mode = platform::StdioMode::ToStdout;
    platform::Process child;
    std::string err;
    ASSERT_TRUE(child.start(opt, &err)) << err;
    std::string out;
    const platform::ExitStatus st =
        child.wait(timeout_ms, [&](platform::OutputStream, std::string_view line) { (out += line) += '\n'; });
    std::string tail = out.substr(out.size() > 8000 ? out.size() - 8000 : 0);
    // The child's own skip lines would make CTest take this test's failure
    // for a skip.
    for (size_t at = 0; (at = tail.find("[  SKIPPED ]", at)) != std::string::npos;) tail.replace(at, 12, "[  skipped ]");
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << tail;
    EXPECT_NE(out.find("PASSED"), std::string::npos) << tail;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "") << "validation messages:\n" << text.str().substr(0, 8000);
    std::filesystem::remove_all(dir);
}

}  // namespace karvo_vk
