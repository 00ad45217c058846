// Finding the project: its root (by variable, upward walks from the current
// and the program's folder, and the releases/src/current layout), the
// generator script, whether generated sources and a generated BIOS backend
// are there; and choosing the Python interpreter that runs the generator.
// Everything answers success or failure and prints nothing.
#include "launcher/codegen_record.h"

#include "platform/fs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace codegen {

namespace {

bool store_root(const char* folder) {
    return copy_text(g_project_root, sizeof g_project_root, folder);
}

bool accept_candidate(const char* folder) {
    return looks_like_project_root(folder) && store_root(folder);
}

}  // namespace

bool resolve_cli_path(const char* folder, char* out) {
    char cand[kCapProjectFile];
    if (join_path(cand, sizeof cand, folder, cfg_cli_relpath(g_cfg)) && file_exists(cand))
        return copy_text(out, kCapProjectFile, cand);
    if (join_path(cand, sizeof cand, folder, "karvo/karvo_cli.py") && file_exists(cand))
        return copy_text(out, kCapProjectFile, cand);
    return false;
}

bool looks_like_project_root(const char* folder) {
    if (!folder || !*folder) return false;
    char marker[kCapProjectFile], cli[kCapProjectFile];
    if (!join_path(marker, sizeof marker, folder, cfg_project_marker(g_cfg)) || !file_exists(marker))
        return false;
    return resolve_cli_path(folder, cli);
}

bool walk_up_for_project_root(const char* start) {
    char cur[kCapProjectFile];
    if (!copy_text(cur, sizeof cur, start)) return false;
    for (int i = 0; i < 10; ++i) {
        if (accept_candidate(cur)) return true;
        char parent[kCapProjectFile];
        if (!dirname_copy(parent, sizeof parent, cur) || std::strcmp(parent, cur) == 0) break;
        std::strcpy(cur, parent);
    }
    return false;
}

bool try_dravik_src_current(const char* start) {
    char cur[kCapProjectFile];
    if (!copy_text(cur, sizeof cur, start)) return false;
    for (int pass = 0; pass < 8; ++pass) {
        char parent[kCapProjectFile], cand[kCapProjectFile];
        bool have_parent = dirname_copy(parent, sizeof parent, cur);
        if (have_parent && ::strcasecmp(path_leaf(cur).c_str(), "releases") == 0 &&
            join_path(cand, sizeof cand, parent, "src/current") && accept_candidate(cand))
            return true;
        if (have_parent && ::strcasecmp(path_leaf(parent).c_str(), "releases") == 0) {
            char grand[kCapProjectFile];
            if (dirname_copy(grand, sizeof grand, parent) &&
                join_path(cand, sizeof cand, grand, "src/current") && accept_candidate(cand))
                return true;
        }
        if (!have_parent || std::strcmp(parent, cur) == 0) break;
        std::strcpy(cur, parent);
    }
    return false;
}

bool discover_project_root() {
    const char* env = codegen_getenv(cfg_project_root_env(g_cfg));
    if (env && *env && looks_like_project_root(env) && store_root(env)) return true;

    char cwd[kCapRoot];
    if (::getcwd(cwd, sizeof cwd) && cwd[0]) {
        if (walk_up_for_project_root(cwd)) return true;
        if (try_dravik_src_current(cwd)) return true;
    }
    std::string exe = platform::executable_path().string();
    char exe_dir[kCapProjectFile];
    if (!exe.empty() && exe.size() < kCapProjectFile && dirname_copy(exe_dir, sizeof exe_dir, exe.c_str())) {
        if (walk_up_for_project_root(exe_dir)) return true;
        if (try_dravik_src_current(exe_dir)) return true;
    }
    return false;
}

bool bios_backends_missing() {
    char karvo[kCapProjectFile], gen[kCapProjectFile];
    if (!join_path(karvo, sizeof karvo, g_project_root, "karvo") ||
        !join_path(gen, sizeof gen, karvo, "generated"))
        return true;
    for (const char* name : {"OpenBIOS", "SCPH1001"}) {
        std::string full = std::string(name) + "_full.c";
        std::string dispatch = std::string(name) + "_dispatch.c";
        char full_path_buf[kCapStampPath], dispatch_path[kCapStampPath];
        if (!join_path(full_path_buf, sizeof full_path_buf, gen, full.c_str()) || !file_exists(full_path_buf))
            continue;
        if (!join_path(dispatch_path, sizeof dispatch_path, gen, dispatch.c_str())) continue;
        FILE* f = platform::open_regular_stream(dispatch_path, platform::k_read_file_default_limit, nullptr);
        if (!f) continue;
        std::string needle = std::string(name) + "_psx_bios_backend";
        char line[4096];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::strstr(line, needle.c_str()) != nullptr;
        std::fclose(f);
        if (found) return false;
    }
    return true;
}

bool sources_sentinel_present() {
    char sentinel[kCapProjectFile];
    return join_path(sentinel, sizeof sentinel, g_project_root, cfg_sources_sentinel(g_cfg)) &&
           file_exists(sentinel);
}

int karvo_codegen_host_sources_missing(const CodegenConfig* cfg) {
    if (!cfg_usable(cfg)) return 0;
    g_cfg = cfg;
    if (!g_project_root[0] && !discover_project_root()) return 0;
    return !sources_sentinel_present() || bios_backends_missing() ? 1 : 0;
}

// ---- Python ----

bool python_path_is_store(const char* path) {
    if (!path || !*path) return false;
    std::string low(path, std::min<size_t>(std::strlen(path), 1099));
    for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
    return low.find("windowsapps") != std::string::npos ||
           low.find("pythonsoftwarefoundation") != std::string::npos;
}

namespace {

// The Store mirror lookup; want_dir: 1 folder only, 0 file or folder.
bool store_mirror(const char* path, char* out, bool want_dir) {
    const char* lad = codegen_getenv("LOCALAPPDATA");
    if (!lad || !*lad || !path || !*path) return false;
    size_t n = std::strlen(lad);
    if (::strncasecmp(path, lad, n) != 0 || !is_separator(path[n])) return false;
    const char* rel = path + n;
    while (is_separator(*rel)) ++rel;
    if (!*rel) return false;
    char packages[kCapProjectFile];
    if (!join_path(packages, sizeof packages, lad, "Packages")) return false;
    for (const std::string& name : list_folder(packages)) {
        if (name.rfind("PythonSoftwareFoundation.Python.", 0) != 0) continue;
        std::string pkg = std::string(packages) + "/" + name;
        if (!dir_exists(pkg.c_str())) continue;
        std::string cand = pkg + "/LocalCache/Local/" + rel;
        if (cand.size() >= kCapToolPath) continue;
        if (dir_exists(cand.c_str())) return copy_text(out, kCapToolPath, cand.c_str());
        if (file_exists(cand.c_str())) return want_dir ? false : copy_text(out, kCapToolPath, cand.c_str());
    }
    return false;
}

bool usable_python_file(const char* path) {
    return path && *path && file_exists(path) && !python_path_is_store(path);
}

}  // namespace

bool store_python_localcache_mirror(const char* path, char* out) {
    return store_mirror(path, out, false);
}

bool resolve_existing_dir(const char* path, char* out) {
    return store_mirror(path, out, true);
}

bool python_exe_under_py_root(const char* folder, char* out, size_t cap) {
    char cand[kCapStampPath];
    for (const char* name : {"python3", "python"}) {
        if (join_path(cand, sizeof cand, folder, name) && usable_python_file(cand))
            return copy_text(out, cap, cand);
    }
    for (const char* name : {"bin/python3", "bin/python"}) {
        if (join_path(cand, sizeof cand, folder, name) && file_exists(cand)) return copy_text(out, cap, cand);
    }
    return false;
}

bool find_toolchain_python() {
    char bin[kCapToolPath], root[kCapToolPath], py[kCapToolPath], exe[kCapPython];
    if (!resolve_toolchain_bin(bin, sizeof bin)) return false;
    if (!dirname_copy(root, sizeof root, bin) || !join_path(py, sizeof py, root, "python") || !dir_exists(py))
        return false;
    if (!python_exe_under_py_root(py, exe, sizeof exe)) return false;
    return copy_text(g_python, sizeof g_python, exe);
}

bool find_python() {
    for (const char* var : {"DRAVIK_PYTHON", "PYTHON"}) {
        const char* v = codegen_getenv(var);
        if (usable_python_file(v) && copy_text(g_python, sizeof g_python, v)) return true;
    }
    if (find_toolchain_python()) return true;
    for (const char* prog : {"python3", "python"}) {
        std::string line;
        if (capture_argv_first_line({prog, "-c", "import sys; print(sys.executable)"}, &line) &&
            usable_python_file(line.c_str()) && copy_text(g_python, sizeof g_python, line.c_str()))
            return true;
    }
    for (const char* prog : {"python3", "python"}) {
        if (find_on_path(prog, nullptr) && copy_text(g_python, sizeof g_python, prog)) return true;
    }
    return false;
}

}  // namespace codegen
