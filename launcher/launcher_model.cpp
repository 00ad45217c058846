// Launcher model: job record and thread, progress callback, starters, poll,
// side files, roster and media accessors, relaunch path. See launcher_model.h.
#include "launcher/launcher_model.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fs.h"

LauncherPrepJob g_prep_job;

namespace {

std::mutex g_prep_lock;  // progress, phase, updated and the result hand-over
// Joined when the process ends normally too: a job still running then
// finishes first (a joinable std::thread would end the process at exit).
struct JobThread {
    std::thread t;
    ~JobThread() {
        if (t.joinable()) t.join();
    }
} s_job;
std::thread& s_job_thread = s_job.t;
char s_relaunch_exe[512];

void put(char* dst, size_t cap, const char* src) {
    std::snprintf(dst, cap, "%s", src ? src : "");
}

bool opens_for_reading(const char* path) {
    if (!path || !*path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

const char* leaf_of(const char* p) {
    const char* a = std::strrchr(p, '/');
    const char* b = std::strrchr(p, '\\');
    const char* s = a > b ? a : b;
    return s ? s + 1 : p;
}

bool start_thread(LauncherModel* m) {
    try {
        s_job_thread = std::thread(prep_thread_main, &g_prep_job);
    } catch (...) {
        m->job_busy = 0;
        m->job_phase[0] = '\0';
        put(m->job_status, sizeof m->job_status, "Failed to start prepare thread.");
        return false;
    }
    return true;
}

// Fills the record and marks the model busy; the caller starts the thread.
void begin_job(LauncherModel* m, int32_t kind, const char* input, const char* phase) {
    launcher_model_join_job_thread();
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    g_prep_job.progress = -1.0f;
    g_prep_job.kind = kind;
    put(g_prep_job.input_path, sizeof g_prep_job.input_path, input);
    m->job_busy = 1;
    m->job_anim = 0.0f;
    m->job_progress = -1.0f;
    m->job_status[0] = '\0';
    put(m->job_phase, sizeof m->job_phase, phase);
}

const char* text_or(const char* t, const char* def) {
    return t && *t ? t : def;
}

// A kind outside the known ones runs as a generate.
int32_t known_kind(int32_t kind) {
    return kind < kJobGenerate || kind > kJobBiosPrepare ? kJobGenerate : kind;
}

// The common starter: refused while a job runs, else the record filled and
// the thread started.
int start_job(LauncherModel* m, int32_t kind, const char* input, const char* phase) {
    if (!m || m->job_busy) return 0;
    begin_job(m, kind, input, phase);
    return start_thread(m) ? 1 : 0;
}

}  // namespace

// ------------------------------------------------------------- the model ----

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (m) put(m->rom_path, sizeof m->rom_path, path);
}

void launcher_model_init(LauncherModel* m, const VantoLauncherCSettings* settings,
                         const VantoLauncherCGameInfo* info, const char* initial_media) {
    if (!m) return;
    std::memset(m, 0, sizeof *m);
    m->job_progress = -1.0f;
    m->is_disc_system = 1;
    if (settings) {
        m->live = *settings;
        m->defaults = *settings;
        m->defaults_available = 1;
        put(m->bios_path, sizeof m->bios_path, settings->bios_path);
    }
    if (info) {
        m->roster = info->disc_roster;
        m->roster_count = info->disc_roster ? info->disc_count : 0;
        m->codegen_present = info->codegen_present;
        m->uses_bios = info->capability_flags[12];
        m->setup_required = info->setup_required;
        m->setup_action_label = info->setup_action_label;
        m->setup_note = info->setup_note;
        m->generate_available = info->generate_available;
        m->generate_label = info->generate_label;
        m->generate_progress_text = info->generate_progress_text;
        m->generate_done_text = info->generate_done_text;
        m->rebuild_after_generate = info->rebuild_after_generate;
        m->relaunch_after_build = info->relaunch_after_build;
        m->rebuild_available = info->rebuild_available;
        m->rebuild_progress_text = info->rebuild_progress_text;
        m->rebuild_exit_text = info->rebuild_exit_text;
        if (info->codegen_present) {
            m->prepare_disc = info->prepare_disc;
            m->generate = info->generate;
            m->bios_prepare = info->bios_prepare;
            m->rebuild = info->rebuild;
            m->toolchain_is_ready = info->toolchain_is_ready;
            m->ensure_toolchain = info->ensure_toolchain;
            m->toolchain_update_available = info->toolchain_update_available;
            m->toolchain_repair_note = info->toolchain_repair_note;
        }
        m->persist_setup = info->persist_setup;
        m->persist_setup_user = info->persist_setup_user;
        m->persist_setup_discs = info->persist_setup_discs;
        m->pgo_optimize = info->pgo_optimize;
        m->pgo_progress_text = info->pgo_progress_text;
        m->pgo_exit_text = info->pgo_exit_text;
        m->fmv_timing_optimize = info->fmv_timing_optimize;
    }
    if (initial_media && *initial_media) {
        launcher_model_set_rom(m, initial_media);
        return;
    }
    char found[1024];
    const char* side = m->rom_sidefile_name;
    if (side && lm_try_cached_rom_name(side, found)) {
        launcher_model_set_rom(m, found);
    } else if ((!side || !lm_same_cache_name(side, "rom.cfg")) && lm_try_cached_rom_name("rom.cfg", found)) {
        launcher_model_set_rom(m, found);
    } else if ((!side || !lm_same_cache_name(side, "disc.cfg")) &&
               lm_try_cached_rom_name("disc.cfg", found)) {
        launcher_model_set_rom(m, found);
    }
}

// ------------------------------------------------------------ the job ----

void prep_progress_cb(void* user, float fraction, const char* text) {
    LauncherPrepJob* job = static_cast<LauncherPrepJob*>(user);
    if (!job) return;
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->progress = fraction;
    if (text && *text) put(job->phase, sizeof job->phase, text);
    job->updated = 1;
}

int prep_thread_main(LauncherPrepJob* job) {
    job->output[0] = job->error[0] = '\0';
    job->ok = 0;
    const LauncherModel* m = job->model;
    const int kind = known_kind(job->kind);
    int r = 0;
    const char* none = nullptr;
    switch (kind) {
        case kJobGenerate:
            if (m && m->generate)
                r = m->generate(job->input_path, job->output, 512, job->error, 256, prep_progress_cb, job);
            else if (m && m->prepare_disc)
                r = m->prepare_disc(job->input_path, job->output, 512, job->error, 256);
            else
                none = "No prepare callback.";
            break;
        case kJobRebuild:
            if (m && m->rebuild)
                r = m->rebuild(job->input_path, job->output, 512, job->error, 256, prep_progress_cb, job);
            else
                none = "No rebuild callback.";
            break;
        case kJobToolchain:
            if (m && m->ensure_toolchain)
                r = m->ensure_toolchain(job->toolchain_mode, job->argument[0] ? job->argument : nullptr,
                                        job->error, 256, prep_progress_cb, job);
            else
                none = "No toolchain ensure callback.";
            break;
        case kJobPgo:
            if (m && m->pgo_optimize)
                r = m->pgo_optimize(job->input_path, job->output, 512, job->error, 256, prep_progress_cb,
                                    job);
            else
                none = "No PGO optimize callback.";
            break;
        case kJobFmvTiming:
            if (m && m->fmv_timing_optimize)
                r = m->fmv_timing_optimize(job->input_path, job->output, 512, job->error, 256,
                                           prep_progress_cb, job);
            else
                none = "No FMV timing optimize callback.";
            break;
        case kJobBiosPrepare:
            if (m && m->bios_prepare)
                r = m->bios_prepare(job->input_path, job->error, 256, prep_progress_cb, job);
            else
                none = "No BIOS prepare callback.";
            break;
    }
    std::lock_guard<std::mutex> lock(g_prep_lock);
    if (none) {
        put(job->error, sizeof job->error, none);
    } else {
        job->ok = r != 0;
        if (job->ok && (kind == kJobToolchain || kind == kJobBiosPrepare))
            put(job->output, sizeof job->output, "ok");
    }
    job->done = 1;
    return 0;
}

void launcher_model_join_job_thread() {
    if (s_job_thread.joinable()) s_job_thread.join();
}

int launcher_model_begin_rebuild_locked(LauncherModel* m) {
    begin_job(m, kJobRebuild, m->rom_path, text_or(m->rebuild_progress_text, "Building game…"));
    return start_thread(m) ? 1 : 0;
}

int launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->job_busy) return 0;
    return launcher_model_begin_rebuild_locked(m);
}

int launcher_model_start_prepare_disc(LauncherModel* m) {
    return m ? start_job(m, kJobGenerate, m->rom_path, text_or(m->generate_progress_text, "Preparing disc…"))
             : 0;
}

int launcher_model_start_ensure_toolchain(LauncherModel* m, int32_t mode, const char* archive) {
    if (!m || m->job_busy) return 0;
    begin_job(m, kJobToolchain, "", "Installing toolchain…");
    g_prep_job.toolchain_mode = mode == 2 ? 2 : 0;
    put(g_prep_job.argument, sizeof g_prep_job.argument, archive);
    return start_thread(m) ? 1 : 0;
}

int launcher_model_pgo_confirm_accept(LauncherModel* m) {
    return m ? start_job(m, kJobPgo, m->rom_path, text_or(m->pgo_progress_text, "Optimizing FMV…")) : 0;
}

int launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    return m ? start_job(m, kJobFmvTiming, m->rom_path, "Applying FMV timing…") : 0;
}

int launcher_model_begin_bios_prepare(LauncherModel* m, const char* bios_image) {
    return start_job(m, kJobBiosPrepare, bios_image, "Preparing BIOS…");
}

void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m) return;
    m->job_anim += 0.02f;
    if (m->job_anim > 1.0f) m->job_anim = 0.0f;
    int32_t kind, ok;
    char output[512], error[256];
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        if (g_prep_job.model != m) return;
        if (g_prep_job.updated) {
            if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
            if (g_prep_job.phase[0]) put(m->job_phase, sizeof m->job_phase, g_prep_job.phase);
            g_prep_job.updated = 0;
        }
        if (!g_prep_job.done) return;
        kind = known_kind(g_prep_job.kind);
        ok = g_prep_job.ok;
        put(output, sizeof output, g_prep_job.output);
        put(error, sizeof error, g_prep_job.error);
        g_prep_job.model = nullptr;
    }
    m->job_busy = 0;
    m->job_progress = -1.0f;
    m->job_phase[0] = '\0';
    switch (kind) {
        case kJobGenerate:
            if (!ok) {
                put(m->job_status, sizeof m->job_status, text_or(error, "Generate failed."));
                return;
            }
            launcher_model_set_rom(m, output);
            put(m->job_status, sizeof m->job_status, text_or(m->generate_done_text, "Disc ready."));
            if (m->rebuild_after_generate && m->rebuild) launcher_model_begin_rebuild_locked(m);
            return;
        case kJobRebuild:
        case kJobPgo:
        case kJobFmvTiming: {
            static const char* const kDone[] = {"Build complete.", "FMV optimize complete.",
                                                "FMV timing applied."};
            static const char* const kRestart[] = {"Build complete — restarting…",
                                                   "FMV optimize complete — restarting…",
                                                   "FMV timing applied — restarting…"};
            static const char* const kFail[] = {"Rebuild failed.", "FMV optimize failed.",
                                                "FMV timing apply failed."};
            const int i = kind == kJobRebuild ? 0 : kind == kJobPgo ? 1 : 2;
            if (!ok) {
                put(m->job_status, sizeof m->job_status, text_or(error, kFail[i]));
                return;
            }
            put(m->pending_relaunch, sizeof m->pending_relaunch, output);
            lm_persist_setup_sidecars(m);
            const char* shown = i == 0 ? m->rebuild_exit_text : i == 1 ? m->pgo_exit_text : nullptr;
            put(m->job_status, sizeof m->job_status, text_or(shown, kDone[i]));
            if (m->relaunch_after_build) {
                put(m->job_status, sizeof m->job_status, kRestart[i]);
                vanto_launcher_set_relaunch_exe(m->pending_relaunch);
                m->end_result = 3;
            }
            return;
        }
        case kJobToolchain:
            put(m->job_status, sizeof m->job_status,
                ok ? "Toolchain ready." : text_or(error, "Toolchain install failed."));
            return;
        case kJobBiosPrepare:
            put(m->job_status, sizeof m->job_status,
                ok ? "BIOS ready." : text_or(error, "BIOS prepare failed."));
            return;
    }
}

// ----------------------------------------------------------- side files ----

bool lm_exe_dir(char* out, size_t cap) {
    const std::string dir = platform::executable_dir().string();
    if (dir.empty() || dir.size() + 1 > cap) return false;
    put(out, cap, dir.c_str());
    return true;
}

void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text) {
    if (!name || !*name) return;
    std::string p;
    if (folder && *folder) {
        p = folder;
        if (p.back() != '/' && p.back() != '\\') p += '/';
    }
    p += name;
    if (p.size() > 1099) return;
    if (!text || !*text) {
        ::unlink(p.c_str());
        return;
    }
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%s\n", text);
    std::fclose(f);
}

int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t cap) {
    if (!name || !*name || !out || cap == 0) return 0;
    const bool has_sep = std::strchr(name, '/') || std::strchr(name, '\\');
    const bool drive = std::strlen(name) > 2 && name[1] == ':';
    std::string r =
        (has_sep || drive || !folder || !*folder) ? std::string(name) : std::string(folder) + "/" + name;
    if (r.empty() || r.size() + 1 > cap) return 0;
    put(out, cap, r.c_str());
    return 1;
}

int lm_try_cached_rom_name(const char* name, char* out) {
    char dir[1024] = {};
    const bool have_dir = lm_exe_dir(dir, sizeof dir);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && !have_dir) break;
        char cand[1100];
        if (!lm_cache_candidate_path(pass == 0 ? nullptr : dir, name, cand, sizeof cand)) continue;
        FILE* f = std::fopen(cand, "r");
        if (!f) continue;
        char line[1024] = {};
        const bool got = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!got) continue;
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        if (!n || !opens_for_reading(line)) continue;
        put(out, 1024, line);
        return 1;
    }
    return 0;
}

int lps_streq_ci(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
        if (x != y) return 0;
    }
    return *a == *b;
}

int lm_same_cache_name(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return 0;
    return lps_streq_ci(leaf_of(a), leaf_of(b));
}

int32_t lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m) return 0;
    const char* media = m->rom_path;
    const char* bios = m->uses_bios && m->bios_path[0] ? m->bios_path : "";
    const int n = m->roster_count > 8 ? 8 : m->roster_count;
    std::string disc_text = media;
    if (n > 1 && m->roster) {
        std::string joined;
        bool any = false;
        for (int i = 0; i < n; ++i) {
            const char* p = launcher_model_disc_path(m, i);
            if (i) joined += '\n';
            joined += p;
            if (opens_for_reading(p)) any = true;
        }
        if (any && joined.size() <= 4159) disc_text = joined;
    }
    if (!m->host_persists_sidecars) {
        auto write_three = [&](const char* folder) {
            lm_write_sidecar_in_dir(folder, "rom.cfg", media);
            lm_write_sidecar_in_dir(folder, "disc.cfg", disc_text.c_str());
            lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
        };
        write_three(nullptr);
        char dir[1024];
        if (lm_exe_dir(dir, sizeof dir)) write_three(dir);
        if (m->pending_relaunch[0]) {
            std::string p = m->pending_relaunch;
            const size_t cut = p.find_last_of("/\\");
            if (cut != std::string::npos && cut < 1024) write_three(p.substr(0, cut).c_str());
        }
    }
    if (n > 1 && m->persist_setup_discs) {
        const char* paths[8];
        for (int i = 0; i < n; ++i) paths[i] = m->roster ? launcher_model_disc_path(m, i) : "";
        return m->persist_setup_discs(m->persist_setup_user, paths, n, bios);
    }
    if (m->persist_setup) return m->persist_setup(m->persist_setup_user, media, bios);
    return 0;
}

void lm_persist_cart_rom(LauncherModel* m) {
    // Disc systems and a present code-generation host keep their choice in
    // disc.cfg; only cartridge consoles write the ROM side file.
    if (!m || m->codegen_present || m->roster_count > 1 || m->is_disc_system) return;
    if (!opens_for_reading(m->rom_path)) return;
    const char* name = m->rom_sidefile_name && *m->rom_sidefile_name ? m->rom_sidefile_name : "rom.cfg";
    lm_write_sidecar_in_dir(nullptr, name, m->rom_path);
    char dir[1024];
    if (lm_exe_dir(dir, sizeof dir)) lm_write_sidecar_in_dir(dir, name, m->rom_path);
}

void launcher_model_commit(LauncherModel* m, VantoLauncherCSettings* settings) {
    if (!m) return;
    if (settings) *settings = m->live;
    lm_persist_cart_rom(m);
}

size_t lm_path_stem(const char* path, char out[128]) {
    out[0] = '\0';
    if (!path) return 0;
    std::string leaf = leaf_of(path);
    const size_t dot = leaf.find_last_of('.');
    if (dot != std::string::npos && dot > 0) leaf.resize(dot);
    if (leaf.size() > 127) leaf.resize(127);
    for (char& c : leaf)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    put(out, 128, leaf.c_str());
    return leaf.size();
}

// ------------------------------------------------------ roster and media ----

int launcher_model_disc_count(const LauncherModel* m) {
    return m && m->roster ? m->roster_count : 0;
}

int launcher_model_disc_selected(const LauncherModel* m) {
    const int n = launcher_model_disc_count(m);
    if (n <= 0) return -1;
    return m->selected_slot < 0 ? 0 : m->selected_slot >= n ? n - 1 : m->selected_slot;
}

int launcher_model_disc_number(const LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m)) return 0;
    return m->roster[slot].number > 0 ? m->roster[slot].number : slot + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m) || slot >= 8) return "";
    if (m->roster[slot].label && *m->roster[slot].label) return m->roster[slot].label;
    std::snprintf(m->slot_labels[slot], sizeof m->slot_labels[slot], "Disc %d",
                  launcher_model_disc_number(m, slot));
    return m->slot_labels[slot];
}

const char* launcher_model_disc_path(const LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m) || slot >= 8) return "";
    if (m->slot_paths[slot][0]) return m->slot_paths[slot];
    return m->roster[slot].path ? m->roster[slot].path : "";
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m)) return "";
    const char* p = m->roster[slot].path;
    return p && *p ? leaf_of(p) : "";
}

int launcher_model_disc_ready(const LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m)) return 0;
    return opens_for_reading(launcher_model_disc_path(m, slot)) ? 1 : 0;
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
    int n = 0;
    for (int i = 0; i < launcher_model_disc_count(m); ++i) n += launcher_model_disc_ready(m, i);
    return n;
}

const char* launcher_model_rom_path(const LauncherModel* m) {
    return m->rom_path;
}

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m) return "";
    return m->prepared_path[0] ? m->prepared_path : m->rom_path;
}

// -------------------------------------------------------------- relaunch ----

extern "C" int32_t vanto_launcher_relaunch_exe(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0 || !s_relaunch_exe[0]) return 0;
    std::snprintf(buffer, capacity, "%s", s_relaunch_exe);
    return 1;
}

extern "C" void vanto_launcher_set_relaunch_exe(const char* path) {
    put(s_relaunch_exe, sizeof s_relaunch_exe, path);
}
