// Where tests find the source tree, the build tree and built guest programs,
// and a scratch folder per test that is removed when the test ends.
#pragma once
#include <filesystem>
#include <string>

namespace karvo_test {

std::filesystem::path source_dir();   // the checkout
std::filesystem::path binary_dir();   // the CMake build folder
std::filesystem::path guest_dir();    // built guest programs and discs

// A fresh empty folder, removed by the destructor.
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
};

}  // namespace karvo_test
