// The code-generation host refuses project roots inside the temporary folder,
// and the launcher tests' fixture projects live in the build folder: when that
// lies inside it (a clone in /tmp), temporary files go to a folder of the
// build instead.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_paths.h"

inline void keep_tmpdir_outside_the_build() {
    const char* t = std::getenv("TMPDIR");
    std::string tmp = t && *t ? t : "/tmp";
    while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
    const std::string build = karvo_test::binary_dir().string() + "/";
    if (build.compare(0, tmp.size() + 1, tmp + "/") != 0) return;
    const std::filesystem::path own = karvo_test::binary_dir() / "test-tmp";
    std::error_code ec;
    std::filesystem::create_directories(own, ec);
    ::setenv("TMPDIR", own.c_str(), 1);
}
