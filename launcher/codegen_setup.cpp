// The setup self-check: "--setup-selfcheck" prints a JSON readiness report
// (project root, generated sources, BIOS backends, overlay cache, toolchain)
// and ends the process with 0 (sources present), 2 (sources missing) or 1 (no
// record or no project root). It runs before anything else in the process;
// no repair, migration or download happens here.
#include "launcher/codegen_setup.h"
#include "platform/fs.h"

#include "host/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace codegen {

namespace {

// The last "overlay_cache = ..." line of game.toml decides (any table).
bool overlay_cache_configured() {
    char path[kCapProjectFile];
    if (!join_path(path, sizeof path, g_project_root, "game.toml")) return false;
    FILE* f = platform::open_regular_stream(path, uint64_t(16) << 20, nullptr);
    if (!f) return false;
    bool value = false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, "overlay_cache", 13) != 0) continue;
        p += 13;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') continue;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        value = std::strncmp(p, "true", 4) == 0;
    }
    std::fclose(f);
    return value;
}

const char* jbool(bool v) {
    return v ? "true" : "false";
}

}  // namespace

int host_selfcheck_report(const CodegenConfig* cfg, std::string* out) {
    out->clear();
    if (!cfg_usable(cfg)) {
        *out = "{\"error\": \"no codegen host config linked\"}\n";
        return 1;
    }
    g_cfg = cfg;
    if (!g_project_root[0]) discover_project_root();
    if (!g_project_root[0]) {
        *out = "{\"error\": \"project root not found\"}\n";
        return 1;
    }
    const char* sentinel = cfg_sources_sentinel(cfg);
    const bool dispatch_present = sources_sentinel_present();
    const bool backends_present = !bios_backends_missing();
    const bool sources_missing = !dispatch_present || !backends_present;

    std::string& o = *out;
    o += "{\n  \"display_name\": " + json_quote(cfg_display_name(cfg));
    o += ",\n  \"project_root\": " + json_quote(g_project_root);
    o += ",\n  \"expected_bios_stem\": \"SCPH1001\"";
    o += ",\n  \"expected_bios_id\": \"SCPH-1001\"";
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", 0x37157331u);
    o += ",\n  \"expected_bios_crc32\": " + json_quote(crc);
    o += ",\n  \"game_dispatch\": " + json_quote(sentinel);
    o += std::string(",\n  \"game_dispatch_present\": ") + jbool(dispatch_present);
    o += std::string(",\n  \"bios_backends_present\": ") + jbool(backends_present);
    o += std::string(",\n  \"sources_missing\": ") + jbool(sources_missing);
    o += std::string(",\n  \"overlay_cache_configured\": ") + jbool(overlay_cache_configured());

    g_tc_repair_note[0] = '\0';
    refresh_active_toolchain();
    const bool ready = host_portable_cmake_ready() != 0;
    o += std::string(",\n  \"toolchain_ready\": ") + jbool(ready);
    o += ",\n  \"toolchain_note\": " + json_quote(g_tc_repair_note);
    o += "\n}\n";
    return sources_missing ? 2 : 0;
}

void host_selfcheck_or_return(const CodegenConfig* cfg, int argc, char** argv) {
    if (!find_setup_selfcheck_option(argc, argv)) return;
    std::string report;
    const int code = host_selfcheck_report(cfg, &report);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace codegen
