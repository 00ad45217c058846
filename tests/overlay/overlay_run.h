// Pieces shared by the tests that run a published overlay shard natively and
// interpreted: a private copy of the cache tree and the overlay's words placed
// where they were linked.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/interp_harness.h"
#include "support/test_paths.h"

namespace overlay_run {

// A private copy of the published tree: the loader writes its folder
// markers there. Folders ours and not group-writable.
inline void copy_tree(const char* published, const char* prefix, std::string& root) {
    root = karvo_test::make_temp_folder(prefix);
    ASSERT_FALSE(root.empty());
    namespace fs = std::filesystem;
    fs::copy(published, root, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(root))
        chmod(e.path().c_str(), e.is_directory() || e.path().extension() == ".so" ? 0755 : 0644);
    chmod(root.c_str(), 0755);
}

// The overlay's text copied to where it was linked, which must be `load`.
inline void place(const char* name, uint32_t load) {
    GuestExe exe;
    std::string err;
    ASSERT_TRUE(interp_load_exe(name, exe, err)) << err;
    ASSERT_EQ(exe.load, load);
    std::vector<uint32_t> words(exe.text.size() / 4);
    std::memcpy(words.data(), exe.text.data(), words.size() * 4);
    interp_place(exe.load, words);
}

}  // namespace overlay_run
