// The configure step against a system that lacks one required library: it
// must stop at once and name the Debian package to install. Libraries found
// through pkg-config are hidden by a module folder holding every other .pc
// file; CMake packages by CMAKE_DISABLE_FIND_PACKAGE_<name>.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Runs `command` through the shell; its exit status and both output streams.
int run(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    return ::pclose(p);
}

// A pkg-config module folder with every module of the system but `hidden`.
void module_folder_without(const fs::path& folder, const std::string& hidden) {
    fs::create_directories(folder);
    for (const char* d : {"/usr/lib/x86_64-linux-gnu/pkgconfig", "/usr/lib/pkgconfig", "/usr/share/pkgconfig"}) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(d, ec)) {
            const fs::path name = e.path().filename();
            if (name.extension() != ".pc" || name.string() == hidden + ".pc" || fs::exists(folder / name)) continue;
            fs::create_symlink(e.path(), folder / name);
        }
    }
}

}  // namespace

TEST(RequiredLibraries, a_missing_one_stops_the_configure_with_its_debian_package) {
    struct Case {
        const char* hidden;  // pkg-config module, or CMake package with "package:" in front
        const char* debian;
    } cases[] = {
        {"libzstd", "libzstd-dev"}, {"libwebp", "libwebp-dev"},          {"libxxhash", "libxxhash-dev"},
        {"liblzma", "liblzma-dev"}, {"flac", "libflac-dev"},             {"package:toml11", "libtoml11-dev"},
        {"package:SDL2", "libsdl2-dev"}, {"package:fmt", "libfmt-dev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden);
        karvo_test::TempDir dir;
        const std::string hidden = c.hidden;
        std::string env, define;
        if (hidden.rfind("package:", 0) == 0) {
            define = " -DCMAKE_DISABLE_FIND_PACKAGE_" + hidden.substr(8) + "=ON";
        } else {
            module_folder_without(dir / "pc", hidden);
            env = "PKG_CONFIG_LIBDIR='" + (dir / "pc").string() + "' ";
        }
        std::string out;
        const int status = run(env + "cmake -S '" + karvo_test::source_dir().string() + "' -B '" +
                                   (dir / "build").string() + "' -DKARVO_GUEST=OFF" + define,
                               out);
        EXPECT_NE(status, 0) << out;
        // CMake folds the message at the console width; join its lines again.
        std::string joined;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\n') {
                while (i + 1 < out.size() && out[i + 1] == ' ') ++i;
                joined += ' ';
            } else {
                joined += out[i];
            }
        }
        EXPECT_NE(joined.find("install the Debian package " + std::string(c.debian) + " "), std::string::npos)
            << out;
        EXPECT_FALSE(fs::exists(dir / "build" / "build.ninja"));
        EXPECT_FALSE(fs::exists(dir / "build" / "Makefile"));
    }
}
