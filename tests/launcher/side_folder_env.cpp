// Every launcher test writes the side files the model keeps "beside the
// program" into its own working folder: the test programs live in one
// folder, and a side file one writes there would reach another running at
// the same time.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/launcher_model.h"
#include "tmpdir_outside_build.h"

namespace {

class SideFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lm_set_exe_dir_for_tests(std::filesystem::current_path().c_str());
        keep_tmpdir_outside_the_build();
    }
    void TearDown() override { lm_set_exe_dir_for_tests(nullptr); }
};

const auto* const s_env = ::testing::AddGlobalTestEnvironment(new SideFolderEnvironment);

}  // namespace
