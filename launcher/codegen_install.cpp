// Installing the portable toolchain pack: the ensure operation with its
// modes, the download (curl, checked against the program's pinned SHA-256
// digest before anything is unpacked), the install from an archive (bsdtar
// into a staging folder, a version-named folder in the preferred cache base,
// "latest", the project's link and stamp, pruning of older packs), and the
// query for a newer published pack.
//
// Design notes:
// - An archive is listed before it is unpacked and refused when any name is
//   absolute or has a ".." part; bsdtar's secure defaults refuse the same and
//   never write through links; after unpacking, a link whose target leaves
//   the staging folder fails the install.
// - Pruning removes only what the installer put in a base: packs and
//   "*.broken" folders. Anything else there (a base may be a home folder)
//   stays.
// - Temporary folders and files come from mkdtemp and mkstemp.
#include "launcher/codegen_record.h"
#include "platform/fs.h"

#include "runtime/core/psx_sha256.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace codegen {

ToolchainReleaseEndpoint& toolchain_release_endpoint() {
    // The release build fills repo and sha256; without a pin nothing downloaded is ever unpacked.
    static ToolchainReleaseEndpoint ep{"", "", "", kToolchainAssetName, ""};
    return ep;
}

bool toolchain_download_available() {
    const ToolchainReleaseEndpoint& ep = toolchain_release_endpoint();
    return !ep.web_base.empty() && !ep.repo.empty();
}

const char* curl_exit_meaning(int code) {
    switch (code) {
        case 1: return "unsupported protocol";
        case 2: return "curl could not start up";
        case 3: return "the address is malformed";
        case 5: return "could not resolve the proxy";
        case 6: return "could not resolve the host";
        case 7: return "could not connect to the server";
        case 18: return "the transfer ended early";
        case 22: return "the server answered with an HTTP error (such as 404 not found)";
        case 23: return "could not write the downloaded file";
        case 26: return "could not read a local file";
        case 27: return "out of memory";
        case 28: return "the connection timed out";
        case 35: return "the TLS handshake failed";
        case 47: return "too many redirects";
        case 52: return "the server sent nothing";
        case 56: return "the connection broke while receiving";
        case 60: return "the server's certificate could not be verified";
        case 127: return "curl is not installed";
        default: return "see curl's manual for this code";
    }
}

namespace {

// A name in an archive listing that could land outside the folder.
bool archive_name_unsafe(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// The first link below `root` whose target is absolute or leaves `root`.
bool find_escaping_link(const char* root, std::string* which) {
    std::error_code ec;
    const fs::path base = fs::path(root).lexically_normal();
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        fs::path target = fs::read_symlink(it->path(), ec);
        if (ec) return *which = it->path().string(), true;
        fs::path resolved = (it->path().parent_path() / target).lexically_normal();
        fs::path rel = resolved.lexically_relative(base);
        if (target.is_absolute() || rel.empty() || *rel.begin() == "..") {
            *which = it->path().string();
            return true;
        }
    }
    return false;
}

bool sha256_file(const char* path, std::string* hex) {
    FILE* f = platform::open_regular_stream(path, platform::k_read_file_default_limit, nullptr);
    if (!f) return false;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    std::vector<unsigned char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) psx_sha256_update(&ctx, buf.data(), n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    *hex = psx_hex_string(digest, sizeof digest);
    return ok;
}

const char* min_note() {
    return toolchain_min_version(nullptr) ? " (or is below DRAVIK_TOOLCHAIN_MIN_VERSION)" : "";
}

void reset_toolchain_pointers() {
    heal_broken_toolchain_pointers();
    clear_project_toolchain_stamp();
    g_toolchain_bin[0] = g_cli_toolchain_bin[0] = g_cmake[0] = '\0';
    refresh_active_toolchain();
}

// Removes an install destination only when it is the installer's: a link,
// an empty folder, or a pack.
bool clear_install_place(const char* d) {
    if (!path_exists(d)) return true;
    if (path_is_symlink(d) || location_holds_pack(d) || (dir_exists(d) && list_folder(d).empty()))
        return remove_tree(d);
    return false;
}

void prune_base(const char* base, const char* keep) {
    if (!dir_exists(base) || !path_is_under_dir(keep, base)) return;
    char keep_abs[kCapToolPath];
    if (!full_path(keep_abs, sizeof keep_abs, keep)) return;
    for (const std::string& n : list_folder(base)) {
        if (n[0] == '.' || ::strcasecmp(n.c_str(), "latest") == 0) continue;
        char p[kCapToolPath], pabs[kCapToolPath];
        if (!join_path(p, sizeof p, base, n.c_str()) || !full_path(pabs, sizeof pabs, p)) continue;
        if (std::strcmp(pabs, keep_abs) == 0 || path_is_under_dir(keep_abs, pabs) ||
            path_is_under_dir(pabs, keep_abs))
            continue;
        bool broken = n.size() > 7 && n.compare(n.size() - 7, 7, ".broken") == 0;
        if (!broken && !location_holds_pack(p)) continue;  // not the installer's
        remove_tree(p);
    }
}

}  // namespace

int host_install_toolchain_from_zip(const char* archive, CodegenProgressFn progress, void* user, char* err,
                                    size_t err_cap) {
    std::string base;
    if (!preferred_cache_base(&base)) {
        codegen_set_error(err, err_cap, "Cannot resolve shared toolchain directory.");
        return 0;
    }
    mkdir_p(base.c_str());
    char staging[kCapToolPath];
    if (!join_path(staging, sizeof staging, base.c_str(), ".staging-host")) {
        codegen_set_error(err, err_cap, "Staging path too long.");
        return 0;
    }
    report_progress(progress, user, 0.45f, "Extracting portable cmake/clang…");
    if (!archive || !file_exists(archive)) {
        codegen_set_error(err, err_cap, "Toolchain zip not found: %s", archive ? archive : "");
        return 0;
    }
    char sparent[kCapToolPath];
    if (!dirname_copy(sparent, sizeof sparent, staging) || !mkdir_p(sparent)) {
        codegen_set_error(err, err_cap, "Bad extract destination.");
        return 0;
    }
    remove_tree(staging);
    mkdir_p(staging);

    // List first: a name that could land outside the staging folder refuses the archive.
    std::string listing;
    int code = 1;
    if (!run_argv_capture({"bsdtar", "-tf", archive}, &listing, &code) || code != 0) {
        codegen_set_error(err, err_cap, "Failed to extract toolchain zip (tar exit %lu).",
                          (unsigned long)code);
        return 0;
    }
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string name = listing.substr(start, end - start);
        start = end + 1;
        if (archive_name_unsafe(name)) {
            codegen_set_error(err, err_cap, "Toolchain zip holds an unsafe entry name: %s", name.c_str());
            return 0;
        }
    }
    code = 1;
    if (!run_argv_quiet({"bsdtar", "--no-same-owner", "-xf", archive, "-C", staging}, &code) || code != 0) {
        codegen_set_error(err, err_cap, "Failed to extract toolchain zip (tar exit %lu).",
                          (unsigned long)code);
        return 0;
    }
    std::string bad;
    if (find_escaping_link(staging, &bad)) {
        remove_tree(staging);
        codegen_set_error(err, err_cap, "Toolchain zip holds a link that points outside the pack: %s",
                          bad.c_str());
        return 0;
    }

    // A pack at the top of the archive unwraps to the staging folder itself.
    char pack[kCapToolPath];
    if (!unwrap_toolchain_pack_root(staging, pack)) {
        for (const std::string& n : list_folder(staging)) {
            char sub[kCapToolPath], deep[kCapToolPath];
            if (n[0] == '.' || !join_path(sub, sizeof sub, staging, n.c_str()) || !dir_exists(sub)) continue;
            if (unwrap_toolchain_pack_root(sub, deep)) {
                remove_tree(staging);
                codegen_set_error(err, err_cap, "Extracted toolchain but cmake was not found.");
                return 0;
            }
        }
        codegen_set_error(err, err_cap, "Toolchain zip missing bin/cmake.");
        return 0;
    }
    char version[64];
    std::string folder =
        toolchain_install_folder_name(read_pack_version(pack, version, sizeof version) ? version : "");
    char dest[kCapToolPath];
    if (!join_path(dest, sizeof dest, base.c_str(), folder.c_str())) {
        codegen_set_error(err, err_cap, "Install path too long.");
        return 0;
    }
    report_progress(progress, user, 0.70f, "Installing into shared toolchain cache…");
    if (!clear_install_place(dest)) {
        codegen_set_error(err, err_cap, "Install folder is in use by something else: %s", dest);
        return 0;
    }
    if (!move_tree(pack, dest)) {
        codegen_set_error(err, err_cap, "Could not move the toolchain into %s.", dest);
        return 0;
    }
    if (std::strcmp(pack, staging) != 0) remove_tree(staging);

    char root[kCapToolPath];
    if (!unwrap_toolchain_pack_root(dest, root)) {
        codegen_set_error(err, err_cap, "Installed toolchain missing bin/cmake.");
        return 0;
    }

    char latest[kCapToolPath];
    if (join_path(latest, sizeof latest, base.c_str(), "latest")) {
        if (!pack_root_has_cmake_direct(latest) || !same_real_path(latest, root)) {
            remove_tree(latest);  // "latest" is the installer's own pointer
            if (!junction_dir(latest, root)) {
                mkdir_p(latest);
                copy_tree(root, latest);
            }
        }
    }

    report_progress(progress, user, 0.85f, "Activating toolchain…");
    char bin[kCapToolPath];
    if (g_project_root[0] && join_path(bin, sizeof bin, root, "bin")) {
        char tc[kCapToolPath];
        if (join_path(tc, sizeof tc, g_project_root, "toolchain")) {
            // A link is the installer's own pointer and follows the new pack;
            // a real folder holding a pack is the user's and stays.
            if (path_is_symlink(tc)) ::unlink(tc);
            if (!location_holds_pack(tc)) junction_dir(tc, root);
        }
        write_project_toolchain_stamp(bin);
    }
    if (!activate_installed_pack_root(root) && !activate_installed_pack_root(latest)) {
        codegen_set_error(
            err, err_cap,
            "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).");
        return 0;
    }
    report_progress(progress, user, 0.92f, "Removing older toolchain installs…");
    prune_base(base.c_str(), root);
    return 1;
}

int host_download_and_install_toolchain(CodegenProgressFn progress, void* user, char* err, size_t err_cap) {
    const ToolchainReleaseEndpoint& ep = toolchain_release_endpoint();
    std::string dir;
    if (!make_temp_folder("karvo-tc-", &dir)) {
        codegen_set_error(err, err_cap, "Could not create a temporary download folder.");
        return 0;
    }
    char archive[kCapToolPath];
    int result = 0;
    if (!join_path(archive, sizeof archive, dir.c_str(), ep.asset.c_str())) {
        codegen_set_error(err, err_cap, "Bad download destination.");
    } else {
        report_progress(progress, user, 0.10f, "Downloading portable cmake/clang…");
        ::unlink(archive);
        std::string url = ep.web_base + "/" + ep.repo + "/releases/latest/download/" + ep.asset;
        int code = 1;
        const bool address = toolchain_download_available();
        const bool have_curl = address && find_on_path("curl", nullptr);
        const bool started = have_curl && run_argv_quiet({"curl", "-fsSL", "--proto", "=http,https", "--retry",
                                                          "3", "--retry-delay", "2", "-o", archive, url},
                                                         &code);
        std::string digest;
        if (!address) {
            std::string why = system_toolchain_missing_note();
            if (why.empty()) why = "Install cmake, gcc, g++ and ninja-build with apt-get.";
            codegen_set_error(err, err_cap,
                              "Toolchain download is not possible: this build has no release address for the "
                              "portable toolchain. %s Or pick a toolchain zip.",
                              why.c_str());
        } else if (!have_curl || !started) {
            codegen_set_error(err, err_cap, "Toolchain download failed: curl is not installed or cannot start.");
        } else if (code != 0) {
            codegen_set_error(err, err_cap, "Toolchain download failed (curl exit %d: %s) from %s.", code,
                              curl_exit_meaning(code), url.c_str());
        } else if (!file_exists(archive)) {
            codegen_set_error(err, err_cap, "Toolchain download finished but the archive is missing.");
        } else if (ep.sha256.empty()) {
            ::unlink(archive);
            codegen_set_error(err, err_cap,
                              "Toolchain download refused: this build pins no SHA-256 digest for it.");
        } else if (!sha256_file(archive, &digest) || ::strcasecmp(digest.c_str(), ep.sha256.c_str()) != 0) {
            ::unlink(archive);
            codegen_set_error(err, err_cap,
                              "Toolchain download refused: SHA-256 %s does not match the pinned %s.",
                              digest.c_str(), ep.sha256.c_str());
        } else {
            result = host_install_toolchain_from_zip(archive, progress, user, err, err_cap);
        }
    }
    remove_tree(dir.c_str());
    return result;
}

int host_ensure_toolchain_with_progress(int mode, const char* archive, char* err, size_t err_cap,
                                        CodegenProgressFn progress, void* user) {
    if (err && err_cap) err[0] = '\0';
    if (!g_project_root[0]) {
        codegen_set_error(err, err_cap, "Project root is not available.");
        return 0;
    }
    migrate_legacy_karvo_toolchain();
    refresh_active_toolchain();
    const bool have_archive = archive && *archive;
    // The system's tools need no install; an archive or an update the user
    // asked for is still installed.
    if (mode != 2 && !have_archive && find_system_toolchain(nullptr)) {
        report_progress(progress, user, 1.0f, "Using the system's cmake and compilers.");
        return 1;
    }
    if (mode == 2) {
        report_progress(progress, user, 0.03f, "Preparing toolchain update…");
        reset_toolchain_pointers();
        if (have_archive) {
            report_progress(progress, user, 0.05f, "Installing toolchain from zip…");
            if (!host_install_toolchain_from_zip(archive, progress, user, err, err_cap)) return 0;
        } else {
            report_progress(progress, user, 0.05f, "Downloading toolchain update…");
            if (!host_download_and_install_toolchain(progress, user, err, err_cap)) return 0;
        }
        if (host_portable_cmake_ready()) return 1;
        codegen_set_error(err, err_cap, "Toolchain update installed but cmake will not run%s.", min_note());
        return 0;
    }
    if (host_portable_cmake_ready()) return 1;
    report_progress(progress, user, 0.02f, "Checking for an existing portable toolchain…");
    if (harvest_store_python_toolchain(1)) refresh_active_toolchain();
    if (host_portable_cmake_ready()) return 1;
    report_progress(progress, user, 0.03f, "Repairing broken toolchain cache if needed…");
    reset_toolchain_pointers();
    if (host_portable_cmake_ready()) return 1;
    if (have_archive) {
        report_progress(progress, user, 0.05f, "Installing toolchain from zip…");
        if (!host_install_toolchain_from_zip(archive, progress, user, err, err_cap)) return 0;
        if (host_portable_cmake_ready()) return 1;
        codegen_set_error(
            err, err_cap,
            "Toolchain zip installed but cmake will not run%s. Set DRAVIK_TOOLCHAIN_DIR to a pack whose "
            "bin/cmake passes --version.",
            min_note());
        return 0;
    }
    if (mode != 1) {
        codegen_set_error(
            err, err_cap,
            "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
            "DRAVIK_TOOLCHAIN_DIR.");
        return 0;
    }
    report_progress(progress, user, 0.05f, "Downloading latest portable cmake/clang…");
    if (!host_download_and_install_toolchain(progress, user, err, err_cap)) return 0;
    if (host_portable_cmake_ready()) return 1;
    codegen_set_error(err, err_cap,
                      "Downloaded toolchain is present but cmake will not run%s. Check "
                      "~/.local/share/dravik/toolchains/cmake-clang-v1/<tag>/bin/cmake --version, or set "
                      "DRAVIK_TOOLCHAIN_DIR.",
                      min_note());
    return 0;
}

namespace {

// The tag in a release answer: "tag_name" in JSON, or a /releases/tag/ address.
bool parse_release_tag(const std::string& text, char* out, size_t cap) {
    // The tag runs from `b` to the first of `stops` (or the end), cut to fit.
    auto take = [&](size_t b, const char* stops) {
        size_t e = text.find_first_of(stops, b);
        std::string v = text.substr(b, (e == std::string::npos ? text.size() : e) - b);
        if (v.size() > cap - 1) v.resize(cap - 1);
        return !v.empty() && copy_text(out, cap, v.c_str());
    };
    size_t k = text.find("\"tag_name\"");
    if (k != std::string::npos) {
        size_t q = text.find('"', k + 10);
        return q != std::string::npos && take(q + 1, "\"");
    }
    k = text.find("/releases/tag/");
    return k != std::string::npos && take(k + 14, "\"\n\r #'?");
}

}  // namespace

int host_remote_toolchain_version(char* out, size_t cap) {
    if (!out || cap < 2) return 0;
    out[0] = '\0';
    const ToolchainReleaseEndpoint& ep = toolchain_release_endpoint();
    if (ep.repo.empty()) return 0;
    std::string templ = temp_folder_base() + "/karvo-tc-latest-" + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return 0;
    ::close(fd);
    std::string text;
    int code = 1;
    bool ok = !ep.api_base.empty() &&
              run_argv_quiet({"curl", "-fsSL", "--proto", "=http,https", "--connect-timeout", "5",
                              "--max-time", "15", "-A", "karvo-codegen", "-H", "Accept: application/json",
                              "-o", name.data(), ep.api_base + "/repos/" + ep.repo + "/releases/latest"},
                             &code) &&
              code == 0 && file_exists(name.data());
    if (ok) {
        FILE* f = platform::open_regular_stream(name.data(), platform::k_read_file_default_limit, nullptr);
        if (f) {
            text.resize(8191);
            text.resize(std::fread(text.data(), 1, text.size(), f));
            std::fclose(f);
        } else {
            ok = false;
        }
    }
    ::unlink(name.data());
    if (!ok) {
        code = 1;
        if (ep.web_base.empty() ||
            !run_argv_capture({"curl", "-fsSIL", "--proto", "=http,https", "--connect-timeout", "5",
                               "--max-time", "15", "-A", "karvo-codegen", "-o", "/dev/null", "-w",
                               "%{url_effective}", ep.web_base + "/" + ep.repo + "/releases/latest"},
                              &text, &code) ||
            code != 0)
            return 0;
        if (text.size() > 8191) text.resize(8191);
    }
    return parse_release_tag(text, out, cap) ? 1 : 0;
}

void host_local_toolchain_version(char* out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = '\0';
    if (!refresh_active_toolchain()) return;
    char root[kCapToolPath], ver[64];
    if (dirname_copy(root, sizeof root, g_toolchain_bin) && read_pack_version(root, ver, sizeof ver)) {
        std::string v = ver;
        if (v.size() > cap - 1) v.resize(cap - 1);
        copy_text(out, cap, v.c_str());
    }
}

int host_toolchain_update_available(char* local, size_t local_cap, char* remote, size_t remote_cap) {
    if (local && local_cap) local[0] = '\0';
    if (remote && remote_cap) remote[0] = '\0';
    const char* skip = codegen_getenv("DRAVIK_TOOLCHAIN_SKIP_UPDATE");
    if (skip && *skip && skip[0] != '0') return 0;
    if (!g_project_root[0]) return 0;
    migrate_legacy_karvo_toolchain();
    char lv[64], rv[64];
    host_local_toolchain_version(lv, sizeof lv);
    int ok = host_remote_toolchain_version(rv, sizeof rv);
    if (local && local_cap) copy_text(local, local_cap, std::string(lv).substr(0, local_cap - 1).c_str());
    if (remote && remote_cap && ok)
        copy_text(remote, remote_cap, std::string(rv).substr(0, remote_cap - 1).c_str());
    return (lv[0] && ok && rv[0] && version_cmp(lv, rv) == -1) ? 1 : 0;
}

}  // namespace codegen
