// The HD texture session: opening, replacing, reloading and closing the one
// session of the run, the dump switch, the state queries, the diagnostics
// and the renderer's counters.
#include "render/hdtex/gpu_hd_textures.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "render/gl/gl_rt_backend.h"
#include "render/hdtex/gpu_hd_textures_internal.h"

namespace fs = std::filesystem;

namespace hd_session {

// Keeps the one HD texture session and swaps it for another. A configure call builds a whole new
// session beside the running one, flushes the old dumps, copies upload tracking where it still
// applies, and installs the result only after these steps have succeeded; reload is the same call
// with the running session's own folder and switches. The renderer is reached through a
// replaceable service table and is told to drop its textures before the old packs are destroyed.
// Each swap or shutdown raises the generation stamped on handed-out images, so cache entries of an
// earlier session stop matching.
std::unique_ptr<Session> g_session;
uint64_t g_generation = 1;
// Lives outside the session and is not reset by a swap, so a new session does not hand out
// composition keys an earlier one used.
uint64_t g_composition_serial = 0;
std::atomic<const uint16_t*> g_native_vram{nullptr};
std::atomic<bool> g_dumps_suppressed{false};

Session::~Session() {
    hd_texture_pack_destroy(crc_pack);
    crc_pack = nullptr;
    named_texture_pack_destroy(named_pack);
    named_pack = nullptr;
}

namespace {

// The OpenGL side's HD step is not in this build: the mode switch and the
// cache clear have nothing to do and the renderer holds no replacements.
void builtin_mode(int) {}
void builtin_clear() {}
int builtin_cached(uint64_t, uint64_t, int32_t*, int32_t*) {
    return 0;
}
void builtin_sync(const char* reason) {
    gl_renderer_render_thread_sync(reason);
}

GpuHdTextureServices g_services = {builtin_mode, builtin_clear, builtin_cached, builtin_sync};

// Text longer than the buffer is cut and still terminated; with a null buffer or size 0 the
// message is dropped.
void put_error(char* err, size_t err_size, const char* text) {
    if (err && err_size) std::snprintf(err, err_size, "%s", text);
}

// The error_code overload does not throw on a filesystem error, so a path that cannot be examined
// counts as absent.
bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

bool ends_with(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The size test has to come first: with s shorter than the suffix, s.size() - n would wrap to
    // a huge position.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// One sign is enough: Hashes.ini in the folder, Hashes.ini in its parent, or a folder name such as
// "game-texture-replacements".
bool crc_layout(const fs::path& dir) {
    if (exists_quietly(dir / "Hashes.ini")) return true;
    if (exists_quietly(dir.parent_path() / "Hashes.ini")) return true;
    return ends_with(dir.filename().string(), "-texture-replacements");
}

// Carries the upload tracking of the old session into the new one.
bool carry_tracking(Session& old_s, Session& new_s, char* err, size_t err_size) {
    if (!named_texture_pack_copy_tracking(new_s.named_pack, old_s.named_pack)) {
        put_error(err, err_size, "Could not preserve texture-upload tracking during reload.");
        return false;
    }
    // CRC tracking moves only when both sessions have such a pack. It travels as a saved block,
    // which is freed before the load result is looked at, so a failed load does not leak it.
    if (old_s.crc_pack && new_s.crc_pack) {
        void* blob = nullptr;
        size_t length = 0;
        if (!hd_texture_pack_tracking_state_save(old_s.crc_pack, &blob, &length)) {
            put_error(err, err_size, "Could not save CRC-keyed texture-upload tracking during reload.");
            return false;
        }
        int loaded = hd_texture_pack_tracking_state_load(new_s.crc_pack,
                                                         static_cast<const unsigned char*>(blob), length);
        std::free(blob);
        if (!loaded) {
            put_error(err, err_size, "Could not restore CRC-keyed texture-upload tracking during reload.");
            return false;
        }
        new_s.restage_rects = old_s.restage_rects;
    }
    if (new_s.named_pack && old_s.named_pack) new_s.named_restage_rects = old_s.named_restage_rects;
    return true;
}

// Replacement and ambiguity counts come from the CRC-keyed pack when there is one, but the ignored
// count and the notes are the named pack's in both cases.
void report(const Session& s) {
    NamedTexturePackInfo named{};
    named_texture_pack_get_info(s.named_pack, &named);
    size_t count = 0, ambiguous = 0;
    if (s.crc_pack) {
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(s.crc_pack, &info);
        count = size_t(info.unique_textures);
        ambiguous = size_t(info.ambiguous_keys);
    } else {
        count = size_t(named.replacement_count);
        ambiguous = size_t(named.duplicate_count);
    }
    std::fprintf(stdout, "karvo: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n",
                 s.pack_dir.c_str(), count, ambiguous, size_t(named.note_count));
    std::fflush(stdout);
    if (named.notes && *named.notes) std::fprintf(stderr, "karvo: texture pack: %s\n", named.notes);
}

// Until the install step, every failure returns 0 with g_session still the old session; the
// half-built one is destroyed with its unique_ptr. The renderer's cache may already have been
// cleared by then, but the generation has not moved.
int configure(const char* dir, int replacements, int dump, char* err, size_t err_size) {
    std::unique_ptr<Session> fresh;
    try {
        fresh = std::make_unique<Session>();
        fresh->pack_dir = dir;
        fresh->replacements = replacements != 0;
        fresh->dump = dump != 0;
        const fs::path path(fresh->pack_dir);
        if (crc_layout(path)) {
            // A folder that looks CRC-keyed must open as one, and its error goes to the caller.
            // Any other folder is only tried: the message lands in a throwaway buffer, and a null
            // crc_pack then means named layout.
            if (!hd_texture_pack_create(dir, &fresh->crc_pack, err, err_size)) return 0;
        } else {
            char quiet[256] = "";
            hd_texture_pack_create(dir, &fresh->crc_pack, quiet, sizeof quiet);
        }
        if (!fresh->crc_pack) {
            // Picking the replacements folder itself means its parent is the root. For
            // "mods/hd/replacements" the dumps folder becomes "mods/hd/dumps", not
            // "mods/hd/replacements/dumps". Existing folders are left as they are, and a failed
            // creation throws into the handler below.
            fs::path root = path.filename() == "replacements" ? path.parent_path() : path;
            fs::create_directories(root / "replacements");
            fs::create_directories(root / "dumps");
        }
        // Opened for both layouts, because dumping goes through the named pack even when the
        // CRC-keyed one answers replacements.
        if (!named_texture_pack_create(dir, &fresh->named_pack, err, err_size)) return 0;

        if (g_session) {
            Session& old_s = *g_session;
            clear_hd_texture_cache();
            char flush[256] = "";
            // Dumps still pending in the old pack are written while that pack exists. If this
            // fails, the old session stays open and keeps the message for the diagnostics.
            if (named_texture_pack_flush_dumps(old_s.named_pack, flush, sizeof flush) < 0) {
                old_s.last_error = flush;
                put_error(err, err_size, flush);
                return 0;
            }
            // Tracking is carried only from a session that had replacements or dumping on, and
            // only for the same folder text. The comparison is literal, so "packs/a" and
            // "packs/a/" count as different folders.
            if ((old_s.replacements || old_s.dump) && old_s.pack_dir == fresh->pack_dir &&
                !carry_tracking(old_s, *fresh, err, err_size))
                return 0;
        }
    } catch (const std::exception& e) {
        put_error(err, err_size, *e.what() ? e.what() : "texture pack could not be opened");
        return 0;
    }
    // Install: the renderer lets go of the old session's textures first.
    set_hd_texture_mode((fresh->replacements || fresh->dump) ? 1 : 0);
    clear_hd_texture_cache();
    // The new session is in place before the old one is destroyed, so g_session does not point at
    // a session being torn down.
    std::unique_ptr<Session> old_s = std::move(g_session);
    g_session = std::move(fresh);
    old_s.reset();
    g_generation += 1;
    report(*g_session);
    return 1;
}

// Tears down a session still open when the host did not; the renderer is
// gone by then, so neither of its calls is made.
struct ExitTeardown {
    // Statics of one file are destroyed in reverse order of definition, so g_session, defined
    // above, is still alive here.
    ~ExitTeardown() { g_session.reset(); }
} g_exit_teardown;

}  // namespace

void set_hd_texture_mode(int on) {
    g_services.set_hd_texture_mode(on);
}
void clear_hd_texture_cache() {
    g_services.clear_hd_texture_cache();
}
int hd_texture_cached(uint64_t key, uint64_t generation, int32_t* width, int32_t* height) {
    return g_services.hd_texture_cached(key, generation, width, height);
}
void render_thread_sync(const char* reason) {
    g_services.render_thread_sync(reason);
}

}  // namespace hd_session

using namespace hd_session;

extern "C" {

// Starts from the built-ins, not from the current table: a null member brings back the built-in
// even if an earlier call had set that service, and a null table restores all four.
void gpu_hd_textures_set_services(const GpuHdTextureServices* services) {
    GpuHdTextureServices s = {builtin_mode, builtin_clear, builtin_cached, builtin_sync};
    if (services) {
        if (services->set_hd_texture_mode) s.set_hd_texture_mode = services->set_hd_texture_mode;
        if (services->clear_hd_texture_cache) s.clear_hd_texture_cache = services->clear_hd_texture_cache;
        if (services->hd_texture_cached) s.hd_texture_cached = services->hd_texture_cached;
        if (services->render_thread_sync) s.render_thread_sync = services->render_thread_sync;
    }
    g_services = s;
}

// No folder with both switches off is a request to close, and succeeds even when nothing is open.
// A folder with both switches off still opens a session, which stays idle.
int gpu_hd_textures_configure(const char* dir, int replacements, int dump, char* err, size_t err_size) {
    if (err && err_size) err[0] = 0;
    if (!dir || !*dir) {
        if (!replacements && !dump) {
            gpu_hd_textures_shutdown();
            return 1;
        }
        put_error(err, err_size, "Select an external texture-pack directory.");
        return 0;
    }
    return configure(dir, replacements, dump, err, err_size);
}

// The folder text is unchanged, so configure carries the upload tracking over if replacements or
// dumping was on.
int gpu_hd_textures_reload(char* err, size_t err_size) {
    if (err && err_size) err[0] = 0;
    if (!g_session) {
        put_error(err, err_size, "No texture-pack session is active.");
        return 0;
    }
    try {
        // configure replaces the session that owns the folder text
        const std::string dir = g_session->pack_dir;
        return gpu_hd_textures_configure(dir.c_str(), g_session->replacements, g_session->dump, err,
                                         err_size);
    } catch (const std::exception& e) {
        put_error(err, err_size, e.what());
        return 0;
    }
}

// The renderer lets go first, then the packs are destroyed. The generation rises even when no
// session was open.
void gpu_hd_textures_shutdown(void) {
    set_hd_texture_mode(0);
    clear_hd_texture_cache();
    std::unique_ptr<Session> old_s = std::move(g_session);
    old_s.reset();
    g_generation += 1;
}

void gpu_hd_textures_set_dump_enabled(int on) {
    if (!g_session || g_session->dump == (on != 0)) return;
    render_thread_sync("hd_set_dump");
    Session& s = *g_session;
    int mode = 1;
    if (on) {
        // With replacements on, the existing tracking and compositions stay in use. An idle
        // session starts dumping from empty tracking instead.
        if (!s.replacements) reset_tracking(s);
    } else {
        char buf[256] = "";
        // On a failed flush the dump switch stays on and the renderer mode is left alone, so a
        // later call to turn dumping off gets past the check at the top and tries the flush again.
        if (named_texture_pack_flush_dumps(s.named_pack, buf, sizeof buf) < 0) {
            s.last_error = buf;
            s.dump_failed = true;
            return;
        }
        mode = s.replacements ? 1 : 0;
    }
    set_hd_texture_mode(mode);
    s.dump = on != 0;
    s.dump_failed = false;
}

int gpu_hd_textures_replacements_enabled(void) {
    return g_session && g_session->replacements;
}

// Reports the switch alone, so it stays 1 after a dump failure, whereas the diagnostics then show
// dumping as off. Being weak, it gives way to a strong definition at link time.
__attribute__((weak)) int gpu_hd_textures_dump_enabled(void) {
    return g_session && g_session->dump;
}

__attribute__((weak)) int gpu_hd_textures_active(void) {
    return g_session && (g_session->replacements || g_session->dump);
}

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
    if (!out) return;
    *out = GpuHdTextureDiag{};
    out->root = "";
    out->diagnostic = "";
    if (!g_session) return;
    render_thread_sync("hd_diag");
    // Tested again because the sync hands control to the renderer between the first test and the
    // use below.
    if (!g_session) return;
    Session& s = *g_session;
    NamedTexturePackInfo named{};
    named_texture_pack_get_info(s.named_pack, &named);
    out->root = s.pack_dir.c_str();
    out->active = s.replacements || s.dump;
    out->replacements = s.replacements;
    out->dump = s.dump && !s.dump_failed;
    out->format = s.crc_pack ? 1 : 2;
    out->draw_queries = s.draw_queries;
    out->matched_draws = s.matched_draws;
    out->ready_draws = s.ready_draws;
    out->applied_draws = s.applied_draws;
    out->dumped_textures = named.dumped_textures;
    if (s.crc_pack) {
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(s.crc_pack, &info);
        out->replacement_count = info.unique_textures;
    } else {
        out->replacement_count = named.replacement_count;
    }
    out->pending_dump_sources = named.pending_dump_sources;
    out->composition_hits = s.composition_hits;
    out->composition_builds = s.composition_builds;
    out->composition_pixels = s.composition_pixels;
    out->gl_uploads = s.gl_uploads;
    out->gl_evictions = s.gl_evictions;
    out->decoded_images = named.decoded_images;
    out->decode_evictions = named.decode_evictions;
    out->decoded_bytes = named.decoded_bytes;
    try {
        std::string text = named.notes ? named.notes : "";
        if (!s.last_error.empty()) text = text.empty() ? s.last_error : text + "; " + s.last_error;
        // Handed-out texts live as long as the session, so old pointers stay valid.
        if (s.diagnostic_texts.empty() || s.diagnostic_texts.back() != text)
            s.diagnostic_texts.push_back(std::move(text));
        out->diagnostic = s.diagnostic_texts.back().c_str();
    } catch (const std::bad_alloc&) {
        out->diagnostic = "";
    }
}

int gpu_hd_textures_pack_path(char* dst, uint32_t capacity) {
    if (!dst || !capacity) return 0;
    dst[0] = 0;
    // The terminator needs a byte too: a folder of 10 characters fits a capacity of 11 but not 10.
    if (!g_session || g_session->pack_dir.size() >= capacity) return 0;
    std::memcpy(dst, g_session->pack_dir.c_str(), g_session->pack_dir.size() + 1);
    return 1;
}

void gpu_hd_textures_note_applied(void) {
    if (g_session) g_session->applied_draws += 1;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    if (!g_session) return;
    if (evicted)
        g_session->gl_evictions += 1;
    else
        g_session->gl_uploads += 1;
}

}  // extern "C"

std::string gpu_hd_textures_pack_folder() {
    return g_session ? g_session->pack_dir : std::string();
}
