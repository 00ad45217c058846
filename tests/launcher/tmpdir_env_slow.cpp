// The slow launcher tests run the code-generation host on fixture projects in
// the build folder, so their temporary files must lie outside it too.
#include <gtest/gtest.h>

#include "tmpdir_outside_build.h"

namespace {

class TmpdirEnvironment : public ::testing::Environment {
public:
    void SetUp() override { keep_tmpdir_outside_the_build(); }
};

const auto* const s_env = ::testing::AddGlobalTestEnvironment(new TmpdirEnvironment);

}  // namespace
