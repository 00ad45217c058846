// Program entry: parses the command line and starts the runtime. For now only
// the usage text is served; machine bring-up comes with the host start-up.
#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "usage: karvo [options] [BIOS]\n"
    "\n"
    "Runs the game from a disc image on the built-in open BIOS or a given BIOS image.\n"
    "\n"
    "options:\n"
    "  --bios PATH            BIOS image (512 KiB); the built-in BIOS when absent\n"
    "  --game PATH            game.toml of the title\n"
    "  --disc PATH            disc image (.cue, .chd, .bin, .img, .iso, .car)\n"
    "  --memcard-dir DIR      folder of card1.mcd and card2.mcd\n"
    "  --renderer NAME        software, opengl or vulkan\n"
    "  --window-title TEXT    window title\n"
    "  --launcher             show the launcher\n"
    "  --no-launcher          start the game at once\n"
    "  --headless             run without a window\n"
    "  --headless-opengl      run OpenGL in a hidden window\n"
    "  --hidden-window        create the window hidden\n"
    "  --debug-port N         accepted and ignored\n"
    "  --netplay, --net-slot N, --net-input-player N, --net-bind ADDR, --net-peer ADDR,\n"
    "  --net-delay N, --net-session-id ID, --netplay-query\n"
    "                         netplay options\n"
    "  --audit-mod-plugins    print the mod plugin audit and exit\n"
    "  --setup-selfcheck      print a JSON readiness report and exit\n"
    "  -h, --help             print this text and exit\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    std::fputs(kUsage, stderr);
    std::fputs("karvo: nothing to run yet: machine start-up is not built\n", stderr);
    return 2;
}
