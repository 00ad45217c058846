// The toolchain install road with real tools: archives made with zip (and
// hand-made hostile ones), bsdtar unpacking into the shared cache, downloads
// and release-tag lookups from a loopback release host that stops by itself,
// and the program's own "--setup-selfcheck".
#include "launcher/codegen_setup.h"

#include "tests/launcher/codegen_fixture.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace codegen;
using namespace codegen_test;

namespace {

// One progress report as the callback received it. The text is copied into a string, so the record
// does not depend on how long the caller keeps its buffer.
struct Step {
    float fraction;
    std::string text;
};

// Progress callback that appends to a list; `user` must point to a std::vector<Step> that outlives
// the call it is passed to.
void record_step(void* user, float f, const char* text) {
    static_cast<std::vector<Step>*>(user)->push_back({f, text});
}

// Runs a helper command to its end; its exit code, or -1 when it did not start.
int run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.working_dir = cwd;
    o.stderr_mode = platform::StdioMode::ToStdout;
    platform::ExitStatus st;
    std::string out, err;
    if (!platform::run_process(o, 60000, st, &out, &err)) return -1;
    // A command that started but was ended by a signal has no exit code and also gives -1, so a
    // comparison with 0 fails for it too.
    return st.exited ? st.exit_code : -1;
}

// One missing tool is enough for false, since the tests built on this need the full set to pack,
// unpack, serve and probe.
bool have_tools() {
    for (const char* t : {"zip", "bsdtar", "clang", "ld.lld", "cmake", "curl", "python3"})
        if (system_tool(t).empty()) return false;
    return true;
}

// Zips the folder `top` (inside `dir`) into `zip_path`, links stored as links.
void zip_folder(const fs::path& dir, const std::string& top, const fs::path& zip_path) {
    // Running zip inside `dir` makes the entry names relative, so `top` becomes the archive's
    // outermost folder. A failed ASSERT returns from this helper only; the calling test goes on,
    // marked as failed.
    ASSERT_EQ(run({"zip", "-q", "-r", "-y", zip_path.string(), top}, dir), 0);
}

// An archive with one entry of a chosen name (or a link), written by Python's zipfile.
void zip_hostile(const fs::path& zip_path, const std::string& name, const std::string& link_target = {}) {
    // The first entry is an ordinary bin/cmake, so the archive looks like a pack and a refusal has
    // to come from the second entry. For a link, the script marks the entry as made on Unix and
    // puts the symlink mode 0o120777 in the upper 16 bits of the attributes; the entry's data is
    // then the link target.
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr(zipfile.ZipInfo('cmake-clang-v1/bin/cmake'), '#!/bin/sh\\n')\n"
        "i = zipfile.ZipInfo(sys.argv[2])\n"
        "if sys.argv[3]:\n"
        "    i.create_system = 3\n"
        "    i.external_attr = (0o120777 << 16)\n"
        "    z.writestr(i, sys.argv[3])\n"
        "else:\n"
        "    z.writestr(i, 'x')\n"
        "z.close()\n";
    ASSERT_EQ(run({"python3", "-c", script, zip_path.string(), name, link_target}), 0);
}

class CodegenInstall : public CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        // GTEST_SKIP returns from this SetUp only. A derived SetUp that calls this one has to ask
        // IsSkipped() before it goes on.
        if (!have_tools()) GTEST_SKIP() << "zip, bsdtar, clang, ld.lld, cmake, curl or python3 missing";
        make_project(proj_);
        set_root(proj_);
        // The shared cache is pointed at the test's own folder, so installing, pruning and
        // relinking stay away from the packs of the user who runs the tests.
        set_env("DRAVIK_TOOLCHAIN_CACHE", cache());
    }
    // A zipped pack of `version` inside one wrapping folder.
    fs::path pack_zip(const char* version, const std::string& wrap = "cmake-clang-v1") {
        const fs::path src = tmp_ / (std::string("src-") + version);
        make_pack(src / wrap, {.version = version});
        const fs::path z = tmp_ / (std::string("pack-") + version + ".zip");
        // Only the first component of `wrap` is handed to zip: "outer/cmake-clang-v1" packs
        // "outer" with the pack two levels down. Without a slash find() gives npos and substr()
        // returns the whole name.
        zip_folder(src, wrap.substr(0, wrap.find('/')), z);
        return z;
    }
    std::vector<std::string> base_entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(cache())) names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before a test compares
        // them with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Initialised from tmp_, which belongs to the base class and therefore exists before this
    // member is built.
    fs::path proj_ = tmp_ / "proj";
};

TEST_F(CodegenInstall, one_wrapping_folder_installs_and_an_update_prunes) {
    fs::create_directories(cache() / "notes");  // not the installer's: stays
    // A set-aside pack from an earlier repair. The first install must prune it although no older
    // version is present, while "notes" survives both installs.
    fs::create_directories(cache() / "0.9.broken");
    std::vector<Step> steps;
    char err[256] = "";
    ASSERT_EQ(
        host_install_toolchain_from_zip(pack_zip("1.0.14").c_str(), record_step, &steps, err, sizeof err), 1)
        << err;
    std::vector<std::string> texts;
    for (const Step& s : steps) texts.push_back(s.text);
    // The whole list is compared, so a step that is missing, added or moved fails the test, not
    // only a changed text.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Extracting portable cmake/clang…", "Installing into shared toolchain cache…",
                         "Activating toolchain…", "Removing older toolchain installs…"}));
    EXPECT_TRUE(fs::is_symlink(cache() / "latest"));
    EXPECT_EQ(fs::canonical(cache() / "latest"), fs::canonical(cache() / "1.0.14"));
    EXPECT_TRUE(fs::is_symlink(proj_ / "toolchain"));
    // The stamp names the versioned folder and not "latest", so it has to be rewritten on every
    // update; the second install below checks that it then says 1.0.15.
    EXPECT_EQ(read_file(proj_ / "toolchain/.karvo-bin"), (cache() / "1.0.14/bin").string() + "\n");
    EXPECT_STREQ(g_cli_toolchain_bin, (cache() / "1.0.14/bin").c_str());
    EXPECT_STREQ(codegen_getenv("DRAVIK_TOOLCHAIN_DIR"), (cache() / "1.0.14").c_str());
    EXPECT_EQ(host_portable_cmake_ready(), 1);
    EXPECT_EQ(base_entries(), (std::vector<std::string>{"1.0.14", "latest", "notes"}));

    err[0] = '\0';
    // Null callback and null user data: progress reporting is optional and the install must work
    // without it.
    ASSERT_EQ(host_install_toolchain_from_zip(pack_zip("1.0.15").c_str(), nullptr, nullptr, err, sizeof err),
              1)
        << err;
    // The update took 1.0.14 away after "latest" had moved on to 1.0.15; the folder that is not a
    // pack is still there.
    EXPECT_EQ(base_entries(), (std::vector<std::string>{"1.0.15", "latest", "notes"}));
    EXPECT_EQ(fs::canonical(cache() / "latest"), fs::canonical(cache() / "1.0.15"));
    EXPECT_EQ(fs::canonical(proj_ / "toolchain"), fs::canonical(cache() / "1.0.15"));
    EXPECT_EQ(read_file(proj_ / "toolchain/.karvo-bin"), (cache() / "1.0.15/bin").string() + "\n");
    char local[64];
    host_local_toolchain_version(local, sizeof local);
    EXPECT_STREQ(local, "1.0.15");
}

TEST_F(CodegenInstall, ensure_with_an_archive_makes_the_toolchain_ready) {
    std::vector<Step> steps;
    char err[256] = "";
    // With 0 as the first argument the call may not download, so the archive is the only source
    // from which a toolchain can come.
    ASSERT_EQ(host_ensure_toolchain_with_progress(0, pack_zip("1.0.14").c_str(), err, sizeof err, record_step,
                                                  &steps),
              1)
        << err;
    // The size is asserted before indexing, because reading steps[2] of a shorter list would be
    // undefined.
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps[0].text, "Checking for an existing portable toolchain…");
    EXPECT_FLOAT_EQ(steps[0].fraction, 0.02f);
    EXPECT_EQ(steps[2].text, "Installing toolchain from zip…");
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
}

TEST_F(CodegenInstall, pack_below_the_minimum_installs_but_is_not_ready) {
    char err[256] = "";
    // The default minimum lies above 1.0.13. The archive is unpacked and installed as usual, and
    // only the readiness check that follows turns the result into 0.
    EXPECT_EQ(
        host_ensure_toolchain_with_progress(0, pack_zip("1.0.13").c_str(), err, sizeof err, nullptr, nullptr),
        0);
    EXPECT_STREQ(
        err,
        "Toolchain zip installed but cmake will not run (or is below DRAVIK_TOOLCHAIN_MIN_VERSION). Set "
        "DRAVIK_TOOLCHAIN_DIR to a pack whose bin/cmake passes --version.");
    EXPECT_TRUE(fs::exists(cache() / "1.0.13/bin/cmake"));
    // Switching the minimum off makes the very same installed pack ready, which shows that nothing
    // but its version stood in the way.
    codegen_env_set("DRAVIK_TOOLCHAIN_MIN_VERSION", "off");
    EXPECT_EQ(host_toolchain_is_ready(), 1);
}

TEST_F(CodegenInstall, two_wrapping_folders_fail) {
    char err[256] = "";
    // The pack sits at outer/cmake-clang-v1/bin, one level deeper than the search goes. The failed
    // install must clear its staging folder and must not create "latest".
    EXPECT_EQ(host_install_toolchain_from_zip(pack_zip("1.0.14", "outer/cmake-clang-v1").c_str(), nullptr,
                                              nullptr, err, sizeof err),
              0);
    EXPECT_STREQ(err, "Extracted toolchain but cmake was not found.");
    EXPECT_FALSE(fs::exists(cache() / ".staging-host"));
    EXPECT_FALSE(fs::exists(cache() / "latest"));
}

TEST_F(CodegenInstall, hostile_archives_are_refused) {
    // How the relative rows leave the folder: in "cmake-clang-v1/../../escaped.txt" the first ".."
    // cancels the wrapping folder and the second steps above the root. The link sits in
    // cmake-clang-v1/bin, two levels down, so its four ".." end two levels above the root.
    struct Case {
        const char* label;
        std::string name;
        std::string link;
        const char* error_start;
    } cases[] = {
        {"dot-dot name", "cmake-clang-v1/../../escaped.txt", "", "Toolchain zip holds an unsafe entry name"},
        {"absolute name", (tmp_ / "abs_escaped.txt").string(), "",
         "Toolchain zip holds an unsafe entry name"},
        {"absolute link", "cmake-clang-v1/bin/evil", "/etc",
         "Toolchain zip holds a link that points outside"},
        {"escaping link", "cmake-clang-v1/bin/evil", "../../../..",
         "Toolchain zip holds a link that points outside"},
    };
    for (const Case& c : cases) {
        const fs::path z = tmp_ / "hostile.zip";
        fs::remove(z);
        zip_hostile(z, c.name, c.link);
        char err[256] = "";
        EXPECT_EQ(host_install_toolchain_from_zip(z.c_str(), nullptr, nullptr, err, sizeof err), 0)
            << c.label;
        // rfind with position 0 can match only at the start, so this reads as "starts with" and
        // leaves the rest of the message free to name the entry.
        EXPECT_EQ(std::string(err).rfind(c.error_start, 0), 0u) << c.label << ": " << err;
        // Unpacked into a folder directly under the cache, the dot-dot entry would land exactly
        // here, one level above that folder.
        EXPECT_FALSE(fs::exists(cache() / "escaped.txt")) << c.label;
        EXPECT_FALSE(fs::exists(tmp_ / "abs_escaped.txt")) << c.label;
        EXPECT_FALSE(fs::exists(cache() / "offline")) << c.label;
        // symlink_status looks at the link itself. A plain exists() follows it and would call a
        // dangling "latest" absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "latest"))) << c.label;
    }
}

// ---- the loopback release host ----

class CodegenRelease : public CodegenInstall {
protected:
    void SetUp() override {
        CodegenInstall::SetUp();
        // A skip in the base SetUp does not stop this function, and without this return the server
        // would be started with tools that may be missing.
        if (IsSkipped()) return;
        www_ = tmp_ / "www";
        // The API answer says v1.0.15 and the redirect below says v1.0.16. The two differ on
        // purpose, so a lookup's result shows which of them was read.
        write_file(www_ / "api/repos/owner/pack/releases/latest",
                   "{\"url\": \"x\", \"tag_name\": \"v1.0.15\"}\n");
        fs::create_directories(www_ / "web/owner/pack/releases/latest/download");
        fs::copy_file(pack_zip("1.0.15"),
                      www_ / "web/owner/pack/releases/latest/download" / kToolchainAssetName);
        // The query string at the end of the address must not become part of the tag:
        // ".../tag/v1.0.16?x=1" has to be read as v1.0.16.
        write_file(www_ / "web/owner/pack/releases/latest.redirect",
                   "/web/owner/pack/releases/tag/v1.0.16?x=1\n");
        write_file(www_ / "web/owner/pack/releases/tag/v1.0.16", "release page\n");

        const fs::path port_file = tmp_ / "port";
        platform::SpawnOptions o;
        o.argv = {
            "python3",     (karvo_test::source_dir() / "tests/launcher/fixtures/release_server.py").string(),
            www_.string(), port_file.string(),
            "60",          "200"};
        std::string err;
        ASSERT_TRUE(server_.start(o, &err)) << err;
        // The server tells its port through this file. The loop waits at most 500 times 10 ms,
        // about five seconds, and the assert after it reports a server that never came up.
        for (int i = 0; i < 500 && !fs::exists(port_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(port_file));
        // The file's text goes straight into the address, so it must hold the number and nothing
        // else, not even a line end.
        const std::string base = "http://127.0.0.1:" + read_file(port_file);
        ToolchainReleaseEndpoint& ep = toolchain_release_endpoint();
        ep = ToolchainReleaseEndpoint{base + "/api", base + "/web", "owner/pack", kToolchainAssetName, ""};
        std::string digest;
        ASSERT_EQ(run({"sh", "-c",
                       "sha256sum " +
                           (www_ / "web/owner/pack/releases/latest/download" / kToolchainAssetName).string() +
                           " > " + (tmp_ / "digest").string()}),
                  0);
        // sha256sum prints 64 hex digits, then the file name; only the digits are kept.
        digest_ = read_file(tmp_ / "digest").substr(0, 64);
    }
    void TearDown() override {
        // The endpoint is shared by the whole process, so it is put back here. GoogleTest runs
        // TearDown after a skipped SetUp as well, and then this assignment changes nothing that
        // matters.
        toolchain_release_endpoint() = ToolchainReleaseEndpoint{"", "", "", kToolchainAssetName, ""};
        CodegenInstall::TearDown();
    }
    // Looks for download files of this very process by the id in their names, so a parallel run in
    // the same temporary folder is not mistaken for a leftover.
    bool temp_download_left() {
        const char* t = std::getenv("TMPDIR");
        const std::string prefix = "karvo-tc-" + std::to_string(::getpid()) + "-";
        for (const auto& e : fs::directory_iterator(t && *t ? t : "/tmp"))
            if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
        return false;
    }
    fs::path www_;
    std::string digest_;
    platform::Process server_;  // killed with its group when the test ends
};

TEST_F(CodegenRelease, download_installs_only_with_the_pinned_digest) {
    char err[256] = "";
    EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, err, sizeof err), 0);
    EXPECT_EQ(std::string(err).rfind("Toolchain download refused: this build pins no SHA-256", 0), 0u) << err;

    // This digest has the right length but does not belong to the archive, so the download gets as
    // far as the comparison and fails there. Neither an installed version nor the temporary file
    // may remain.
    toolchain_release_endpoint().sha256 = std::string(64, '0');
    EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("does not match the pinned"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(cache() / "1.0.15"));
    EXPECT_FALSE(temp_download_left());

    toolchain_release_endpoint().sha256 = digest_;
    std::vector<Step> steps;
    // The first argument 1 allows the download. This is the only change of mode; the archive and
    // the server are the same as in the refused attempts.
    ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, record_step, &steps), 1)
        << err;
    EXPECT_TRUE(fs::exists(cache() / "1.0.15/bin/cmake"));
    EXPECT_FALSE(temp_download_left());
    bool downloading = false;
    for (const Step& s : steps) downloading |= s.text == "Downloading portable cmake/clang…";
    EXPECT_TRUE(downloading);

    // The server has no such repository, so the request itself fails before any digest is
    // compared.
    toolchain_release_endpoint().repo = "owner/missing";
    EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, err, sizeof err), 0);
    // The failure names curl's code, what it means and the address asked.
    EXPECT_EQ(std::string(err).rfind("Toolchain download failed (curl exit 22: the server answered with an HTTP "
                                     "error",
                                     0),
              0u)
        << err;
    EXPECT_NE(std::string(err).find("/owner/missing/releases/"), std::string::npos) << err;
}

TEST_F(CodegenRelease, tag_lookups_read_json_then_the_redirect) {
    char tag[64];
    ASSERT_EQ(host_remote_toolchain_version(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "v1.0.15");

    // The pack cannot run, yet the update check works with it: it compares the installed version
    // with the remote tag and does not need a working cmake.
    make_pack(cache() / "1.0.14", {.version = "1.0.14", .runnable = false});
    char local[64], remote[64];
    struct Case {
        // Only "0" and the unset variable let the check run; "1" and "yes" both suppress it, so
        // the value is not limited to digits.
        const char* skip;  // DRAVIK_TOOLCHAIN_SKIP_UPDATE; null: unset
        int want;
    } cases[] = {{nullptr, 1}, {"0", 1}, {"1", 0}, {"yes", 0}};
    for (const Case& c : cases) {
        codegen_env_set("DRAVIK_TOOLCHAIN_SKIP_UPDATE", c.skip);
        EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), c.want)
            << (c.skip ? c.skip : "(unset)");
    }
    codegen_env_set("DRAVIK_TOOLCHAIN_SKIP_UPDATE", nullptr);
    // The last rows of the table suppressed the check, so it is asked once more before the two
    // version texts are read. The remote one keeps its leading "v".
    ASSERT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
    EXPECT_STREQ(local, "1.0.14");
    EXPECT_STREQ(remote, "v1.0.15");

    // Without the API answer the redirect of the web address names the tag.
    fs::remove(www_ / "api/repos/owner/pack/releases/latest");
    ASSERT_EQ(host_remote_toolchain_version(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "v1.0.16");

    // The redirect is still in place and could name v1.0.16, but an API answer with an empty tag
    // counts as a failed lookup and does not fall back to it.
    write_file(www_ / "api/repos/owner/pack/releases/latest", "{\"tag_name\": \"\"}\n");
    EXPECT_EQ(host_remote_toolchain_version(tag, sizeof tag), 0);
}

// ---- the program ----

TEST(CodegenProgram, setup_selfcheck_prints_golden_json_and_exit_codes) {
    const fs::path karvo = karvo_test::binary_dir() / "karvo";
    if (!fs::exists(karvo)) GTEST_SKIP() << "the program is not built";
    karvo_test::TempDir tmp;
    const fs::path root = tmp / "proj";
    make_project(root, "overlay_cache = true\n");
    make_sources(root, true, true);
    // Runs the real program from the temporary folder and returns its exit code. stderr is
    // dropped, so `out` holds the report alone and can be compared byte for byte.
    auto selfcheck = [&](std::string* out) {
        platform::SpawnOptions o;
        o.argv = {karvo.string(), "--headless", "--setup-selfcheck"};
        o.working_dir = tmp.path();
        o.stderr_mode = platform::StdioMode::Null;
        for (const char* v : kHostVars) o.extra_env.emplace_back(v);
        // With the home folder moved as well, packs cached under the real one cannot change the
        // report.
        o.extra_env.push_back("HOME=" + (tmp / "home").string());
        o.extra_env.push_back("VELMORA_VANTO_PROJECT_ROOT=" + root.string());
        platform::ExitStatus st;
        std::string err;
        EXPECT_TRUE(platform::run_process(o, 60000, st, out, &err)) << err;
        return st.exited ? st.exit_code : -1;
    };
    std::string out;
    EXPECT_EQ(selfcheck(&out), 0);
    EXPECT_EQ(out, golden_report("selfcheck_present.json", root));
    // One file of the OpenBIOS pair is enough to lose the backend, and the exit code goes from 0
    // to 2 while a full report is still printed.
    fs::remove(root / "karvo/generated/OpenBIOS_full.c");
    write_file(root / "game.toml", "overlay_cache = false\n");
    EXPECT_EQ(selfcheck(&out), 2);
    EXPECT_EQ(out, golden_report("selfcheck_no_backend.json", root));
    // Without its generator script the folder no longer counts as a project, even though the
    // variable names it. That is code 1 with a short error object in place of the report.
    fs::remove(root / "karvo/karvo_cli.py");
    EXPECT_EQ(selfcheck(&out), 1);
    EXPECT_EQ(out, "{\"error\": \"project root not found\"}\n");
}

}  // namespace
