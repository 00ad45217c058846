/*
 * Sets up scratch folders in which the real program can run, taking the files from the build's
 * binary directory. copy_program makes the base folder's contents, and separate calls add the disc
 * and the BIOS layout. The other two functions deal with the titles folder: one empties it and
 * returns the environment for a native build, the other works out where a disc's user data lies
 * inside it.
 */
#include "support/program_copy.h"

#include <system_error>

#include "launcher/codegen_title_root.h"
#include "platform/process.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace karvo_test {

namespace {

// One of ccache's settings as `ccache -k` prints it; empty without ccache.
std::string ccache_value(const char* key) {
    platform::SpawnOptions o;
    o.argv = {"ccache", "-k", key};
    platform::ExitStatus st;
    std::string out;
    // A failed start, an abnormal end and a nonzero exit code all count as no setting, so the
    // caller only tests for an empty string.
    if (!platform::run_process(o, 10000, st, &out, nullptr) || !st.exited || st.exit_code != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

fs::path copy_program(const fs::path& dir) {
    const fs::path program = dir / "karvo";
    std::error_code ec;
    fs::create_hard_link(binary_dir() / "karvo", program, ec);
    // The error_code overload keeps a refused link from throwing; the copy throws instead, also
    // when `program` already exists.
    if (ec) fs::copy_file(binary_dir() / "karvo", program);
    fs::create_directories(dir / "bios");
    fs::copy_file(binary_dir() / "bios" / "openbios.bin", dir / "bios" / "openbios.bin");
    return program;
}

void copy_demo_disc(const fs::path& dir) {
    fs::create_directories(dir / "demo");
    for (const char* f : {"demo.cue", "demo.bin"}) {
        std::error_code ec;
        fs::create_hard_link(binary_dir() / "demo" / f, dir / "demo" / f, ec);
        if (ec) fs::copy_file(binary_dir() / "demo" / f, dir / "demo" / f);
    }
}

bool copy_bios_layout(const fs::path& dir) {
    const fs::path layout = binary_dir() / "bios/openbios.json";
    if (!fs::exists(layout)) return false;
    fs::create_directories(dir / "bios");
    fs::copy_file(layout, dir / "bios/openbios.json", fs::copy_options::overwrite_existing);
    return true;
}

std::vector<std::string> native_build_env(const fs::path& titles) {
    std::error_code ec;
    // A folder that does not exist yet is no error here, and it is not created again.
    fs::remove_all(titles, ec);
    std::vector<std::string> env = {"KARVO_TITLES_DIR=" + titles.string(), "CMAKE_BUILD_PARALLEL_LEVEL=3"};
    for (const char* key : {"cache_dir", "base_dir"}) {
        const std::string v = ccache_value(key);
        if (!v.empty()) env.push_back(std::string(key[0] == 'c' ? "CCACHE_DIR=" : "CCACHE_BASEDIR=") + v);
    }
    env.push_back("CCACHE_NOHASHDIR=1");
    return env;
}

fs::path title_user_folder(const fs::path& titles, const fs::path& disc) {
    codegen::TitleFacts f;
    std::string why;
    // The path below is only composed, not checked or created.
    if (!codegen::read_title_facts(disc.string().c_str(), &f, &why)) return {};
    return titles / codegen::title_key(f) / "user";
}

}  // namespace karvo_test
