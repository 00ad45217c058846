// Where tests find the source tree, the build tree and built guest programs,
// and a scratch folder per test that is removed when the test ends.
#pragma once
#include <filesystem>
#include <string>

namespace karvo_test {

std::filesystem::path source_dir();   // the checkout
std::filesystem::path binary_dir();   // the CMake build folder
std::filesystem::path guest_dir();    // built guest programs and discs

// The test process's own folder under $TMPDIR (or /tmp), made on first use:
// "work" is the process's working folder and "tmp" becomes its TMPDIR, so
// TempDir, ::testing::TempDir() and every program the test starts put their
// temporary files inside it. The whole folder goes when the process that made
// it exits (exit, return from main or quick_exit); forked children and death
// tests leave it alone, and whatever they leave inside goes with it.
std::filesystem::path scratch_root();

// A new folder "<prefix>-XXXXXX" (mkdtemp) in the process's temporary folder,
// for tests that remove it themselves; empty when it cannot be made.
std::string make_temp_folder(const std::string& prefix);

// A fresh empty folder, removed by the destructor (in the process that made it).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    int owner_ = 0;
};

}  // namespace karvo_test
