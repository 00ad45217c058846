// Program entry: --help answers at once; everything else is start-up's
// phases (host/startup.cpp), which return the exit code.
#include <cstdio>
#include <cstring>

#include "host/command_line.h"
#include "host/startup.h"

namespace {

// Adjacent literals join into one string that is printed as it stands, so each line carries its
// own newline and a percent sign would need no escaping. Descriptions start after 25 characters;
// an option too long for that puts its description on the next line. The defaults, ranges and keys
// named here are plain text, so a change to them elsewhere has to be repeated by hand.
const char kUsage[] =
    "usage: karvo [options] [BIOS]\n"
    "\n"
    "Runs the game from a disc image on the built-in open BIOS or a given BIOS image.\n"
    "On a display the launcher opens first, unless --no-launcher, --headless,\n"
    "--headless-opengl, --hidden-window, PSX_HEADLESS, PSX_NO_LAUNCHER or the\n"
    "launcher's \"Skip launcher on boot\" says not to; without one the game starts\n"
    "at once.\n"
    "Without --disc it plays the disc played last (disc.cfg), else the demo disc.\n"
    "\n"
    "options:\n"
    "  --bios PATH            BIOS image (512 KiB); the built-in BIOS when absent\n"
    "  --game PATH            game.toml of the title\n"
    "  --disc PATH            disc image (.cue, .chd, .bin, .img, .iso, .car)\n"
    "  --memcard-dir DIR      folder of card1.mcd, card2.mcd, options and savestates\n"
    "  --renderer NAME        software, opengl or vulkan\n"
    "  --window-title TEXT    window title\n"
    "  --launcher             show the launcher, whatever would skip it\n"
    "  --no-launcher          skip the launcher and start the game at once\n"
    "  --headless             run without a window\n"
    "  --headless-opengl      run OpenGL in a hidden window\n"
    "  --hidden-window        create the window hidden\n"
    "  --debug-port N         serve debug requests on 127.0.0.1:N (1 to 65535)\n"
    "  --netplay, --net-slot N, --net-input-player N, --net-bind ADDR, --net-peer ADDR,\n"
    "  --net-delay N, --net-session-id ID\n"
    "                         netplay options\n"
    "  --netplay-query X      show the launcher (the value is ignored)\n"
    "  --audit-mod-plugins [DIR...]\n"
    "                         print the mod plugin audit and exit\n"
    "  --setup-selfcheck      print a JSON readiness report and exit\n"
    "  -h, --help             print this text and exit\n"
    "\n"
    "Paths with spaces may be split over several words; the longest run that names\n"
    "an existing file is used. The first bare word is the BIOS.\n"
    "\n"
    "keys (the launcher's Controls page, or keybinds.ini and config.ini in the\n"
    "title's titles/<title>/user/ folder, beside the program without a title,\n"
    "change them):\n"
    "  arrows                 D-pad (the left stick in analog mode)\n"
    "  X Cross  S Circle  Z Square  A Triangle\n"
    "  Q L1  W R1  E L2  R R2  T L3  Y R3  Return Start  Right Shift Select\n"
    "  F7 save-state menu     F8 rewind\n"
    "  Tab fast forward (held)   F9 fast forward on/off\n"
    "  F6 scanlines   F frame-rate readout   Alt+Return or Ctrl+F full screen\n"
    "  keypad + and - volume\n";

}  // namespace

// The audit test sits in the loop condition, so when it holds, the body never runs and control
// goes straight to karvo_main. The arguments do not change between passes, so neither should its
// answer.
int main(int argc, char** argv) {
    // The plug-in audit wins over every other word, --help included.
    for (int i = 1; i < argc && !find_audit_option(argc, argv); ++i) {
        // Matches whole words, case included, at any position, without knowing which words are
        // option values: "--disc a.cue -h" prints the help at the third word, and so does
        // "--window-title -h".
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Reached with the arguments untouched, also when there are none, since the loop then makes no
    // pass.
    return karvo_main(argc, argv);
}
