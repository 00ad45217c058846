// Multi-track disc fixtures and the genisoimage wrapper. The expected layout
// is modelled here from the track list alone (gap, INDEX 00 part, data,
// postgap), so a reader fault cannot hide in a shared calculation.
#include "support/disc_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/cd_sector.h"
#include "support/test_paths.h"

// Writes CUE/BIN sets and, in the same pass over the track list, the image and track table a
// reader is expected to produce. Two counters drive that pass: one counts sectors in the current
// file and gives the cue times, the other counts disc addresses and gives sector headers and
// expected starts; gaps that are not stored advance only the second. The remaining helpers build
// images with outside programs through run_program, which spawns without a shell and collects the
// output in a temporary file.
extern char** environ;

namespace fs = std::filesystem;

namespace karvo_test {

// 75 frames make a second and 4500 a minute: 4650 gives 01:02:00.
std::string cue_msf(uint32_t f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", f / 4500, (f / 75) % 60, f % 75);
    return buf;
}

// Track, sector and byte offset all shift the value, so a sector read from the wrong place shows
// up. Only the low byte is kept, so the sector term repeats after 256 sectors.
void fill_audio_pcm(int track, uint32_t k, uint8_t* out) {
    for (uint32_t i = 0; i < 2352; ++i) out[i] = uint8_t((i * 7 + k * 13 + uint32_t(track) * 101) & 0xFF);
}

static void fill_data_pattern(int track, uint32_t k, uint8_t* user) {
    for (uint32_t i = 0; i < 2048; ++i) user[i] = uint8_t((i * 3 + k * 5 + uint32_t(track) * 17 + 1) & 0xFF);
}

std::vector<uint8_t> text_bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void write_text(const fs::path& p, const std::string& text) {
    write_bytes(p, text_bytes(text));
}

CueDiscFixture write_cue_disc(const fs::path& dir, const CueDiscSpec& spec) {
    CueDiscFixture fx;
    fx.cue = dir / (spec.base + ".cue");
    std::ostringstream cue;
    std::vector<uint8_t> file;  // current file's bytes
    uint32_t file_sectors = 0;  // sectors already in the current file
    uint32_t L = 0;
    bool iso_used = false;
    // Ends the current file. Resetting file_sectors makes the INDEX times of the next file start
    // from zero again.
    auto flush = [&](const std::string& name) {
        fx.bins.push_back(dir / name);
        write_bytes(fx.bins.back(), file);
        file.clear();
        file_sectors = 0;
    };
    // Gaps go into the expected image alone; the BIN gets nothing for them.
    auto zeros = [&](uint32_t n) { fx.image.resize(fx.image.size() + size_t(n) * 2352, 0); };
    const std::string single = spec.base + ".bin";
    if (!spec.file_per_track) cue << "FILE \"" << single << "\" BINARY\r\n";
    for (size_t t = 0; t < spec.tracks.size(); ++t) {
        const CueTrackSpec& tr = spec.tracks[t];
        const int number = int(t + 1);
        char num[8];
        std::snprintf(num, sizeof num, "%02d", number);
        const std::string fname = spec.base + " (Track " + num + ").bin";
        if (spec.file_per_track) cue << "FILE \"" << fname << "\" BINARY\r\n";
        cue << "  TRACK " << num << (tr.audio ? " AUDIO" : " MODE2/2352") << "\r\n";
        if (tr.pregap) cue << "    PREGAP " << cue_msf(tr.pregap) << "\r\n";
        // Times are relative to the file. In a single file with 300 sectors so far and 150 sectors
        // of index00, INDEX 00 is 00:04:00 and INDEX 01 is 00:06:00.
        if (tr.index00) cue << "    INDEX 00 " << cue_msf(file_sectors) << "\r\n";
        cue << "    INDEX 01 " << cue_msf(file_sectors + tr.index00) << "\r\n";
        if (tr.postgap) cue << "    POSTGAP " << cue_msf(tr.postgap) << "\r\n";

        // pregap_lba is taken before any gap is added; start_lba stays 0 until the loop reaches
        // INDEX 01.
        CueExpectedTrack e{number, tr.audio, 0, L};
        zeros(tr.pregap);
        L += tr.pregap;
        const bool use_iso = !tr.audio && !iso_used && !spec.data_iso.empty();
        for (uint32_t k = 0; k < tr.index00 + tr.sectors; ++k) {
            uint8_t raw[2352];
            if (k == tr.index00) e.start_lba = L;
            if (tr.audio) {
                fill_audio_pcm(number, k, raw);
            } else {
                uint8_t user[2048];
                // The range check comes first because k - index00 would wrap below INDEX 01.
                // Sectors past the last whole ISO sector get the pattern instead.
                const bool in_iso =
                    use_iso && k >= tr.index00 && size_t(k - tr.index00 + 1) * 2048 <= spec.data_iso.size();
                if (in_iso)
                    std::memcpy(user, spec.data_iso.data() + size_t(k - tr.index00) * 2048, 2048);
                else
                    fill_data_pattern(number, k, user);
                // L includes the gaps that are not stored, so the header carries the disc address
                // and not the position in the file.
                karvo_cd::cd_encode_mode2_form1(L, user, karvo_cd::kSubmodeData, raw);
            }
            file.insert(file.end(), raw, raw + 2352);
            fx.image.insert(fx.image.end(), raw, raw + 2352);
            ++file_sectors;
            ++L;
        }
        // Without sectors after INDEX 01 the loop ends before it can set the start.
        if (tr.sectors == 0) e.start_lba = L;
        if (use_iso) iso_used = true;
        zeros(tr.postgap);
        L += tr.postgap;
        fx.tracks.push_back(e);
        if (spec.file_per_track) flush(fname);
    }
    if (!spec.file_per_track) flush(single);
    write_text(fx.cue, cue.str());
    return fx;
}

// argv must hold at least the program name. The argument pointers refer to the strings in argv,
// which stay alive until the child has been waited for.
bool run_program(const std::vector<std::string>& argv, std::string* log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A file takes output of any length without a reader, so the child cannot block on a full pipe
    // while this process waits for it.
    char tmpl[] = "/tmp/karvo_fixture_log_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    posix_spawn_file_actions_adddup2(&fa, fd, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    close(fd);
    if (log) {
        std::ifstream in(tmpl);
        std::ostringstream ss;
        ss << in.rdbuf();
        *log = ss.str();
    }
    unlink(tmpl);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path make_mkdisc_disc(const fs::path& out, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(binary_dir() / "tools" / "mkdisc").string(), "--out", out.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string log;
    // A failure is recorded without stopping the test, so the path is returned even when the tool
    // built nothing.
    EXPECT_TRUE(run_program(argv, &log)) << log;
    return fs::path(out.string() + ".cue");
}

bool make_iso9660(const fs::path& work_dir, const std::vector<IsoFile>& files, const std::string& volume_id,
                  std::vector<uint8_t>& iso, std::string* log) {
    const fs::path root = work_dir / "iso_root";
    fs::create_directories(root);
    for (const auto& f : files) {
        fs::create_directories((root / f.name).parent_path());
        write_bytes(root / f.name, f.data);
    }
    const fs::path out = work_dir / "image.iso";
    if (!run_program({"genisoimage", "-quiet", "-o", out.string(), "-V", volume_id, "-sysid", "PLAYSTATION",
                      root.string()},
                     log))
        return false;
    std::ifstream in(out, std::ios::binary);
    iso.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An image that is not made of whole 2048-byte sectors counts as a failure.
    return !iso.empty() && iso.size() % 2048 == 0;
}

}  // namespace karvo_test
