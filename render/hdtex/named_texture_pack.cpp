// The named-layout pack record: creation (root rule, bounded folder
// scan, entries and their indexes), notes, read-outs, the reset of dumping
// and the order of destruction.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>

#include "render/hdtex/named_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace named_layout {
namespace {

// Bounds every directory entry visited, not just images, so a huge unrelated tree also ends the
// scan. Passing it fails the creation of the pack.
constexpr uint64_t kScanEntryLimit = 1048576;
constexpr size_t kFileLimit = 262144;
constexpr int kMaxDepth = 16;
// Tested before a message is added, so the text can pass this size by one message.
constexpr size_t kNotesLimit = 2048;

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Atomic so that set_clock can replace the function while another thread calls now_ns.
std::atomic<ClockFn> g_clock{&steady_ns};

// Separates files meant as replacements from unrelated ones, which are skipped without a note. The
// match is case-sensitive. Names starting with vram-write- pass here but the parser refuses them,
// so they show up as a note rather than vanish.
bool is_candidate_name(const std::string& name) {
    return name.rfind("texupload-", 0) == 0 || name.rfind("texpage-", 0) == 0 ||
           name.rfind("vram-write-", 0) == 0;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Collects candidate paths without parsing them. Problems with a single file become notes, while a
// failing iterator or an exceeded limit throws and ends creation.
void scan(NamedTexturePack& pack, std::vector<fs::path>& files) {
    std::error_code ec;
    fs::recursive_directory_iterator it(pack.replacements_dir, fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    uint64_t visited = 0;
    for (fs::recursive_directory_iterator end; it != end;) {
        if (++visited > kScanEntryLimit)
            throw std::runtime_error("texture replacement directory scan limit exceeded");
        const fs::directory_entry& e = *it;
        int depth = it.depth();
        bool is_dir_listed = false;
        {
            std::error_code tec;
            // A link to a directory is not counted, because the iterator is not told to follow
            // directory links and would not descend into it anyway.
            is_dir_listed = e.is_directory(tec) && !e.is_symlink(tec);
        }
        if (depth >= kMaxDepth) {
            note(pack, "replacement nesting exceeds 16 levels");
            // Must come before the increment below, which is the step that would enter the
            // directory. Entries directly in the replacement directory have depth 0, so a
            // directory at depth 16 is not entered, while a file found there is still considered.
            if (is_dir_listed) it.disable_recursion_pending();
        }
        std::error_code sec;
        fs::file_status st = e.status(sec);  // follows links; a dangling link is no regular file
        if (!sec && fs::is_regular_file(st)) {
            std::string name = e.path().filename().string();
            if (is_candidate_name(name)) {
                if (!image_extension(e.path())) {
                    note(pack, "unsupported replacement image format");
                } else {
                    if (files.size() >= kFileLimit)
                        throw std::runtime_error("texture replacement file limit (262144) exceeded");
                    files.push_back(e.path());
                }
            }
        }
        // The error_code form keeps iterator failures from throwing filesystem_error, so they are
        // reported with the message built here. The reference e is not valid after this step.
        it.increment(ec);
        if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    }
}

// Fills a newly constructed pack and reports failure by throwing; named_texture_pack_create then
// deletes the half-filled pack.
void create_into(NamedTexturePack& pack, const char* root_text) {
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec) throw std::runtime_error("texture pack root is not a directory");
    root = root.lexically_normal();
    fs::file_status rst = fs::status(root, ec);
    // Only a root that exists as something other than a directory is refused. A missing root
    // passes and leads to a pack without entries.
    if (!ec && fs::exists(rst) && !fs::is_directory(rst))
        throw std::runtime_error("texture pack root is not a directory");

    // The caller may name either the pack root or its replacements folder. In the second case the
    // parent becomes the root, so dumps lands beside replacements and not inside it.
    if (lower_ascii(root.filename().string()) == "replacements") {
        pack.replacements_dir = root;
        root = root.parent_path();
    } else {
        pack.replacements_dir = root / "replacements";
    }
    pack.dumps_dir = root / "dumps";
    pack.root = root.string();

    fs::file_status st = fs::status(pack.replacements_dir, ec);
    // A missing replacement directory is no error, since a pack may be used without images. Other
    // failures, such as denied access, end creation.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
    std::vector<fs::path> files;
    if (!ec && fs::is_directory(st)) scan(pack, files);
    // Directory order is unspecified. Sorting fixes which of several files with the same key is
    // kept, and gives the entries the same numbers for the same set of files.
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        NamedTextureKey key{};
        std::string name = p.filename().string();
        if (!named_texture_parse_name(name.c_str(), &key)) {
            note(pack, "invalid or unsupported replacement filename");
            continue;
        }
        add_entry(pack, key, p);
    }
    read_config(pack, root);
}

}  // namespace

// A null function restores the steady clock, so now_ns never calls through a null pointer.
void set_clock(ClockFn fn) {
    g_clock.store(fn ? fn : &steady_ns);
}

int64_t now_ns() {
    return g_clock.load()();
}

std::mutex& png_writer_mutex() {
    static std::mutex* m = new std::mutex;  // deliberately never destroyed
    return *m;
}

// Starts from the steady clock instead of zero and, like the mutex above, is never destroyed, so
// it stays usable during static destruction.
std::atomic<uint64_t>& dump_sequence() {
    static std::atomic<uint64_t>* seq = new std::atomic<uint64_t>(uint64_t(steady_ns()));
    return *seq;
}

void note(NamedTexturePack& pack, const std::string& message) {
    // Counts every note, even those whose text is dropped once the limit is reached.
    pack.notes_count += 1;
    if (pack.notes.size() < kNotesLimit) {
        if (!pack.notes.empty()) pack.notes += "; ";
        pack.notes += message;
    }
}

// The first path for a stem wins. Stems are canonical, so names that differ only in the case of
// their hash digits count as the same key.
void add_entry(NamedTexturePack& pack, const NamedTextureKey& key, const fs::path& path) {
    std::string s = stem(key);
    auto found = pack.stems.find(s);
    if (found != pack.stems.end()) {
        Replacement& first = pack.entries[found->second];
        // duplicate_count counts keys that have duplicates, not surplus files: three files for one
        // key add 1.
        if (!first.duplicate_seen) {
            first.duplicate_seen = true;
            pack.duplicate_count += 1;
        }
        return;
    }
    if (pack.entries.size() >= kMaxEntries)
        throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    // The number is the position the entry will take in entries, so it must be read before the
    // push_back at the end. The indexes store this number, and entries must not be reordered
    // afterwards.
    uint64_t number = pack.entries.size();
    pack.stems.emplace(s, number);
    if (key.kind == 0) {
        pack.upload_index[key.format][key.texture_hash].push_back(number);
    } else {
        // Packs four 16-bit values without overlap. Offset 64,0 with size 128x256 gives
        // 0x0040000000800100, so each distinct rectangle has its own key and its hash map holds
        // the pages that share it.
        uint64_t rk = (uint64_t(key.offset_x) << 48) | (uint64_t(key.offset_y) << 32) |
                      (uint64_t(key.width) << 16) | key.height;
        PageRect& pr = pack.page_index[key.format][rk];
        pr.x = key.offset_x;
        pr.y = key.offset_y;
        pr.w = key.width;
        pr.h = key.height;
        pr.by_hash[key.texture_hash].push_back(number);
    }
    pack.entries.push_back(Replacement{key, path.string(), false});
}

}  // namespace named_layout

NamedTexturePack::NamedTexturePack() {
    // The first checkpoint falls due one second after construction, in nanoseconds of the current
    // clock.
    next_checkpoint = named_layout::now_ns() + 1000000000;
}

NamedTexturePack::~NamedTexturePack() {
    {
        // Setting stop under the mutex keeps a worker from missing the wake-up between testing the
        // flag and going to sleep.
        std::lock_guard<std::mutex> lock(worker.worker_mutex);
        worker.stop = true;
    }
    worker.worker_cv.notify_all();
    if (worker.thread) {
        // The join happens after the lock is released, as a waking worker must take the mutex
        // again to leave its wait. It also has to finish before the members the thread uses are
        // destroyed.
        platform::thread_join(worker.thread);
        worker.thread = nullptr;
    }
}

// Returns 1 with *out set, or 0 with *out null and a message cut to fit error. No exception leaves
// through the handlers' normal path.
int named_texture_pack_create(const char* root, NamedTexturePack** out, char* error, size_t error_size) {
    auto fail = [&](const char* message) {
        if (out) *out = nullptr;
        if (error && error_size) std::snprintf(error, error_size, "%s", message);
        return 0;
    };
    if (!out || !root || !*root) return fail("texture pack root is unset");
    *out = nullptr;
    NamedTexturePack* pack = nullptr;
    try {
        pack = new NamedTexturePack;
        named_layout::create_into(*pack, root);
    } catch (const std::bad_alloc&) {
        delete pack;
        return fail("texture pack allocation failed");
    } catch (const std::exception& e) {
        std::string msg = e.what();
        delete pack;
        return fail(msg.c_str());
    } catch (...) {
        delete pack;
        return fail("texture pack allocation failed");
    }
    *out = pack;
    return 1;
}

void named_texture_pack_get_info(NamedTexturePack* pack, NamedTexturePackInfo* out) {
    if (!out) return;
    *out = NamedTexturePackInfo{};
    if (!pack) return;
    // The text is rebuilt on each call, so the notes pointer handed out earlier is no longer valid
    // after the next call.
    pack->info_text = pack->notes;
    auto append = [&](const std::string& s) {
        if (s.empty()) return;
        if (!pack->info_text.empty()) pack->info_text += "; ";
        pack->info_text += s;
    };
    append(pack->last_error);
    {
        // These counters and worker_error are shared with the worker thread, so they are read
        // together under its mutex.
        std::lock_guard<std::mutex> lock(pack->worker.worker_mutex);
        out->decoded_images = pack->worker.decoded_count;
        out->decode_evictions = pack->worker.evicted_count;
        out->decoded_bytes = pack->worker.decoded_bytes;
        append(pack->worker.worker_error);
    }
    out->root = pack->root.c_str();
    // Taken only after the last append, since appending can move the string's storage.
    out->notes = pack->info_text.c_str();
    out->replacement_count = pack->entries.size();
    out->duplicate_count = pack->duplicate_count;
    out->note_count = pack->notes_count;
    out->dumped_textures = pack->dumps_queued;
    out->snapshot_bytes = pack->snapshot_bytes;
    for (const named_layout::SourceRef& s : pack->sources) {
        // Counts only sources that belong to this pack and still have usages waiting to be dumped.
        if (s->owner == pack && s->pending && !s->usages.empty()) {
            out->pending_dump_sources += 1;
            out->pending_usage_records += s->usages.size();
        }
    }
}

void named_texture_pack_get_config(const NamedTexturePack* pack, NamedTexturePackConfig* out) {
    if (!out) return;
    *out = NamedTexturePackConfig{};
    if (!pack) return;
    out->MaxVRAMWriteSplits = pack->MaxVRAMWriteSplits;
    out->MaxVRAMWriteCoalesceWidth = pack->MaxVRAMWriteCoalesceWidth;
    out->MaxVRAMWriteCoalesceHeight = pack->MaxVRAMWriteCoalesceHeight;
    out->DumpTextureWidthThreshold = pack->DumpTextureWidthThreshold;
    out->DumpTextureHeightThreshold = pack->DumpTextureHeightThreshold;
    out->DumpVRAMWriteWidthThreshold = pack->DumpVRAMWriteWidthThreshold;
    out->DumpVRAMWriteHeightThreshold = pack->DumpVRAMWriteHeightThreshold;
    out->DumpTexturePages = pack->DumpTexturePages;
    out->DumpFullTexturePages = pack->DumpFullTexturePages;
    out->DumpTextureForceAlphaChannel = pack->DumpTextureForceAlphaChannel;
    out->DumpVRAMWriteForceAlphaChannel = pack->DumpVRAMWriteForceAlphaChannel;
    out->DumpC16Textures = pack->DumpC16Textures;
    out->ReducePaletteRange = pack->ReducePaletteRange;
    out->ConvertCopiesToWrites = pack->ConvertCopiesToWrites;
    out->ReplacementScaleLinearFilter = pack->ReplacementScaleLinearFilter;
}

int named_texture_pack_linear_filter(const NamedTexturePack* pack) {
    return pack && pack->ReplacementScaleLinearFilter ? 1 : 0;
}

uint64_t named_texture_pack_revision(const NamedTexturePack* pack) {
    return pack ? pack->revision : 0;
}

void named_texture_pack_reset_dump(NamedTexturePack* pack) {
    if (!pack) return;
    // Flushing comes first so that pending dumps are handled against the old history. Its result
    // is ignored, and errors it leaves behind are cleared below.
    named_texture_pack_flush_dumps(pack, nullptr, 0);
    // A new history object replaces the old one instead of being emptied in place, so a remaining
    // holder of the old pointer keeps its contents.
    pack->dump_history = std::make_shared<named_layout::DumpHistory>();
    pack->last_error.clear();
    std::lock_guard<std::mutex> lock(pack->worker.worker_mutex);
    pack->worker.worker_error.clear();
}
