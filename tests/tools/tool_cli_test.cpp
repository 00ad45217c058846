// The psxexe, mkdisc and spuadpcm programs as the build runs them: argument checks,
// raw-binary mode, refusals with one sentence and a non-zero exit status.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <iterator>

#include "runtime/disc/iso_reader_c.h"
#include "runtime/exec/ps1_exe_parser.h"
#include "support/cd_sector.h"
#include "support/spu_adpcm.h"
#include "support/test_paths.h"

// POSIX leaves this declaration to the program. run_tool hands it to posix_spawn so the tool
// inherits the test's environment.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ToolRun {
    // Also keeps -1 when the tool could not be started at all, so a failed spawn cannot pass for
    // exit status 0, 1 or 2.
    int status = -1;  // exit code, -1 when it did not exit normally
    std::string stderr_text;
};

// Starts a built tool, waits for it and returns its exit status with its error text. The text
// travels through stderr.txt in the caller's temporary directory; standard output is left as
// inherited.
ToolRun run_tool(const std::string& tool, std::vector<std::string> args, const karvo_test::TempDir& dir) {
    const auto prog = karvo_test::binary_dir() / "tools" / tool;
    // The program path goes in first as argv[0]. This must precede the loop below, since argv
    // points into these strings and an insertion would move them.
    args.insert(args.begin(), prog.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    const std::string err_path = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 2 is the child's standard error. Truncation matters because several tests run
    // more than one tool in the same directory and compare the whole text.
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ToolRun r;
    // posix_spawn returns 0 on success and an error number otherwise. It does not search PATH,
    // which is why argv[0] is a full path.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        // Waiting before the file is read makes sure the tool has finished writing its message.
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream in(err_path);
    r.stderr_text.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a tool is started on it.
void write(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(PsxExeTool, RawBinaryNeedsLoadAndEntryAndGetsPadded) {
    karvo_test::TempDir dir;
    // 0x804 bytes is four more than one 2048-byte sector, so the padding has something to do.
    write(dir / "code.bin", Bytes(0x804, 0x5A));
    ToolRun r = run_tool("psxexe", {(dir / "code.bin").string(), (dir / "out.exe").string()}, dir);
    // Across these tests status 2 goes with a command line the tool rejects, and status 1 with a
    // file it cannot use.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.stderr_text.find("a raw binary needs --load and --entry."), std::string::npos)
        << r.stderr_text;

    r = run_tool(
        "psxexe",
        {"--load", "0x80020000", "--entry", "0x80020010", "--gp", "0x80028000", "--bss-start", "0x80021000",
         "--bss-size", "64", "--region", "Sony Computer Entertainment Inc. for Europe area",
         (dir / "code.bin").string(), (dir / "out.exe").string()},
        dir);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    std::string err;
    // The output is read back through the runtime's own parser, so the tool and the loader must
    // agree on the header layout.
    auto exe = Karvo::PS1ExeParser::parse_file(dir / "out.exe", err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(exe->header.load_address(), 0x80020000u);
    EXPECT_EQ(exe->header.entry_pc(), 0x80020010u);
    EXPECT_EQ(exe->header.initial_gp(), 0x80028000u);
    // 0x804 rounds up to the next multiple of 0x800, which is 0x1000. The bss start given above,
    // 0x80021000, is the address right after that padded text.
    EXPECT_EQ(exe->header.text_size(), 0x1000u);
    EXPECT_EQ(exe->header.bss_start(), 0x80021000u);
    EXPECT_EQ(exe->header.bss_size(), 64u);
    // The region text sits at offset 0x4C of the header and is read up to its zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(exe->header.bytes.data() + 0x4C)),
              "Sony Computer Entertainment Inc. for Europe area");
}

TEST(PsxExeTool, TruncatedElfIsRefusedAndNoOutputLeft) {
    karvo_test::TempDir dir;
    // A 32-bit ELF header takes 52 bytes, so 60 bytes leave room for just 8 of the 32 bytes of the
    // first program header.
    Bytes elf(60, 0);
    // The magic is followed by the marks for 32-bit, little-endian and ELF version 1. Being
    // little-endian, the fields below need just their low byte set.
    const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    elf[18] = 8;   // MIPS
    elf[28] = 52;  // program headers at 52...
    // Size of one program header entry.
    elf[42] = 32;
    elf[44] = 1;  // ...one of them, cut off at 60
    write(dir / "cut.elf", elf);
    const ToolRun r = run_tool("psxexe", {(dir / "cut.elf").string(), (dir / "out.exe").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text,
              "psxexe: " + (dir / "cut.elf").string() +
                  ": ELF program headers at offset 52 (1 entries) lie outside the 60-byte file\n");
    // A refusal must not leave an empty or half-written executable behind for a later build step
    // to pick up.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.exe"));
}

TEST(PsxExeTool, RefusesBadNumbersAndUnknownOptions) {
    karvo_test::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    // The first value starts like a valid number but has a separator in it, the second is 2^32 and
    // so one above the limit, and the third option ends the command line without a value.
    for (const Case& c : {Case{{"--load", "0x1_0000", "a", "b"},
                               "psxexe: option --load needs a number from 0 to 0xFFFFFFFF.\n"},
                          Case{{"--entry", "0x100000000", "a", "b"},
                               "psxexe: option --entry needs a number from 0 to 0xFFFFFFFF.\n"},
                          Case{{"--gp"}, "psxexe: option --gp needs a number from 0 to 0xFFFFFFFF.\n"}}) {
        // The files a and b do not exist here, yet the message is about the option: bad options
        // are reported ahead of missing inputs.
        const ToolRun r = run_tool("psxexe", c.args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.stderr_text, c.text);
    }
    // The command line is well formed this time, so the missing input gives status 1 instead of 2.
    const ToolRun r = run_tool("psxexe", {(dir / "missing.elf").string(), (dir / "o.exe").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text, "psxexe: Cannot open " + (dir / "missing.elf").string() + ".\n");
}

TEST(MkdiscTool, BuildsDiscWithGivenSystemCnfAndRefusesNonIsoNames) {
    karvo_test::TempDir dir;
    // The escaped backslash is a single character on the disc; the text comes to 26 bytes with its
    // carriage return and line feed.
    const std::string cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\n";
    {
        std::ofstream(dir / "cnf.txt", std::ios::binary) << cnf;
        std::ofstream(dir / "data.bin", std::ios::binary) << std::string(5000, 'd');
    }
    // data.bin does exist, so the lower-case disc name is the sole reason for this refusal.
    ToolRun r =
        run_tool("mkdisc", {"--out", (dir / "x").string(), "lower.bin=" + (dir / "data.bin").string()}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.stderr_text.find("is not NAME=PATH with an upper-case 8.3 name"), std::string::npos);
    // Now the name is valid and the path is not, which moves the failure from status 2 to status
    // 1.
    r = run_tool("mkdisc", {"--out", (dir / "x").string(), "DATA.BIN=" + (dir / "none").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text, "mkdisc: The file " + (dir / "none").string() + " does not exist.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));

    r = run_tool("mkdisc",
                 {"--out", (dir / "disc").string(), "--volume", "OTHER", "--system-cnf",
                  (dir / "cnf.txt").string(), "DATA.BIN=" + (dir / "data.bin").string()},
                 dir);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    std::ifstream in(dir / "disc.bin", std::ios::binary);
    const Bytes bin((std::istreambuf_iterator<char>(in)), {});
    std::string err;
    karvo_cd::IsoEntry e;
    // Names in an ISO 9660 directory carry a version suffix, hence the ;1 that the command line
    // did not have.
    ASSERT_TRUE(karvo_cd::iso9660_find_in_root(bin, "SYSTEM.CNF;1", e, err)) << err;
    // The 26 bytes fit in one sector, so they can be read straight from its user data. DATA.BIN
    // spans three sectors with raw sector framing between them, and so has its size checked
    // instead.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(karvo_cd::cd_bin_user_data(bin, e.lba)), e.size),
              cnf);
    ASSERT_TRUE(karvo_cd::iso9660_find_in_root(bin, "DATA.BIN;1", e, err)) << err;
    EXPECT_EQ(e.size, 5000u);
    // Sector 16 holds the primary volume descriptor, whose volume identifier begins at byte 40.
    const std::uint8_t* pvd = karvo_cd::cd_bin_user_data(bin, 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 5), "OTHER");
    EXPECT_TRUE(std::filesystem::exists(dir / "disc.cue"));
}

TEST(MkdiscTool, AudioTracksFollowTheDataTrackWithTwoSecondPregaps) {
    karvo_test::TempDir dir;
    // Track 2: two whole sectors and a partial one; track 3: one frame.
    Bytes a(2352 * 2 + 400), b(4);
    // The pattern repeats every 256 bytes, and 2352 is not a multiple of that: sector 0 starts
    // with 1 and sector 1 with 81, so reading the wrong sector shows up below.
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::uint8_t(i * 7 + 1);
    b = {1, 2, 3, 4};
    write(dir / "a.pcm", a);
    write(dir / "b.pcm", b);
    write(dir / "data.bin", Bytes(3000, 0x44));
    // The second --audio follows the file argument on purpose: track numbers come from the order
    // of the audio options, wherever they stand.
    const ToolRun r = run_tool("mkdisc",
                               {"--out", (dir / "disc").string(), "--boot", "MAIN.EXE", "--audio",
                                (dir / "a.pcm").string(), "MAIN.EXE=" + (dir / "data.bin").string(), "--audio",
                                (dir / "b.pcm").string()},
                               dir);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    std::ifstream in(dir / "disc.bin", std::ios::binary);
    const Bytes bin((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bin.size() % 2352, 0u);
    const std::size_t total = bin.size() / 2352;
    // Works back from the end of the image, so the size of the file system need not be known. A
    // pregap is 150 sectors, two seconds at 75 per second; the 5104 bytes of track 2 round up to 3
    // sectors, and track 3 takes 1.
    const std::size_t data = total - (150 + 3) - (150 + 1);
    std::ifstream cue_in(dir / "disc.cue");
    const std::string cue((std::istreambuf_iterator<char>(cue_in)), {});
    auto msf = [](std::size_t s) {
        char t[32];
        // A minute is 4500 sectors, so sector 4660 prints as 01:02:10.
        std::snprintf(t, sizeof t, "%02zu:%02zu:%02zu", s / 4500, s / 75 % 60, s % 75);
        return std::string(t);
    };
    // INDEX 00 is where a pregap starts and INDEX 01 where the sound does. Track 3 begins after
    // track 2's 150 + 3 sectors, and its sound 150 sectors later at data + 303.
    EXPECT_EQ(cue, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 00 " + msf(data) + "\n    INDEX 01 " + msf(data + 150) + "\n"
                   "  TRACK 03 AUDIO\n    INDEX 00 " + msf(data + 153) + "\n    INDEX 01 " +
                       msf(data + 303) + "\n");
    // Pregaps are silent, the samples sit unchanged after them, the tail is zero-padded.
    for (std::size_t i = data * 2352; i < (data + 150) * 2352; ++i) ASSERT_EQ(bin[i], 0) << i;
    EXPECT_TRUE(std::equal(a.begin(), a.end(), bin.begin() + std::ptrdiff_t((data + 150) * 2352)));
    // The first byte after the samples, in the third sector of track 2, where 1952 bytes of
    // padding begin.
    EXPECT_EQ(bin[(data + 150) * 2352 + a.size()], 0);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), bin.begin() + std::ptrdiff_t((data + 303) * 2352)));

    // The runtime's disc reader sees the same layout and reads the samples back.
    void* disc = iso_open((dir / "disc.cue").c_str());
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(iso_track_count(disc), 3);
    // Track numbers count from 1, and track 1 is the data track.
    EXPECT_FALSE(iso_track_is_audio(disc, 1));
    EXPECT_TRUE(iso_track_is_audio(disc, 2));
    EXPECT_EQ(iso_track_pregap_lba(disc, 2), int(data));
    EXPECT_EQ(iso_track_start_lba(disc, 2), int(data + 150));
    EXPECT_EQ(iso_track_start_lba(disc, 3), int(data + 303));
    std::uint8_t sector[2352];
    // One sector into track 2's sound, so it must match the input from byte 2352 on.
    ASSERT_TRUE(iso_read_cdda_sector(disc, int(data + 151), sector, 2352));
    EXPECT_TRUE(std::equal(sector, sector + 2352, a.begin() + 2352));
    std::uint8_t user[2048];
    ASSERT_TRUE(iso_read_sector(disc, 16, user, 2048));
    // A volume descriptor has its type in byte 0 and the standard identifier CD001 in bytes 1 to
    // 5.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(user + 1), 5), "CD001");
    iso_close(disc);
}

TEST(MkdiscTool, RefusesAudioThatIsNotWholeStereoFrames) {
    karvo_test::TempDir dir;
    write(dir / "data.bin", Bytes(10, 1));
    write(dir / "odd.pcm", Bytes(6, 1));
    write(dir / "empty.pcm", Bytes());
    const std::string data = "DATA.BIN=" + (dir / "data.bin").string();
    // A stereo frame is 4 bytes, so 6 bytes is one and a half. Empty input would divide evenly and
    // still has to be refused. none.pcm is never written.
    const std::pair<std::string, std::string> cases[] = {
        {"odd.pcm", "mkdisc: The audio file " + (dir / "odd.pcm").string() + " is not whole 16-bit stereo frames.\n"},
        {"empty.pcm",
         "mkdisc: The audio file " + (dir / "empty.pcm").string() + " is not whole 16-bit stereo frames.\n"},
        {"none.pcm", "mkdisc: The audio file " + (dir / "none.pcm").string() + " does not exist.\n"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        const ToolRun r =
            run_tool("mkdisc", {"--out", (dir / "x").string(), "--audio", (dir / file).string(), data}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.stderr_text, message);
        EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
    }
    // An --audio at the end has no path to take, which counts as a bad command line.
    EXPECT_EQ(run_tool("mkdisc", {"--out", (dir / "x").string(), data, "--audio"}, dir).status, 2);
}

TEST(SpuAdpcmTool, EncodesRawPcmAsTheEncoderDoesAndRefusesOddInput) {
    karvo_test::TempDir dir;
    std::vector<std::int16_t> pcm(100);
    Bytes raw;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // A ramp from -15000 to 14700, within the 16-bit range.
        pcm[i] = std::int16_t(int(i) * 300 - 15000);
        raw.push_back(std::uint8_t(pcm[i] & 0xFF));
        // The tool reads little-endian samples, so the high byte goes second. The unsigned cast
        // keeps the sign out of the shift: -15000 is 0xC568 and is stored as 68 C5.
        raw.push_back(std::uint8_t(std::uint16_t(pcm[i]) >> 8));
    }
    write(dir / "in.raw", raw);
    // 100 samples make 4 blocks, so loop block 1 lies inside the sound.
    ToolRun r = run_tool("spuadpcm", {"--loop", "--loop-block", "1", (dir / "in.raw").string(),
                                      (dir / "out.adpcm").string()},
                         dir);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    std::ifstream in(dir / "out.adpcm", std::ios::binary);
    const Bytes out((std::istreambuf_iterator<char>(in)), {});
    karvo_spu::AdpcmOptions opt;
    opt.loop = true;
    opt.loop_block = 1;
    // Byte equality with the library encoder also shows that the tool adds no header or trailer of
    // its own.
    EXPECT_EQ(out, karvo_spu::adpcm_encode(pcm, opt));

    // One more byte makes 201, which leaves half a sample at the end.
    raw.push_back(0);
    write(dir / "odd.raw", raw);
    r = run_tool("spuadpcm", {(dir / "odd.raw").string(), (dir / "o.adpcm").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text,
              "spuadpcm: " + (dir / "odd.raw").string() + " has an odd byte count, so it is not 16-bit PCM.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "o.adpcm"));
    // Neither a nor b exists, so status 2 shows that the bad block number is what stops the run.
    EXPECT_EQ(run_tool("spuadpcm", {"--loop-block", "x", "a", "b"}, dir).status, 2);
}

}  // namespace
