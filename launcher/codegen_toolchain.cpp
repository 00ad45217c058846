// The portable toolchain pack (cmake, clang, ld.lld, maybe a CPython):
// version file and minimum, the shared cache bases and the order packs are
// looked for, activation into the child environment, the health probe and
// the readiness test; and the repairs around it: broken "latest" pointers,
// unhealthy active packs, the legacy cache, packs stranded in a Store
// Python's private folder, and folder links.
//
// Design notes:
// - Only places the installer knows are ever removed or renamed: "latest"
//   entries of a cache base and packs that lie inside a cache base or are the
//   project's "toolchain" place. A pack found elsewhere (say through
//   DRAVIK_TOOLCHAIN_DIR) is only forgotten, never touched.
// - A link place is replaced only when it is a link, empty, or holds just
//   the project stamp; links are unlinked, never followed into.
#include "launcher/codegen_record.h"
#include "platform/fs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace codegen {

const char* const kToolchainVersionFile = "dravik-toolchain.json";
const char* const kToolchainMinVersion = "1.0.14";
const char* const kToolchainAssetName = "cmake-clang-v1-linux-x64.zip";

namespace {

const char* const kStampRel = "toolchain/.karvo-bin";
const char* const kHealNote =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest "
    "pack to "
    "continue.";
const char* const kDiscardNote =
    "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest "
    "pack.";

bool holds_cmake(const char* bin) {
    char p[kCapToolPath];
    return join_path(p, sizeof p, bin, "cmake") && file_exists(p);
}

void forget_active_toolchain() {
    clear_project_toolchain_stamp();
    g_toolchain_bin[0] = g_cli_toolchain_bin[0] = g_cmake[0] = '\0';
}

// True when the place lies inside a cache base (not the base itself) or is
// the project's "toolchain" place.
bool place_is_installer_known(const char* place) {
    char abs[kCapToolPath];
    if (!full_path(abs, sizeof abs, place)) return false;
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    for (const std::string& b : bases) {
        char babs[kCapToolPath];
        if (full_path(babs, sizeof babs, b.c_str()) && ::strcasecmp(babs, abs) != 0 &&
            path_is_under_dir(abs, babs))
            return true;
    }
    char tc[kCapToolPath], tcabs[kCapToolPath];
    if (g_project_root[0] && join_path(tc, sizeof tc, g_project_root, "toolchain") &&
        full_path(tcabs, sizeof tcabs, tc) && std::strcmp(tcabs, abs) == 0)
        return true;
    return false;
}

// A folder that is empty or holds only the project stamp.
bool folder_is_replaceable(const char* path) {
    for (const std::string& n : list_folder(path))
        if (n != ".karvo-bin") return false;
    return true;
}

void set_note(const char* text) {
    copy_text(g_tc_repair_note, sizeof g_tc_repair_note, text);
}

}  // namespace

// ---- the system's own toolchain ----

namespace {

struct SystemCache {
    bool valid = false;
    std::string key;  // the switch and PATH the answer was found with
    bool found = false;
    SystemToolchain tools;
};

SystemCache& system_cache() {
    static SystemCache c;
    return c;
}

bool system_search_off() {
    const char* v = codegen_getenv("KARVO_SYSTEM_TOOLCHAIN");
    return v && (std::strcmp(v, "0") == 0 || ::strcasecmp(v, "off") == 0 || ::strcasecmp(v, "no") == 0);
}

// The first of the names found on PATH, or empty.
std::string first_on_path(std::initializer_list<const char*> names) {
    std::string p;
    for (const char* n : names)
        if (find_on_path(n, &p)) return p;
    return {};
}

}  // namespace

bool find_system_toolchain(SystemToolchain* out, bool refresh) {
    SystemCache& c = system_cache();
    const char* path = codegen_getenv("PATH");
    const bool off = system_search_off();
    const std::string key = std::string(off ? "0" : "1") + (path ? path : "");
    if (refresh || !c.valid || c.key != key) {
        c = SystemCache{};
        c.valid = true;
        c.key = key;
        SystemToolchain& t = c.tools;
        if (off) {
            t.missing = "the system toolchain is switched off (KARVO_SYSTEM_TOOLCHAIN=0)";
        } else {
            t.cmake = first_on_path({"cmake"});
            t.cc = first_on_path({"cc", "gcc", "clang"});
            t.cxx = first_on_path({"c++", "g++", "clang++"});
            t.builder = first_on_path({"ninja", "make"});
            std::vector<std::string> missing;
            if (t.cmake.empty()) missing.emplace_back("cmake");
            if (t.cc.empty()) missing.emplace_back("a C compiler (cc, gcc or clang)");
            if (t.cxx.empty()) missing.emplace_back("a C++ compiler (c++, g++ or clang++)");
            if (t.builder.empty()) missing.emplace_back("ninja or make");
            if (missing.empty() && !cmake_path_runs(t.cmake.c_str())) missing.emplace_back("a cmake that runs");
            for (size_t i = 0; i < missing.size(); ++i)
                t.missing += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
            c.found = missing.empty();
        }
    }
    if (out) *out = c.tools;
    return c.found;
}

std::string system_toolchain_missing_note() {
    SystemToolchain t;
    if (find_system_toolchain(&t)) return {};
    if (t.missing.rfind("the system toolchain is switched off", 0) == 0) return "The " + t.missing.substr(4) + ".";
    return "Not found on PATH: " + t.missing +
           ". Install them with: sudo apt-get install cmake gcc g++ ninja-build (./run.sh does this).";
}

// ---- versions ----

namespace {
std::vector<unsigned long long> version_parts(const char* text) {
    const char* p = text ? text : "";
    if ((p[0] == 'v' || p[0] == 'V') && std::isdigit(static_cast<unsigned char>(p[1]))) ++p;
    std::vector<unsigned long long> parts;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        unsigned long long v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (v < 1000000000000ULL) v = v * 10 + unsigned(*p - '0');
            ++p;
        }
        parts.push_back(v);
        if (*p != '.') break;
        ++p;
    }
    return parts;
}
}  // namespace

int version_cmp(const char* a, const char* b) {
    const std::vector<unsigned long long> pa = version_parts(a), pb = version_parts(b);
    for (size_t i = 0;; ++i) {
        const bool ha = i < pa.size(), hb = i < pb.size();
        if (!ha && !hb) return 0;
        if (ha != hb) return ha ? 1 : -1;
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
}

bool read_pack_version(const char* pack_root, char* out, size_t cap) {
    if (cap) out[0] = '\0';
    char path[kCapToolPath];
    if (!join_path(path, sizeof path, pack_root, kToolchainVersionFile)) return false;
    FILE* f = platform::open_regular_stream(path, platform::k_read_file_default_limit, nullptr);
    if (!f) return false;
    std::string text(4095, '\0');
    size_t n = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(n);
    size_t k = text.find("\"version\"");
    if (k == std::string::npos) return false;
    size_t q = text.find('"', k + 9);
    if (q == std::string::npos) return false;
    size_t e = text.find('"', q + 1);
    std::string v = text.substr(q + 1, (e == std::string::npos ? text.size() : e) - q - 1);
    if (v.size() > 63) v.resize(63);
    if (v.empty()) return false;
    return copy_text(out, cap, v.c_str());
}

std::string toolchain_install_folder_name(const char* version) {
    std::string v = (version && *version) ? version : "offline";
    for (char& c : v) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) && u < 0x80) && c != '-' && c != '.' && c != '_') c = '_';
    }
    if (v.size() > 79) v.resize(79);
    if (v.empty() || v == "latest") v = "offline";
    return v;
}

bool toolchain_min_version(std::string* out) {
    const char* v = codegen_getenv("DRAVIK_TOOLCHAIN_MIN_VERSION");
    if (!v || !*v) v = kToolchainMinVersion;
    if (std::strcmp(v, "0") == 0 || ::strcasecmp(v, "off") == 0 || ::strcasecmp(v, "none") == 0) return false;
    if (out) *out = v;
    return true;
}

// ---- packs and places ----

bool pack_root_has_cmake_direct(const char* folder) {
    char p[kCapToolPath];
    return folder && *folder && join_path(p, sizeof p, folder, "bin/cmake") && file_exists(p);
}

bool resolve_toolchain_bin_under(const char* folder, char* out, size_t cap) {
    char base[kCapToolPath];
    if (!folder || !*folder || !dir_exists(folder)) {
        if (!resolve_existing_dir(folder, base)) return false;
    } else if (!copy_text(base, sizeof base, folder)) {
        return false;
    }
    char bin[kCapToolPath];
    if (pack_root_has_cmake_direct(base)) return join_path(out, cap, base, "bin");
    for (const std::string& n : list_folder(base)) {
        // A pack set aside as broken is never picked up again.
        if (n[0] == '.' || (n.size() > 7 && n.compare(n.size() - 7, 7, ".broken") == 0)) continue;
        char sub[kCapToolPath];
        if (!join_path(sub, sizeof sub, base, n.c_str()) || !dir_exists(sub)) continue;
        if (pack_root_has_cmake_direct(sub) && join_path(bin, sizeof bin, sub, "bin"))
            return copy_text(out, cap, bin);
    }
    return false;
}

bool unwrap_toolchain_pack_root(const char* folder, char* out) {
    char bin[kCapToolPath], root[kCapToolPath];
    if (!resolve_toolchain_bin_under(folder, bin, sizeof bin)) return false;
    if (!dirname_copy(root, sizeof root, bin) || !pack_root_has_cmake_direct(root)) return false;
    return copy_text(out, kCapToolPath, root);
}

bool location_holds_pack(const char* path) {
    char root[kCapToolPath];
    return unwrap_toolchain_pack_root(path, root);  // a pack root unwraps to itself
}

int collect_toolchain_cache_bases(std::vector<std::string>* bases) {
    std::vector<std::string> list;
    auto add = [&](const std::string& p) {
        if (p.empty() || p.size() >= kCapToolPath || list.size() >= size_t(kMaxCacheBases)) return;
        for (const std::string& q : list)
            if (::strcasecmp(q.c_str(), p.c_str()) == 0) return;
        list.push_back(p);
    };
    auto joined = [](const char* var, const char* rel) -> std::string {
        const char* v = codegen_getenv(var);
        if (!v || !*v) return {};
        char out[kCapToolPath];
        return join_path(out, sizeof out, v, rel) ? std::string(out) : std::string();
    };
    const char* cache = codegen_getenv("DRAVIK_TOOLCHAIN_CACHE");
    std::vector<std::string> first;
    if (cache && *cache && std::strlen(cache) < kCapToolPath) first.emplace_back(cache);
    first.push_back(joined("DRAVIK_DATA_HOME", "toolchains/cmake-clang-v1"));
    first.push_back(joined("LOCALAPPDATA", "dravik/toolchains/cmake-clang-v1"));
    first.push_back(joined("LOCALAPPDATA", "karvo/toolchains/cmake-clang-v1"));
    for (const std::string& p : first) add(p);
    for (const std::string& p : first) {
        char m[kCapToolPath];
        if (!p.empty() && store_python_localcache_mirror(p.c_str(), m)) add(m);
    }
    add(joined("XDG_DATA_HOME", "dravik/toolchains/cmake-clang-v1"));
    add(joined("XDG_DATA_HOME", "karvo/toolchains/cmake-clang-v1"));
    add(joined("HOME", ".local/share/dravik/toolchains/cmake-clang-v1"));
    add(joined("HOME", ".local/share/karvo/toolchains/cmake-clang-v1"));
    if (bases) *bases = list;
    return int(list.size());
}

bool preferred_cache_base(std::string* out) {
    std::vector<std::string> bases;
    if (collect_toolchain_cache_bases(&bases) == 0) return false;
    for (const std::string& b : bases) {
        if (b.find("dravik") != std::string::npos) {
            *out = b;
            return true;
        }
    }
    *out = bases[0];
    return true;
}

bool resolve_toolchain_bin(char* out, size_t cap) {
    char cand[kCapToolPath];
    if (g_cli_toolchain_bin[0]) {
        bool ok = dir_exists(g_cli_toolchain_bin) ? copy_text(cand, sizeof cand, g_cli_toolchain_bin)
                                                  : resolve_existing_dir(g_cli_toolchain_bin, cand);
        if (ok && holds_cmake(cand)) return copy_text(out, cap, cand);
    }
    for (const char* var : {"DRAVIK_TOOLCHAIN_DIR", "KARVO_TOOLCHAIN_DIR", "TOOLCHAIN_DIR"}) {
        const char* v = codegen_getenv(var);
        if (v && *v && resolve_toolchain_bin_under(v, cand, sizeof cand)) return copy_text(out, cap, cand);
    }
    if (g_project_root[0]) {
        char stamp[kCapStampPath], mirror[kCapToolPath], line[kCapToolPath];
        if (join_path(stamp, sizeof stamp, g_project_root, kStampRel)) {
            const char* use = nullptr;
            if (file_exists(stamp))
                use = stamp;
            else if (store_python_localcache_mirror(stamp, mirror) && file_exists(mirror))
                use = mirror;
            // Tabs stay, so a line ending in one names no folder.
            if (use && read_line_file(use, line, sizeof line, false)) {
                bool ok =
                    dir_exists(line) ? copy_text(cand, sizeof cand, line) : resolve_existing_dir(line, cand);
                if (ok && holds_cmake(cand)) return copy_text(out, cap, cand);
            }
        }
        char tc[kCapToolPath];
        if (join_path(tc, sizeof tc, g_project_root, "toolchain") &&
            resolve_toolchain_bin_under(tc, cand, sizeof cand))
            return copy_text(out, cap, cand);
    }
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    for (const std::string& b : bases) {
        for (const char* leaf : {"latest", "offline"}) {
            char p[kCapToolPath];
            if (join_path(p, sizeof p, b.c_str(), leaf) && resolve_toolchain_bin_under(p, cand, sizeof cand))
                return copy_text(out, cap, cand);
        }
        if (resolve_toolchain_bin_under(b.c_str(), cand, sizeof cand)) return copy_text(out, cap, cand);
    }
    return false;
}

void activate_toolchain_path() {
    if (!g_toolchain_bin[0]) return;
    char root[kCapToolPath], py[kCapToolPath], exe[kCapPython];
    bool have_root = dirname_copy(root, sizeof root, g_toolchain_bin) && std::strcmp(root, ".") != 0;
    std::vector<std::string> front;
    bool have_py = false;
    if (have_root && join_path(py, sizeof py, root, "python") && dir_exists(py) &&
        python_exe_under_py_root(py, exe, sizeof exe)) {
        have_py = true;
        char exe_dir[kCapToolPath];
        if (dirname_copy(exe_dir, sizeof exe_dir, exe)) front.emplace_back(exe_dir);
    }
    front.emplace_back(g_toolchain_bin);
    codegen_env_prepend_path(front);
    if (have_py) codegen_env_set("DRAVIK_PYTHON", exe);
    if (have_root) {
        codegen_env_set("DRAVIK_TOOLCHAIN_DIR", root);
        codegen_env_set("ZLIB_ROOT", root);
        const char* old = codegen_getenv("CMAKE_PREFIX_PATH");
        if (!old || !*old) {
            codegen_env_set("CMAKE_PREFIX_PATH", root);
        } else if (!std::strstr(old, root)) {
            std::string v = std::string(root) + ":" + old;
            codegen_env_set("CMAKE_PREFIX_PATH", v.c_str());
        }
    }
}

bool refresh_active_toolchain() {
    g_toolchain_bin[0] = '\0';
    if (!resolve_toolchain_bin(g_toolchain_bin, sizeof g_toolchain_bin)) {
        g_toolchain_bin[0] = '\0';
        return false;
    }
    activate_toolchain_path();
    return true;
}

bool find_cmake() {
    const char* env = codegen_getenv("CMAKE");
    if (env && *env && file_exists(env) && copy_text(g_cmake, sizeof g_cmake, env)) return true;
    char bin[kCapToolPath], exe[kCapToolPath];
    if (resolve_toolchain_bin(bin, sizeof bin) && join_path(exe, sizeof exe, bin, "cmake") &&
        file_exists(exe) && copy_text(g_cmake, sizeof g_cmake, exe))
        return true;
    if (find_on_path("cmake", nullptr)) return copy_text(g_cmake, sizeof g_cmake, "cmake");
    return false;
}

bool cmake_path_runs(const char* exe) {
    int code = 1;
    return exe && *exe && run_argv_quiet({exe, "--version"}, &code) && code == 0;
}

namespace {

// True when the check is off or the pack's version is at least the minimum.
bool pack_meets_min(const char* root) {
    std::string min;
    if (!toolchain_min_version(&min)) return true;
    char ver[64];
    return read_pack_version(root, ver, sizeof ver) && version_cmp(ver, min.c_str()) != -1;
}

// find_cmake found an absolute cmake that answers --version.
bool found_cmake_runs() {
    return find_cmake() && std::strchr(g_cmake, '/') && file_exists(g_cmake) && cmake_path_runs(g_cmake);
}

}  // namespace

bool active_toolchain_meets_min() {
    if (!g_toolchain_bin[0] && !resolve_toolchain_bin(g_toolchain_bin, sizeof g_toolchain_bin)) {
        g_toolchain_bin[0] = '\0';
        return false;
    }
    char root[kCapToolPath];
    return dirname_copy(root, sizeof root, g_toolchain_bin) && pack_meets_min(root);
}

bool toolchain_bin_is_healthy(const char* bin) {
    char cmake[kCapToolPath], clang[kCapToolPath], lld[kCapToolPath];
    if (!join_path(cmake, sizeof cmake, bin, "cmake") || !file_exists(cmake) || !cmake_path_runs(cmake))
        return false;
    if (!join_path(clang, sizeof clang, bin, "clang") || !file_exists(clang)) return false;
    bool linker = (join_path(lld, sizeof lld, bin, "ld.lld") && file_exists(lld)) ||
                  (join_path(lld, sizeof lld, bin, "lld") && file_exists(lld));
    if (!linker) return false;
    int code = 1;
    if (!run_argv_quiet({clang, "--version"}, &code) || code != 0) return false;

    std::string dir;
    if (!make_temp_folder("karvo-tc-probe-", &dir)) return false;
    std::string src = dir + "/probe.c";
    std::string out = dir + "/probe";
    bool ok = false;
    if (FILE* f = std::fopen(src.c_str(), "wb")) {
        static const char kProbe[] = "int main(void){return 0;}\n";
        bool wrote = std::fwrite(kProbe, 1, sizeof kProbe - 1, f) == sizeof kProbe - 1;
        wrote = (std::fclose(f) == 0) && wrote;
        if (wrote) {
            const char* path = codegen_getenv("PATH");
            std::string p =
                std::string("PATH=") + bin + (path && *path ? std::string(":") + path : std::string());
            // -B makes clang take the pack's own linker before any other.
            ok = run_argv_quiet_with({clang, "-B", bin, "-fuse-ld=lld", src, "-o", out}, {p}, &code) &&
                 code == 0;
        }
    }
    remove_tree(dir.c_str());
    return ok;
}

int host_portable_cmake_ready() {
    // active_toolchain_meets_min leaves g_toolchain_bin resolved when it passes.
    if (!found_cmake_runs() || !active_toolchain_meets_min()) return 0;
    return toolchain_bin_is_healthy(g_toolchain_bin) ? 1 : 0;
}

void write_project_toolchain_stamp(const char* bin) {
    if (!g_project_root[0]) return;
    char tc[kCapStampPath], stamp[kCapStampPath];
    if (!join_path(tc, sizeof tc, g_project_root, "toolchain") ||
        !join_path(stamp, sizeof stamp, g_project_root, kStampRel))
        return;
    mkdir_p(tc);
    write_line_file(stamp, bin);
}

void clear_project_toolchain_stamp() {
    if (!g_project_root[0]) return;
    char stamp[kCapStampPath];
    if (join_path(stamp, sizeof stamp, g_project_root, kStampRel)) ::unlink(stamp);
}

// ---- repair ----

bool path_is_toolchain_latest_leaf(const char* path) {
    if (!path || !*path) return false;
    if (path_leaf(path) == "latest") return true;
    size_t n = std::strlen(path);
    if (is_separator(path[n - 1])) return false;
    if (path_leaf(path) != "bin") return false;
    char parent[kCapToolPath];
    return dirname_copy(parent, sizeof parent, path) && path_leaf(parent) == "latest";
}

bool junction_dir(const char* link, const char* target) {
    if (!link || !*link || !dir_exists(target)) return false;
    if (path_exists(link)) {
        if (location_holds_pack(link)) return true;
        if (path_is_symlink(link)) {
            if (::unlink(link) != 0) return false;
        } else if (dir_exists(link)) {
            if (!folder_is_replaceable(link) || !remove_tree(link)) return false;
        } else {
            return false;  // a file is never replaced by a link
        }
    }
    char parent[kCapToolPath];
    if (!dirname_copy(parent, sizeof parent, link)) return false;
    mkdir_p(parent);
    if (!make_dir_link(link, target)) return false;
    return dir_exists(link);
}

bool activate_installed_pack_root(const char* folder) {
    char root[kCapToolPath];
    if (pack_root_has_cmake_direct(folder)) {
        if (!copy_text(root, sizeof root, folder)) return false;
    } else if (!unwrap_toolchain_pack_root(folder, root)) {
        return false;
    }
    char bin[kCapToolPath];
    if (!join_path(bin, sizeof bin, root, "bin") ||
        !copy_text(g_cli_toolchain_bin, sizeof g_cli_toolchain_bin, bin))
        return false;
    codegen_env_set("DRAVIK_TOOLCHAIN_DIR", root);
    codegen_env_set("KARVO_TOOLCHAIN_DIR", root);
    write_project_toolchain_stamp(bin);
    refresh_active_toolchain();
    if (!found_cmake_runs()) return false;
    return toolchain_bin_is_healthy(bin);
}

bool heal_broken_toolchain_pointers() {
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    bool marked = false;
    for (const std::string& b : bases) {
        char latest[kCapToolPath];
        if (!join_path(latest, sizeof latest, b.c_str(), "latest") || !path_exists(latest)) continue;
        char bin[kCapToolPath];
        if (resolve_toolchain_bin_under(latest, bin, sizeof bin) && toolchain_bin_is_healthy(bin)) continue;
        marked = true;
        if (path_is_symlink(latest) || dir_exists(latest)) remove_tree(latest);
    }
    if (marked) {
        forget_active_toolchain();
        set_note(kHealNote);
    }
    return marked;
}

void discard_unhealthy_active_toolchain() {
    if (!g_toolchain_bin[0]) return;
    if (toolchain_bin_is_healthy(g_toolchain_bin)) return;
    char pack[kCapToolPath];
    if (dirname_copy(pack, sizeof pack, g_toolchain_bin) && place_is_installer_known(pack)) {
        if (path_is_toolchain_latest_leaf(pack) || path_is_toolchain_latest_leaf(g_toolchain_bin)) {
            if (path_is_symlink(pack) || dir_exists(pack)) remove_tree(pack);
        } else if (!path_is_symlink(pack)) {
            std::string broken = std::string(pack) + ".broken";
            if (broken.size() < 1500) {
                if (path_is_symlink(broken.c_str()) || !dir_exists(broken.c_str()))
                    ::unlink(broken.c_str());
                else
                    remove_tree(broken.c_str());
                if (std::rename(pack, broken.c_str()) != 0 && path_exists(pack)) remove_tree(pack);
            }
        } else {
            ::unlink(pack);  // a link to a pack: only the link goes
        }
    }
    forget_active_toolchain();
    if (!g_tc_repair_note[0]) set_note(kDiscardNote);
}

void migrate_legacy_karvo_toolchain() {
    const char* lad = codegen_getenv("LOCALAPPDATA");
    if (!lad || !*lad) return;
    char legacy[kCapToolPath];
    if (!join_path(legacy, sizeof legacy, lad, "karvo/toolchains/cmake-clang-v1/latest") ||
        !location_holds_pack(legacy))
        return;
    std::string base;
    char dest[kCapToolPath], parent[kCapToolPath];
    if (!preferred_cache_base(&base) || !join_path(dest, sizeof dest, base.c_str(), "latest")) return;
    if (same_real_path(dest, legacy) || location_holds_pack(dest)) return;
    if (!dirname_copy(parent, sizeof parent, dest)) return;
    mkdir_p(parent);
    if (junction_dir(dest, legacy)) return;
    if (path_exists(dest) && !dir_exists(dest)) return;
    mkdir_p(dest);
    copy_tree(legacy, dest);
}

bool harvest_store_python_toolchain(int publish) {
    const char* lad = codegen_getenv("LOCALAPPDATA");
    if (!lad || !*lad) return false;
    char packages[kCapProjectFile];
    if (!join_path(packages, sizeof packages, lad, "Packages")) return false;
    static const char* const kLocations[] = {
        "LocalCache/Local/dravik/toolchains/cmake-clang-v1/latest",
        "LocalCache/Local/dravik/toolchains/cmake-clang-v1/offline",
        "LocalCache/Local/karvo/toolchains/cmake-clang-v1/latest",
        "LocalCache/Local/karvo/toolchains/cmake-clang-v1/offline",
    };
    std::string find;
    for (const std::string& pkg : list_folder(packages)) {
        if (pkg.rfind("PythonSoftwareFoundation.Python.", 0) != 0) continue;
        for (const char* loc : kLocations) {
            std::string p = std::string(packages) + "/" + pkg + "/" + loc;
            if (p.size() >= kCapToolPath) continue;
            if (location_holds_pack(p.c_str())) {
                find = p;
            } else if (dir_exists(p.c_str())) {
                for (const std::string& n : list_folder(p.c_str())) {
                    std::string sub = p + "/" + n;
                    if (n[0] != '.' && sub.size() < kCapToolPath && location_holds_pack(sub.c_str())) {
                        find = sub;
                        break;
                    }
                }
            }
            if (!find.empty()) break;
        }
        if (!find.empty()) break;
    }
    if (find.empty()) return false;
    if (!publish) return activate_installed_pack_root(find.c_str());

    std::string base;
    char dest[kCapToolPath];
    if (!preferred_cache_base(&base) || !join_path(dest, sizeof dest, base.c_str(), "latest"))
        return activate_installed_pack_root(find.c_str());
    if (!junction_dir(dest, find.c_str()) && !location_holds_pack(dest)) {
        char parent[kCapToolPath];
        if (dirname_copy(parent, sizeof parent, dest)) mkdir_p(parent);
        if (path_is_symlink(dest) || dir_exists(dest)) remove_tree(dest);
        mkdir_p(dest);
        if (!copy_tree(find.c_str(), dest) || !location_holds_pack(dest))
            return activate_installed_pack_root(find.c_str());
    }
    bool dest_ok = location_holds_pack(dest);
    if (g_project_root[0]) {
        char tc[kCapToolPath];
        if (join_path(tc, sizeof tc, g_project_root, "toolchain") && !location_holds_pack(tc))
            junction_dir(tc, dest_ok ? dest : find.c_str());
    }
    return activate_installed_pack_root(dest_ok ? dest : find.c_str());
}

int host_toolchain_is_ready() {
    if (!g_project_root[0]) return 0;
    g_tc_repair_note[0] = '\0';
    // The Debian tools come first: with them nothing needs installing.
    if (find_system_toolchain(nullptr)) return 1;
    migrate_legacy_karvo_toolchain();
    heal_broken_toolchain_pointers();
    for (int pass = 0; pass < 3; ++pass) {
        if (!refresh_active_toolchain()) break;
        if (host_portable_cmake_ready()) return 1;
        discard_unhealthy_active_toolchain();
    }
    if (!harvest_store_python_toolchain(0)) return 0;
    const char* bin = g_cli_toolchain_bin[0] ? g_cli_toolchain_bin : g_toolchain_bin;
    if (!bin[0]) return 0;
    char root[kCapToolPath];
    if (!dirname_copy(root, sizeof root, bin) || !location_holds_pack(root) || !pack_meets_min(root))
        return 0;
    return host_portable_cmake_ready();
}

const char* host_toolchain_repair_note() {
    return g_tc_repair_note[0] ? g_tc_repair_note : nullptr;
}

}  // namespace codegen
