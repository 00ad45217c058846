// The forwarding rule at start-up: a disc whose title folder holds a
// finished native build runs that program instead of the interpreter, with
// the same arguments; a stale or failed build falls back with one line.
#include "host/native_forward.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/disc_choice.h"
#include "host/launcher_handover.h"
#include "host/title_user_data.h"
#include "launcher/codegen_title_root.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

bool env_off(const char* name) {
    const char* v = std::getenv(name);
    return v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0 || std::strcmp(v, "no") == 0);
}

}  // namespace

std::string native_forward_disc(int argc, char** argv) {
    CommandLine cli;
    parse_command_line(argc, argv, cli);
    if (cli.game_path) return {};  // a title configuration of the user's own
    std::error_code ec;
    if (cli.disc_path) {
        const fs::path d = normalize_disc_path_for_launch(*cli.disc_path);
        return fs::is_regular_file(d, ec) ? d.string() : std::string();
    }
    return launcher_fallback_disc(argc > 0 ? argv[0] : "").string();
}

void native_forward_if_built(int argc, char** argv) {
    if (std::getenv("KARVO_FORWARDED") || env_off("KARVO_NATIVE")) return;
    const std::string disc = native_forward_disc(argc, argv);
    if (disc.empty()) return;
    const std::string root = codegen::existing_title_root(disc.c_str());
    if (root.empty()) return;
    const std::string self = platform::executable_path().string();
    const codegen::ForwardDecision d = codegen::native_forward_decision(root, self);
    if (!d.forward) {
        if (!d.note.empty()) std::fprintf(stderr, "karvo: %s: %s.\n", disc.c_str(), d.note.c_str());
        return;
    }
    title_user_data::adopt_before_forward(disc, fs::path(self).parent_path());
    std::fprintf(stderr, "karvo: running the native build %s\n", d.program.c_str());
    std::fflush(nullptr);
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back();
    args[0] = d.program;
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) env_store.emplace_back(*e);
    env_store.emplace_back("KARVO_FORWARDED=1");
    std::vector<char*> ev;
    for (std::string& e : env_store) ev.push_back(e.data());
    ev.push_back(nullptr);
    ::execve(d.program.c_str(), av.data(), ev.data());
    std::fprintf(stderr, "karvo: %s: the native build %s cannot be started (%s); running the interpreter.\n",
                 disc.c_str(), d.program.c_str(), std::strerror(errno));
}
