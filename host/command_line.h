// Start-up's command line: the option table, the value-joining reader for
// paths a launcher split at spaces, the bare-argument rule and the word list
// of the plug-in audit. Start-up parses once; the results stay in one record.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern bool g_headless_opengl;  // headless with a hidden OpenGL context

// The netplay launch request as far as the command line fills it.
struct NetplayRequest {
    bool enabled = false;
    int32_t slot = 0;
    int32_t input_player = 0;
    int32_t delay = 0;
    uint32_t session_id = 0;
    char bind[64] = {};
    char peer[64] = {};
};

struct CommandLine {
    std::vector<std::string> joined;  // every joined value, alive for the run
    NetplayRequest netplay;
    std::string bios_path = "bios/OpenBIOS.BIN";
    bool bios_chosen = false;
    std::optional<std::string> game_path;
    std::optional<std::string> disc_path;
    std::optional<std::string> memcard_dir;
    std::optional<std::string> window_title;
    int renderer = -1;  // 0 software, 1 OpenGL, 2 Vulkan, -1 none
    bool launcher_forced = false;
    bool launcher_suppressed = false;
    bool headless = false;
    bool headless_opengl = false;
    bool hidden_window = false;
    int debug_port = 0;  // --debug-port: 1..65535 starts the debug server, 0 = off
    std::vector<std::string> messages;  // lines for standard error, in order
};

// Reads the value of the option at argv[i] (i + 1 < argc) and moves i to the
// last word used: the longest run of words naming an existing entry, else
// the single next word. The text is kept in `storage`.
const std::string& read_joined_value(int argc, char** argv, int& i, std::vector<std::string>& storage);

// The option loop over argv[1..argc-1].
void parse_command_line(int argc, char** argv, CommandLine& out);

// Index of the first "--audit-mod-plugins", or 0 when absent.
int find_audit_option(int argc, char** argv);
// Index of the first argument that is exactly "--setup-selfcheck", or 0.
int find_setup_selfcheck_option(int argc, char** argv);
// Words after the audit option up to the first that begins with "--".
std::vector<std::string> audit_roots(int argc, char** argv, int audit_index);

std::string trim_copy(const std::string& text);
std::string uppercase_ascii(std::string text);
