// mkdisc: builds a CUE/BIN test disc. genisoimage makes an ISO 9660 image
// (level 1 names, "NAME.EXT;1"), and every 2048-byte sector is wrapped into a
// 2352-byte Mode 2 Form 1 sector. The guest build (karvo_add_guest_disc) runs it.
//   mkdisc --out DIR/NAME [--volume ID] [--boot FILE | --system-cnf PATH]
//          [--audio PCM]... NAME=PATH...
// Writes DIR/NAME.bin and DIR/NAME.cue. Each --audio file (raw 16-bit
// little-endian stereo PCM at 44.1 kHz) becomes one more track after the data
// track, with the usual two-second pregap of silence stored in the image.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cd_sector.h"
#include "support/tool_files.h"

// Collects disc names and host paths from the command line, checks the listed files, and has
// genisoimage lay out the data track in a scratch folder. That image is turned into raw sectors in
// one memory buffer, and each audio track is appended to the same buffer. The cue text grows
// alongside, taking each track's position from the buffer's size at that moment, so the order of
// these steps fixes the disc layout. The two output files are written last. Command-line syntax
// errors return 2, later failures return 1.
extern char** environ;

namespace {

namespace fs = std::filesystem;

void usage() {
    std::fputs(
        "usage: mkdisc --out DIR/NAME [--volume ID] [--boot FILE | --system-cnf PATH] [--audio PCM]... NAME=PATH...\n"
        "  --boot FILE       write a SYSTEM.CNF that boots cdrom:\\FILE;1\n"
        "  --system-cnf PATH use PATH as SYSTEM.CNF\n"
        "  --audio PCM       add an audio track from raw 16-bit little-endian stereo PCM (repeatable)\n",
        stderr);
}

// ISO 9660 level 1: up to 8 characters, an optional dot and up to 3 more, of A-Z 0-9 _.
bool level1_name(const std::string& n) {
    const auto dot = n.find('.');
    // Without a dot, find gives npos and substr takes the whole name as the base. The split is at
    // the first dot, so "A.B.C" leaves "B.C" as the extension, and ok refuses it for the second
    // dot.
    const std::string base = n.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    auto ok = [](const std::string& s) {
        for (char c : s)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
        return true;
    };
    return !base.empty() && base.size() <= 8 && ext.size() <= 3 && ok(base) && ok(ext);
}

// A file in subdirectories: "DIR/SUB/NAME.EXT", each directory an 8-character
// level 1 name without a dot.
bool disc_path(const std::string& n) {
    const auto slash = n.rfind('/');
    if (slash == std::string::npos) return level1_name(n);
    // Walks the folders up to the last slash. For "DATA/SND/A.BIN" slash is 8: the passes check
    // DATA (0 to 4) and SND (5 to 8), then at is 9 and the loop ends. The find cannot miss,
    // because at is still below the last slash.
    for (size_t at = 0; at < slash;) {
        const size_t end = n.find('/', at);
        const std::string dir = n.substr(at, end - at);
        if (dir.find('.') != std::string::npos || !level1_name(dir)) return false;
        at = end + 1;
    }
    return level1_name(n.substr(slash + 1));
}

// Runs a program from an argv array and waits for it; no shell is involved.
bool run(const std::vector<std::string>& args, std::string& error) {
    std::vector<char*> argv;
    // The pointers borrow from args, which must stay unchanged until the program has been started.
    // The closing null is how posix_spawnp finds the end of the list.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        error = "Cannot start " + args[0] + ": " + std::strerror(rc) + ".";
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait while the child is still running; EINTR therefore means wait
    // again, and other errors give up.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "Lost track of " + args[0] + ": " + std::strerror(errno) + ".";
            return false;
        }
    }
    // A child killed by a signal has no exit code, so WIFEXITED is tested first. The message
    // prints the raw wait status, which covers both cases.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = args[0] + " failed (status " + std::to_string(status) + ").";
        return false;
    }
    return true;
}

// Removes the scratch folder on every return from main once path is set. An empty path means no
// folder was made. The error_code overload keeps a failed removal from throwing out of the
// destructor.
struct ScratchDir {
    fs::path path;
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Cue sheet position: minutes, seconds and frames (75 a second) from the file start.
std::string cue_msf(std::uint64_t sectors) {
    char buf[40];
    // 4500 is 60 seconds of 75 frames. 10000 sectors give 2 minutes, 133 % 60 = 13 seconds and 25
    // frames: "02:13:25".
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(sectors / 4500), unsigned(sectors / 75 % 60),
                  unsigned(sectors % 75));
    return buf;
}

constexpr std::uint32_t kPregapSectors = 150;  // two seconds before each audio track

// Returns the exit code instead of calling exit, so that "return fail(...)" in main still runs the
// destructors, including the scratch folder's.
int fail(const std::string& msg) {
    std::fprintf(stderr, "mkdisc: %s\n", msg.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, volume = "KARVO_TEST", boot, system_cnf;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> audio;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop's own i past the value, so the value is never parsed as an option or
        // file. At the end of the arguments it changes nothing and returns false.
        auto value = [&](std::string& slot) {
            if (i + 1 >= argc) return false;
            slot = argv[++i];
            return true;
        };
        if (a == "--out" || a == "--volume" || a == "--boot" || a == "--system-cnf") {
            std::string& slot = a == "--out"      ? out
                                : a == "--volume" ? volume
                                : a == "--boot"   ? boot
                                                  : system_cnf;
            if (!value(slot)) {
                std::fprintf(stderr, "mkdisc: option %s needs a value.\n", a.c_str());
                return 2;
            }
        } else if (a == "--audio") {
            std::string path;
            if (!value(path)) {
                std::fprintf(stderr, "mkdisc: option %s needs a value.\n", a.c_str());
                return 2;
            }
            audio.push_back(path);
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "mkdisc: unknown option %s.\n", a.c_str());
            usage();
            return 2;
        } else {
            // Only the first '=' splits, so the host path may contain more of them. The last test
            // refuses an empty path, as in "A.BIN=".
            const auto eq = a.find('=');
            if (eq == std::string::npos || !disc_path(a.substr(0, eq)) || eq + 1 == a.size()) {
                std::fprintf(stderr,
                             "mkdisc: %s is not NAME=PATH with an upper-case 8.3 name (A-Z, 0-9, _), "
                             "optionally in DIR/ folders.\n",
                             a.c_str());
                return 2;
            }
            files.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        }
    }
    // Both options supply SYSTEM.CNF, so at most one may be given.
    if (out.empty() || (!boot.empty() && !system_cnf.empty())) {
        usage();
        return 2;
    }
    if (!boot.empty() && !level1_name(boot))
        return fail("The boot file " + boot + " is not an upper-case 8.3 name.");
    // The data track takes number 1, which leaves 98 for audio.
    if (audio.size() > 98) return fail("A disc holds at most 99 tracks.");
    for (const std::string& a : audio) {
        std::error_code ec;
        if (!fs::is_regular_file(a, ec)) return fail("The audio file " + a + " does not exist.");
    }
    for (const auto& f : files) {
        std::error_code ec;
        if (!fs::is_regular_file(f.second, ec)) return fail("The file " + f.second + " does not exist.");
        // Either option adds its own SYSTEM.CNF to the list further down, which would clash with
        // one listed by hand.
        if (f.first == "SYSTEM.CNF" && !(boot.empty() && system_cnf.empty()))
            return fail("SYSTEM.CNF is given twice.");
    }

    ScratchDir scratch;
    {
        // mkdtemp overwrites the X's in place, so it needs a writable string. The path goes to
        // scratch only after success; the destructor then deletes only a folder made here.
        std::string tmpl = (fs::temp_directory_path() / "mkdisc-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return fail("Cannot make a scratch folder: " + std::string(std::strerror(errno)) + ".");
        scratch.path = tmpl;
    }
    std::string error;
    if (!boot.empty()) {
        // Stack at the top of the first 2 MiB less 256 bytes, as console titles set it.
        const std::string cnf =
            "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
        // From here the generated file is handled just like one given with --system-cnf.
        system_cnf = (scratch.path / "SYSTEM.CNF").string();
        if (!karvo_tools::write_whole_file(system_cnf, cnf.data(), cnf.size(), error)) return fail(error);
    }
    if (!system_cnf.empty()) files.insert(files.begin(), {"SYSTEM.CNF", system_cnf});
    if (files.empty()) return fail("The disc would hold no files.");

    const fs::path iso = scratch.path / "image.iso";
    // With -graft-points genisoimage reads each argument as disc name = host path, so a file gets
    // its disc name whatever it is called on the host.
    std::vector<std::string> args = {"genisoimage", "-quiet", "-o",           iso.string(),
                                     "-V",          volume,   "-sysid",       "PLAYSTATION",
                                     "-iso-level",  "1",      "-graft-points"};
    for (const auto& f : files) args.push_back(f.first + "=" + fs::absolute(f.second).string());
    if (!run(args, error)) return fail(error);

    std::vector<std::uint8_t> iso_bytes, bin;
    // The ISO holds only user data, so its limit counts kUserDataSize per sector; the audio limit
    // below counts whole raw sectors.
    if (!karvo_tools::read_whole_file(iso, std::uint64_t{karvo_cd::kMaxSectors} * karvo_cd::kUserDataSize,
                                      iso_bytes, error) ||
        !karvo_cd::cd_iso_to_mode2_bin(iso_bytes, bin, error))
        return fail(error);

    const fs::path out_path = out;
    const std::string stem = out_path.filename().string();
    // concat appends to the full name. Replacing the extension would turn "demo.v1" into
    // "demo.bin".
    const fs::path bin_path = fs::path(out).concat(".bin");
    const fs::path cue_path = fs::path(out).concat(".cue");
    // The cue names the image without a folder, so the two files have to stay side by side.
    std::string cue = "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (std::size_t k = 0; k < audio.size(); ++k) {
        std::vector<std::uint8_t> pcm;
        const std::uint64_t room = std::uint64_t{karvo_cd::kMaxSectors} * karvo_cd::kRawSectorSize;
        if (!karvo_tools::read_whole_file(audio[k], room, pcm, error)) return fail(error);
        // One stereo frame is two 16-bit samples, 4 bytes.
        if (pcm.empty() || pcm.size() % 4)
            return fail("The audio file " + audio[k] + " is not whole 16-bit stereo frames.");
        // bin must hold whole sectors here, so that the division gives the exact sector where the
        // pregap starts. The padding at the end of each pass keeps this true for the next track.
        const std::uint64_t pregap = bin.size() / karvo_cd::kRawSectorSize;
        // Rounds up: 10000 bytes need 5 sectors of 2352, and the last 1760 bytes are filled with
        // zeros.
        const std::uint64_t sectors = (pcm.size() + karvo_cd::kRawSectorSize - 1) / karvo_cd::kRawSectorSize;
        // The sum includes the data track and all earlier audio, and is checked before the buffer
        // grows.
        if (pregap + kPregapSectors + sectors > karvo_cd::kMaxSectors)
            return fail("The audio tracks do not fit on a disc.");
        bin.resize(bin.size() + kPregapSectors * karvo_cd::kRawSectorSize, 0);
        bin.insert(bin.end(), pcm.begin(), pcm.end());
        bin.resize((pregap + kPregapSectors + sectors) * karvo_cd::kRawSectorSize, 0);
        char track[32];
        std::snprintf(track, sizeof track, "  TRACK %02u AUDIO\n", unsigned(k + 2));
        cue += track;
        // INDEX 00 marks the pregap and INDEX 01 the sound. After 1000 sectors of data these are
        // 00:13:25 and, 150 sectors later, 00:15:25.
        cue += "    INDEX 00 " + cue_msf(pregap) + "\n";
        cue += "    INDEX 01 " + cue_msf(pregap + kPregapSectors) + "\n";
    }
    // The .cue is written only once the .bin has succeeded.
    if (!karvo_tools::write_whole_file(bin_path, bin.data(), bin.size(), error) ||
        !karvo_tools::write_whole_file(cue_path, cue.data(), cue.size(), error))
        return fail(error);
    return 0;
}
