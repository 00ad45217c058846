// The kernel's file layer and CD-ROM functions through the built-in BIOS:
// the cdfile program boots from a disc with files in subdirectories, calls
// the file functions (handles, seeks, error numbers, wildcards, cd, the
// device table) and the CD-ROM ones (CdGetLbn, CdReadSector, CdGetStatus,
// an asynchronous read with its events), interpreted in karvo and natively
// in its title variant; both runs must print the same TTY lines.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

#ifdef KARVO_TITLE_PROGRAMS
constexpr bool kTitlePrograms = true;
#else
constexpr bool kTitlePrograms = false;
#endif

struct Run {
    platform::ExitStatus status;
    std::vector<std::string> err;
    std::string err_text() const {
        std::string all;
        for (const std::string& l : err) all += l + "\n";
        return all;
    }
    std::vector<std::string> tty() const {
        std::vector<std::string> lines;
        for (const std::string& l : err)
            if (l.rfind("tty: ", 0) == 0) lines.push_back(l.substr(5));
        return lines;
    }
};

Run run_disc(const std::string& program, const std::string& disc, const std::vector<std::string>& env,
             std::vector<std::string> args = {}) {
    Run r;
    const fs::path cue = karvo_test::guest_dir() / (disc + ".cue");
    EXPECT_TRUE(fs::exists(cue)) << cue;
    karvo_test::TempDir dir;
    platform::SpawnOptions o;
    o.argv = {(karvo_test::binary_dir() / program).string(), "--headless", "--no-launcher"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.argv.push_back("--disc");
    o.argv.push_back(cue.string());
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS",      "PSX_NO_LAUNCHER",  "PSX_EXIT_HALT",         "PSX_HOLD_PADS",
                   "PSX_BIOS_HLE",      "PSX_FORCE_INTERP", "PSX_KERNEL_BLESS",      "PSX_SHELLWIN_INTERP",
                   "PSX_PRECISE_SLICE", "APPIMAGE",         "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    platform::Process p;
    std::string error;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return r;
    }
    r.status = p.wait(60000, [&](platform::OutputStream s, std::string_view line) {
        if (s == platform::OutputStream::Stderr) r.err.emplace_back(line);
    });
    return r;
}

// The program's lines (between the shell's boot line and its return line),
// from karvo and from the title variant armed with a title configuration;
// both must end with exit code 0 and print the same TTY text.
std::vector<std::string> run_both_ways(const std::string& name, const std::vector<std::string>& env = {}) {
    const Run plain = run_disc("karvo", name, env);
    EXPECT_TRUE(plain.status.exited && plain.status.exit_code == 0) << plain.status.describe() << "\n"
                                                                    << plain.err_text();
    karvo_test::TempDir cfg;
    const fs::path toml = cfg / "game.toml";
    std::ofstream(toml) << "[game]\nname = \"" << name << "\"\nexe = \""
                        << (karvo_test::guest_dir() / (name + ".exe")).string()
                        << "\"\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n";
    const Run title = run_disc("karvo_title_" + name, name, env, {"--game", toml.string()});
    EXPECT_TRUE(title.status.exited && title.status.exit_code == 0) << title.status.describe() << "\n"
                                                                    << title.err_text();
    EXPECT_EQ(title.tty(), plain.tty()) << "the title variant printed other TTY lines";
    std::string upper = name;
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& l : plain.tty()) {
        if (l == "karvo shell: boot cdrom:\\" + upper + ".EXE;1") {
            in = true;
            continue;
        }
        if (l == "karvo shell: the boot program returned") return lines;
        if (in) lines.push_back(l);
    }
    ADD_FAILURE() << "no boot or return line:\n" << plain.err_text();
    return lines;
}

class KernelCdFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
    }
};

TEST_F(KernelCdFile, file_calls_directories_and_cdrom_functions_give_the_documented_results) {
    const std::vector<std::string> want = {
        "cd: _96_init gives 1",
        "file: open README.TXT;1 gives 2",
        "file: read 5 gives 5 \"Hello\"",
        "file: getc gives 32",
        "file: lseek 0 from start gives 0",
        "file: lseek 3 from here gives 3",
        "file: lseek -2 from the end gives 32",
        "file: read at size-2 gives 2, 2e 0a",
        "file: read at the end gives 0",
        "file: lseek type 7 gives -1, errno 16",
        "file: _get_error after it gives 22",
        "file: lseek before the start gives -1, errno 16",
        "file: lseek past the end gives 1000",
        "file: read past the end gives 0",
        "file: read length 0 gives -1, errno 16",
        "file: read to a bad pointer gives -1, errno 16",
        "file: write to the disc gives 0",
        "file: isatty on the disc file gives 0",
        "file: close gives 2",
        "file: close again gives -1, errno 9",
        "file: read closed gives -1, errno 9",
        "file: _get_error closed gives -1, errno 9",
        "file: getc 99 gives -1, errno 9",
        "file: open without version gives 2",
        "file: open READ?E.TXT gives 2",
        "file: open READ* gives -1, errno 2",
        "file: open MISSING.TXT gives -1, errno 2",
        "file: open a directory gives -1, errno 2",
        "file: open xyz:FOO gives -1, errno 13",
        "file: open without a device gives -1, errno 13",
        "file: open a bad pointer gives -1, errno 16",
        "file: open mode 0 gives -1, errno 16",
        "file: open tty2: gives -1, errno 6",
        "file: isatty 1 gives 1",
        "file: written to fd 1",
        "file: write to fd 1 gives 22",
        "",
        "file: putc to fd 1 gives 1",
        "file: ioctl on fd 1 gives 0",
        "file: ioctl 1234h on fd 1 gives -1, errno 16",
        "file: 14 handles opened, the next gives errno 18",
        "file: testdevice with no free handle gives 0",
        "file: DATA1 from 2000: 3000 bytes, fnv FBF67BD5",
        "list cdrom:\\*: CDFILE.EXE;1(10240) DATA1.BIN;1(5000) DATA2.BIN;1(300) README.TXT;1(34) SUB(2048) SYSTEM.CNF;1(67) ",
        "list cdrom:\\DATA*: DATA1.BIN;1(5000) DATA2.BIN;1(300) ",
        "list cdrom:\\DATA?.BIN: DATA1.BIN;1(5000) DATA2.BIN;1(300) ",
        "list cdrom:\\??????.TXT: README.TXT;1(34) ",
        "list cdrom:\\SUB\\*: DEEP(2048) INNER.TXT;1(11) ",
        "list cdrom:/SUB/DEEP/*: LEAF.TXT;1(10) ",
        "list cdrom:\\NOPE*: ",
        "file: SUB\\DEEP\\LEAF.TXT has \"deep leaf\"",
        "file: cd \\SUB gives 1",
        "file: open INNER.TXT there gives 2",
        "file: open DEEP\\LEAF.TXT there gives 2",
        "list cdrom:: DEEP(2048) INNER.TXT;1(11) ",
        "file: cd \\NOPE gives 0",
        "file: cd DEEP gives 1",
        "list cdrom:*: LEAF.TXT;1(10) ",
        "file: cd \\ gives 1",
        "file: open INNER.TXT at the root gives -1, errno 2",
        "file: cd on the card gives 0",
        "file: erase on the disc gives 0",
        "file: testdevice cdrom: gives 1",
        "file: testdevice bu10: gives 1",
        "file: testdevice bu20: gives 0",
        "file: testdevice tty: gives 1",
        "file: testdevice foo: gives 0",
        "        tty:    CONSOLE",
        "        cdrom:  CD-ROM",
        "        bu:     MEMORY CARD",
        "file: DelDrv bu gives 1",
        "file: open bu00: without it gives -1, errno 13",
        "file: AddMemCardDevice gives 1",
        "file: AddDrv pcx gives 1",
        "file: AddDrv pcx again gives 0",
        "file: AddDrv at a bad pointer gives 0",
        "file: open pcx:OK gives 2",
        "file: read pcx gives 9 \"pcx bytes\"",
        "file: close pcx gives 2",
        "file: open pcx:NO gives -1, errno 10",
        "file: DelDrv pcx gives 1",
        "file: testdevice pcx: gives 0",
        "cd: CdGetLbn matches firstfile: yes",
        "cd: CdGetLbn with the device matches: yes",
        "cd: CdGetLbn of a missing file gives -1",
        "cd: CdReadSector gives 2",
        "cd: the sectors match the file: yes",
        "cd: CdReadSector to a bad pointer gives -1",
        "cd: CdReadSector to an odd address gives -1",
        "cd: CdGetStatus gives 02",
        "cd: CdAsyncSeekL gives 1",
        "cd: seek done event: 1",
        "cd: CdAsyncReadSector gives 1",
        "cd: sector event: 1, done event: 1",
        "cd: the async sector matches: yes",
        "cd: CdAsyncGetStatus gives 1",
        "cd: status event: 1, status 02",
        "cd: CdAsyncReadSector to an odd address gives 0",
        "cd: CdAsyncGetStatus to a bad pointer gives 0",
        "cd: CdromGetInt5errCode gives 1",
    };
    EXPECT_EQ(run_both_ways("cdfile"), want);
}

}  // namespace
