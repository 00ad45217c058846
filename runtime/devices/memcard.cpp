/* Memory-card image files: cards[2] holds each port's whole image, its path
 * and its present/dirty flags. The card protocol (sio.cpp) reads and writes
 * frames here; a good write and the exit handler write the image back.
 * Design notes: an image is written whole through an atomic replacement, so a
 * crash never leaves a half-written card; a file of the wrong size is refused
 * with one logged sentence and never touched; a path longer than the buffer
 * is refused, not cut. A failed write keeps the card dirty, logs
 * "memory card N: cannot write <path>" once per run of failures, and the exit
 * path names every card it still cannot write. */
#include "runtime/devices/memcard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/log.h"

namespace {

struct MemcardSlot {
    uint8_t image[MEMCARD_IMAGE_BYTES]; /* the whole card */
    char path[MEMCARD_PATH_MAX];        /* image file, "" = none */
    int32_t present;                    /* image loaded or created completely */
    int32_t dirty;                      /* changes not yet in the file */
};

MemcardSlot cards[2];
std::string s_error[2];                                 /* last refusal per port */
bool s_write_failing[2];                                /* the last write of the image failed */
uint64_t s_changes[2];                                  /* changes made to the image so far */
uint64_t s_exit_reported[2] = {UINT64_MAX, UINT64_MAX}; /* s_changes at the last exit report */

bool port_ok(int port) {
    return port == 0 || port == 1;
}

/* A path that does not fit the buffer is refused whole, never cut: a cut
 * path would name some other file. */
bool path_fits(int port, const std::string& path) {
    if (path.size() < MEMCARD_PATH_MAX) return true;
    s_error[port] = "memory card " + std::to_string(port + 1) + ": the path " + path.substr(0, 64) +
                    "... is longer than " + std::to_string(MEMCARD_PATH_MAX - 1) +
                    " characters, so the port does not use it.";
    karvo_log_error("%s", s_error[port].c_str());
    return false;
}

bool copy_path(int port, char* dst, const char* src) {
    std::string p = src ? src : "";
    if (!path_fits(port, p)) return false;
    std::memcpy(dst, p.c_str(), p.size() + 1);
    return true;
}

std::string dir_card_path(const char* dir, int port) {
    return std::string(dir) + "/card" + std::to_string(port + 1) + ".mcd";
}

void mark_dirty(int port) {
    cards[port].dirty = 1;
    s_changes[port]++;
}

/* Creates dir and its parents; failures (already there, no permission) are
 * ignored, as the following file access reports what matters. */
void memcard_ensure_dir(const char* dir) {
    if (!dir || !*dir) return;
    std::string p(dir);
    if (p.size() > MEMCARD_PATH_MAX - 1) return; /* refused whole by the path that follows */
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
}

/* The last failure's sentence: the real file and the system's reason. */
void log_cannot_write(int port) {
    std::string line = s_error[port];
    if (!line.empty() && line.back() == '.') line.pop_back();
    karvo_log("%s", line.c_str());
}

/* Whole image to its file; dirty is cleared only on complete success. The
 * first failure of a run of failures is logged (a save writes many frames,
 * each followed by a write of the image). */
bool write_image(int port) {
    MemcardSlot& c = cards[port];
    if (!c.path[0]) return false;
    std::string err;
    if (!platform::write_file_atomic(c.path, c.image, MEMCARD_IMAGE_BYTES, &err)) {
        s_error[port] = "memory card " + std::to_string(port + 1) + ": " + err + ".";
        if (!s_write_failing[port]) log_cannot_write(port);
        s_write_failing[port] = true;
        return false;
    }
    s_write_failing[port] = false;
    c.dirty = 0;
    return true;
}

enum class LoadResult { Loaded, Missing, Refused };

/* Reads exactly one image; a shorter or longer file is refused untouched. */
LoadResult load_image(int port, const char* path) {
    MemcardSlot& c = cards[port];
    // Only a regular file is a card: a folder, FIFO or device under the
    // name is refused at once with what it is, and stays as it is.
    platform::RegularFile f;
    std::string why;
    platform::ReadFailure kind = platform::ReadFailure::kNone;
    if (!f.open(path, &why, &kind)) {
        if (kind == platform::ReadFailure::kMissing) return LoadResult::Missing;
        s_error[port] = std::string("memory card ") + std::to_string(port + 1) + ": " + why +
                        "; the port stays empty and the file is left unchanged.";
        karvo_log_error("%s", s_error[port].c_str());
        return LoadResult::Refused;
    }
    uint8_t extra = 0;
    const int64_t read = f.read_at(0, c.image, MEMCARD_IMAGE_BYTES);
    if (read < 0) {
        std::memset(c.image, 0, sizeof c.image);
        s_error[port] = std::string("memory card ") + std::to_string(port + 1) + ": cannot read " + path +
                        ": " + std::strerror(errno) +
                        "; the port stays empty and the file is left unchanged.";
        karvo_log_error("%s", s_error[port].c_str());
        return LoadResult::Refused;
    }
    const size_t got = size_t(read);
    bool longer = got == MEMCARD_IMAGE_BYTES && f.read_at(MEMCARD_IMAGE_BYTES, &extra, 1) == 1;
    if (got == MEMCARD_IMAGE_BYTES && !longer) return LoadResult::Loaded;
    std::memset(c.image, 0, sizeof c.image);
    s_error[port] = std::string("memory card ") + std::to_string(port + 1) + ": " + path + " is " +
                    (longer ? "longer" : std::to_string(got) + " bytes,") + (longer ? " than" : " not") +
                    " 131072 bytes, so it is not used as a card and is left unchanged.";
    karvo_log_error("%s", s_error[port].c_str());
    return LoadResult::Refused;
}

void clear_slot(int port) {
    std::memset(&cards[port], 0, sizeof cards[port]);
    s_error[port].clear();
    s_write_failing[port] = false;
    s_changes[port] = 0;
    s_exit_reported[port] = UINT64_MAX;
}

}  // namespace

extern "C" {

void memcard_format(uint8_t* image) {
    if (!image) return;
    std::memset(image, 0, MEMCARD_IMAGE_BYTES);
    uint8_t* f0 = image;
    f0[0] = 0x4D;
    f0[1] = 0x43;
    f0[127] = 0x0E; /* XOR of bytes 0-126 */
    for (int n = 1; n <= 15; n++) {
        uint8_t* d = image + n * MEMCARD_FRAME_BYTES;
        d[0] = 0xA0; /* free block */
        d[8] = 0xFF; /* no next block */
        d[9] = 0xFF;
        d[127] = 0xA0;
    }
    for (int n = 16; n <= 35; n++) {
        uint8_t* d = image + n * MEMCARD_FRAME_BYTES;
        std::memset(d, 0xFF, 4); /* no broken frame */
        d[8] = 0xFF;
        d[9] = 0xFF;
    }
    std::memcpy(image + 63 * MEMCARD_FRAME_BYTES, f0, MEMCARD_FRAME_BYTES);
    std::memset(image + 64 * MEMCARD_FRAME_BYTES, 0xFF, MEMCARD_IMAGE_BYTES - 64 * MEMCARD_FRAME_BYTES);
}

int memcard_init_slots(const char* dir, const MemcardSlotConfig* slots) {
    clear_slot(0);
    clear_slot(1);
    if (dir && *dir) memcard_ensure_dir(dir);
    int present = 0;
    for (int port = 0; port < 2; port++) {
        MemcardSlot& c = cards[port];
        if (slots && !slots[port].enabled) continue;
        if (slots && slots[port].path && slots[port].path[0]) {
            if (!copy_path(port, c.path, slots[port].path)) continue;
        } else if (dir && *dir) {
            if (!copy_path(port, c.path, dir_card_path(dir, port).c_str())) continue;
        } else {
            continue;
        }
        platform::remove_stale_temporaries(std::filesystem::path(c.path));
        switch (load_image(port, c.path)) {
            case LoadResult::Loaded:
                c.present = 1;
                break;
            case LoadResult::Missing:
                memcard_format(c.image);
                c.present = write_image(port) ? 1 : 0;
                break;
            case LoadResult::Refused:
                break;
        }
        present += c.present;
    }
    return present;
}

int memcard_init(const char* dir) {
    return memcard_init_slots(dir, nullptr);
}

int memcard_is_present(int port) {
    return port_ok(port) ? cards[port].present : 0;
}

int memcard_is_dirty(int port) {
    return port_ok(port) ? cards[port].dirty : 0;
}

const char* memcard_last_error(int port) {
    return port_ok(port) ? s_error[port].c_str() : "";
}

int memcard_read_sector(int port, int frame, uint8_t* out) {
    if (!port_ok(port) || !cards[port].present || frame < 0 || frame >= (int)MEMCARD_FRAMES || !out)
        return -1;
    std::memcpy(out, cards[port].image + frame * MEMCARD_FRAME_BYTES, MEMCARD_FRAME_BYTES);
    return 0;
}

int memcard_write_sector(int port, int frame, const uint8_t* data) {
    if (!port_ok(port) || !cards[port].present || frame < 0 || frame >= (int)MEMCARD_FRAMES || !data)
        return -1;
    std::memcpy(cards[port].image + frame * MEMCARD_FRAME_BYTES, data, MEMCARD_FRAME_BYTES);
    mark_dirty(port);
    return 0;
}

void memcard_flush(int port) {
    if (!port_ok(port) || !cards[port].dirty || !cards[port].path[0]) return;
    write_image(port);
}

/* The exit path (the exit handler and shutdown both call it): a card whose
 * image still cannot be written is named to the user, once for the same
 * unsaved changes however often this runs. */
void memcard_flush_all(void) {
    for (int port = 0; port < 2; port++) {
        MemcardSlot& c = cards[port];
        if (!c.dirty || !c.path[0]) continue;
        const bool was_failing = s_write_failing[port];
        if (write_image(port)) continue;
        if (s_exit_reported[port] == s_changes[port]) continue;
        s_exit_reported[port] = s_changes[port];
        if (was_failing) log_cannot_write(port); /* write_image logged a new failure itself */
    }
}

int memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    uint8_t* img = static_cast<uint8_t*>(std::malloc(MEMCARD_IMAGE_BYTES));
    if (!img) return -1;
    memcard_format(img);
    std::string err;
    bool ok = platform::write_file_atomic(path, img, MEMCARD_IMAGE_BYTES, &err);
    std::free(img);
    return ok ? 0 : -1;
}

int memcard_summary_path(const char* path, MemcardSummary* summary) {
    if (!summary) return -1;
    std::memset(summary, 0, sizeof *summary);
    summary->total_blocks = 15;
    if (!path || !*path) return 0;
    // A FIFO or device under the name is never read; it still counts as
    // something there, so no one offers to create a card over it.
    platform::RegularFile f;
    platform::ReadFailure kind = platform::ReadFailure::kNone;
    if (!f.open(path, nullptr, &kind)) {
        summary->exists = kind != platform::ReadFailure::kMissing;
        return 0;
    }
    summary->exists = 1;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(MEMCARD_IMAGE_BYTES));
    if (!buf) return 0;
    const int64_t read = f.read_at(0, buf, MEMCARD_IMAGE_BYTES);
    const size_t got = read < 0 ? 0 : size_t(read);
    f.close();
    summary->bytes_read = got;
    if (got == MEMCARD_IMAGE_BYTES && buf[0] == 'M' && buf[1] == 'C') {
        summary->valid = 1;
        for (int n = 1; n <= 15; n++) {
            if ((buf[n * MEMCARD_FRAME_BYTES] & 0xF0) == 0x50) {
                summary->used[n - 1] = 1;
                summary->used_blocks++;
            }
        }
    }
    std::free(buf);
    struct stat st;
    if (::stat(path, &st) == 0) summary->mtime = (int64_t)st.st_mtime;
    return 0;
}

int memcard_export_raw(int port, uint8_t* dst) {
    if (!port_ok(port) || !dst || !cards[port].present) return -1;
    std::memcpy(dst, cards[port].image, MEMCARD_IMAGE_BYTES);
    return 0;
}

int memcard_import_raw(int port, const uint8_t* src) {
    if (!port_ok(port) || !src || !cards[port].path[0]) return -1;
    std::memcpy(cards[port].image, src, MEMCARD_IMAGE_BYTES);
    cards[port].present = 1;
    mark_dirty(port);
    write_image(port);
    return 0;
}

int memcard_rebind_dir(const char* dir) {
    if (!dir || !*dir) return -1;
    memcard_ensure_dir(dir);
    for (int port = 0; port < 2; port++) {
        MemcardSlot& c = cards[port];
        if (!c.present && !c.path[0]) continue;
        if (!copy_path(port, c.path, dir_card_path(dir, port).c_str())) continue;
        mark_dirty(port);
        write_image(port);
    }
    return 0;
}

int memcard_rebind_path(int port, const char* path) {
    if (!port_ok(port)) return -1;
    MemcardSlot& c = cards[port];
    if (!path || !*path) {
        c.path[0] = 0;
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    if (!copy_path(port, c.path, path)) return -1;
    std::string p(c.path);
    size_t cut = p.find_last_of("/\\");
    if (cut != std::string::npos && cut != 0) memcard_ensure_dir(p.substr(0, cut).c_str());
    return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
    if (path1 && *path1) copy_path(0, cards[0].path, path1);
    if (path2 && *path2) copy_path(1, cards[1].path, path2);
    return 0;
}

int memcard_reload_bound(void) {
    for (int port = 0; port < 2; port++) {
        MemcardSlot& c = cards[port];
        c.dirty = 0;
        c.present = (c.path[0] && load_image(port, c.path) == LoadResult::Loaded) ? 1 : 0;
    }
    return 0;
}

int memcard_debug_info(int port, const char** path, uint8_t* byte0, uint8_t* byte1, int* present,
                       int* dirty) {
    if (!port_ok(port)) return -1;
    const MemcardSlot& c = cards[port];
    if (path) *path = c.path;
    if (byte0) *byte0 = c.image[0];
    if (byte1) *byte1 = c.image[1];
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int port, uint32_t offset, uint32_t len, uint8_t* dst) {
    if (!port_ok(port) || !cards[port].present || !dst || len == 0 || offset >= MEMCARD_IMAGE_BYTES) return 0;
    if (len > MEMCARD_IMAGE_BYTES - offset) len = MEMCARD_IMAGE_BYTES - offset;
    std::memcpy(dst, cards[port].image + offset, len);
    return len;
}

}  // extern "C"
