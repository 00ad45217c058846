// The overlay worker: prepares native overlays on a thread of its own while
// start-up goes on: the capture store and its history, the overlay loader
// with its cache and native block list, the compile command and the
// autocompile worker, autocapture and the code provider. Started and joined
// by start-up (host/startup.cpp); nothing else reads what it sets up before
// the join.
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct OverlayWorkerInputs {
    std::vector<std::string> argv;                   // the process's arguments
    std::filesystem::path project_root;              // GameConfig project root
    std::string game_id;                             // [game] id
    bool history = false;                            // overlay_capture_history
    std::string persist_dir;                         // overlay_capture_persist_dir
    uint32_t config_hash = 0;                        // overlay_codegen_config_hash
    std::vector<uint32_t> native_block;              // overlay_native_block
    std::string backend;                             // overlay_backend, empty: none
    std::optional<std::filesystem::path> game_file;  // the game.toml this run uses
    bool has_cmd = false, has_cmd_tcc = false;       // set and not empty
    std::string cmd, cmd_tcc;                        // overlay_autocompile_cmd(_tcc)
};

// The worker itself; ends normally or with an exception.
void overlay_worker_run(const OverlayWorkerInputs& in);
// The thread's function: runs the worker and stores any exception that
// leaves it in `error`; nothing escapes.
void overlay_worker_thread_main(const OverlayWorkerInputs& in, std::exception_ptr& error);

// The capture store path from PSX_OVERLAY_CAPTURES / PSX_OVERLAY_CAPTURE_ROOT
// or the environment files; its folder is created.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path& project_root,
                                                   const std::filesystem::path& exe_dir,
                                                   const std::string& game_id);

// The toolchain folder's contents as the worker sees them.
struct OverlayToolchain {
    std::filesystem::path dir;            // E/overlay_toolchain
    bool interpreter = false;             // dir/python/python3 exists
    std::optional<std::string> compiler;  // first line of compiler.txt, when it exists
};
OverlayToolchain overlay_toolchain_probe(const std::filesystem::path& exe_dir);

// The compile command for "gcc" or "tcc", every path single-quoted for /bin/sh.
std::string overlay_build_compile_command(const std::string& compiler, const OverlayToolchain& k,
                                          const std::filesystem::path& exe_dir, const std::string& store_path,
                                          const std::optional<std::filesystem::path>& game_file, bool cps);
// 'text' for /bin/sh: a single quote inside becomes '\''.
std::string overlay_shell_quote(const std::string& text);
