// The run-files folder: how a name is placed in it, and that every run file
// an ending writes (the report, the crash line) lands there and nothing in
// the working folder. Endings run in forked children.
#include "state/run_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "include/psx_cpu_state.h"
#include "platform/fs.h"
#include "runtime/core/traps.h"
#include "state/child_run.h"
#include "state/crash_trace.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// The folder setting outlives the call that makes it, so the destructor puts it back to the
// working folder even when a failed ASSERT leaves the test early.
struct Reset {
    ~Reset() { psx_run_files_set_dir(nullptr); }
};

TEST(RunFiles, names_are_placed_in_the_folder) {
    const Reset reset;
    struct Row {
        const char* dir;  // null: the working folder
        const char* name;
        // Counts the terminating NUL: "/d/x.txt" is 8 characters, so 9 is enough and 8 is refused.
        // No row may go above 64, the real size of the buffer below.
        size_t cap;
        int ok;
        const char* want;
    };
    const Row rows[] = {
        {nullptr, "psx_crash.txt", 64, 1, "psx_crash.txt"},
        {"", "psx_crash.txt", 64, 1, "psx_crash.txt"},
        {"/opt/karvo", "psx_crash.txt", 64, 1, "/opt/karvo/psx_crash.txt"},
        {"/opt/karvo/", "psx_crash.txt", 64, 1, "/opt/karvo/psx_crash.txt"},
        {"rel", "a.json", 64, 1, "rel/a.json"},
        // Exactly fits, one short.
        {"/d", "x.txt", 9, 1, "/d/x.txt"},
        {"/d", "x.txt", 8, 0, ""},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(psx_run_files_set_dir(r.dir), 1) << (r.dir ? r.dir : "(null)");
        // Filled beforehand so that the refused row proves the call wrote an empty string, not
        // that it left the buffer alone.
        char out[64] = "untouched";
        EXPECT_EQ(psx_run_file_path(r.name, out, r.cap), r.ok) << r.want;
        EXPECT_STREQ(out, r.want);
    }
    // A folder too long for any name is refused and the old one stays.
    ASSERT_EQ(psx_run_files_set_dir("/kept"), 1);
    EXPECT_EQ(psx_run_files_set_dir(std::string(5000, 'd').c_str()), 0);
    char out[64];
    ASSERT_EQ(psx_run_file_path("n", out, sizeof out), 1);
    EXPECT_STREQ(out, "/kept/n");
    EXPECT_EQ(psx_run_file_path(nullptr, out, sizeof out), 0);
    EXPECT_EQ(psx_run_file_path("n", nullptr, 8), 0);
}

TEST(RunFiles, an_ending_writes_its_files_in_the_folder_and_none_in_the_working_folder) {
    karvo_test::TempDir work, beside;
    struct Case {
        const char* name;
        void (*body)(const char* dir);
        std::vector<std::string> files;
    };
    // Static so that the capture-less lambda handed to run_child's body can name it; the case
    // bodies are plain function pointers and get the folder as an argument.
    static std::string s_dir;
    s_dir = beside.path().string();
    const Case cases[] = {
        {"normal exit",
         [](const char* dir) {
             psx_run_files_set_dir(dir);
             psx_crash_trace_install_handlers();
             std::exit(0);
         },
         {"psx_last_run_report.json"}},
        {"trap",
         [](const char* dir) {
             psx_run_files_set_dir(dir);
             psx_crash_trace_install_handlers();
             static CPUState cpu;
             // Nothing follows this call in the body: the trap itself has to end the child and
             // write both files.
             psx_unsupported_instruction(&cpu, 0x80010000u, 0xFC000000u, "no such opcode");
         },
         {"psx_last_run_report.json", "psx_crash.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied before each case, or the report left by "normal exit" would
        // satisfy the same check for "trap".
        for (const fs::path& d : {work.path(), beside.path()})
            for (const fs::directory_entry& e : fs::directory_iterator(d)) fs::remove_all(e.path());
        const auto body = c.body;
        // The folder is set inside the forked child, so the parent's setting stays as it was and
        // needs no Reset here.
        run_child(work.path(), [body] { body(s_dir.c_str()); });
        for (const std::string& f : c.files) EXPECT_TRUE(fs::exists(beside / f)) << f;
        for (const fs::directory_entry& e : fs::directory_iterator(beside.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
                << "left behind: " << e.path();
        // The iterator is dereferenced only when the check fails, and then the folder has at least
        // one entry to name.
        EXPECT_TRUE(fs::is_empty(work.path())) << fs::directory_iterator(work.path())->path();
    }
}

}  // namespace
