// Option table and value joining of start-up's command line. No option ends
// the run: a word the table does not know, a value an option does not take
// and an option left without its value each get one line naming them, and
// the option then changes nothing (numbers still read as atoi does).
#include "host/command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

// Turns argv into fields of a CommandLine and a list of messages, in one left-to-right pass. The
// parser first checks that an option which needs a value has a usable word after it, so the
// branches below can read that word without testing argc again. Path options go through a joiner
// that rebuilds paths split at spaces, consumes the words it used by moving the caller's index,
// and keeps the text in a vector shared by the whole parse. The two self-check modes are found by
// separate scans of argv, and the pass steps over their option words in silence.
bool g_headless = false;
bool g_hidden_window = false;
bool g_headless_opengl = false;

namespace {

bool starts_with_two_hyphens(const char* w) {
    return w[0] == '-' && w[1] == '-';
}

// The error_code overload keeps a failed lookup from throwing. Directories count as well as files;
// an entry whose type cannot be determined does not.
bool names_existing_entry(const std::string& candidate) {
    std::error_code ec;
    const auto type = std::filesystem::status(candidate, ec).type();
    return type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found &&
           type != std::filesystem::file_type::unknown;
}

// The whole word must be a decimal port; 0 for anything else.
int debug_port_value(const char* text) {
    int port = 0;
    for (const char* p = text; *p; ++p) {
        // Testing port before the multiplication bounds it to 65535 * 10 + 9, so a long run of
        // digits cannot overflow int. "655360" stops here at its last digit, while "70000" gets
        // through the loop and is refused by the range test below. An empty word leaves port at 0.
        if (*p < '0' || *p > '9' || port > 65535) return 0;
        port = port * 10 + (*p - '0');
    }
    return port >= 1 && port <= 65535 ? port : 0;
}

// Taking the array by reference makes sizeof the full 64 bytes. Text beyond 63 characters is cut,
// and the last byte is set by hand because strncpy writes no terminator when the source fills the
// count.
void copy_field(char (&dst)[64], const char* src) {
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

}  // namespace

// Tries ever longer joins of the following words and keeps the longest that exists on disk. For
// "--disc My Game.cue --headless" it tests "My", then "My Game.cue"; if the second exists, i ends
// on "Game.cue". The caller must have made sure that argv[i + 1] exists. The result refers into
// storage, so it lasts only until that vector reallocates.
const std::string& read_joined_value(int argc, char** argv, int& i, std::vector<std::string>& storage) {
    std::string candidate;
    std::string best;
    int best_end = -1;
    for (int j = i + 1; j < argc; ++j) {
        if (!candidate.empty()) candidate += ' ';
        candidate += argv[j];
        if (names_existing_entry(candidate)) {
            best = candidate;
            best_end = j;
        }
        // A word with two hyphens ends the join, so the next option is not swallowed. A single
        // hyphen does not end it, since paths may hold " - ".
        if (j + 1 >= argc || starts_with_two_hyphens(argv[j + 1])) break;
    }
    // With no existing match only the first word is taken, so a wrong path is still passed on; the
    // remaining words go back to the parser as ordinary words.
    if (best_end < 0) {
        best = argv[i + 1];
        best_end = i + 1;
    }
    i = best_end;
    storage.push_back(std::move(best));
    return storage.back();
}

namespace {

// The words of the option table: an option's value is never one of these.
bool is_option_word(const char* w) {
    static const char* const kOptions[] = {"--bios",
                                           "--game",
                                           "--disc",
                                           "--debug-port",
                                           "--memcard-dir",
                                           "--renderer",
                                           "--window-title",
                                           "--netplay-query",
                                           "--launcher",
                                           "--no-launcher",
                                           "--headless-opengl",
                                           "--headless",
                                           "--hidden-window",
                                           "--netplay",
                                           "--net-slot",
                                           "--net-input-player",
                                           "--net-bind",
                                           "--net-peer",
                                           "--net-delay",
                                           "--net-session-id",
                                           "--audit-mod-plugins",
                                           "--setup-selfcheck",
                                           "--help",
                                           "-h"};
    for (const char* o : kOptions)
        if (std::strcmp(w, o) == 0) return true;
    return false;
}

// The word after argv[i] can be its value: there is one, it is no option of
// the table, and when it begins with two hyphens it names an existing entry
// (so a path that begins with hyphens stays reachable; "./--x" always is).
bool value_follows(int argc, char** argv, int i) {
    if (i + 1 >= argc) return false;
    const char* next = argv[i + 1];
    // Tested before the disk lookup, so a file that happens to be named like an option still
    // cannot be taken as a value. Words with one hyphen, such as "-1", pass unless they are in the
    // table.
    if (is_option_word(next)) return false;
    return !starts_with_two_hyphens(next) || names_existing_entry(next);
}

std::string missing_value_line(int argc, char** argv, int i) {
    // With no next word argv[i + 1] is the terminating null pointer, which must not be appended to
    // a string.
    if (i + 1 >= argc) return std::string("karvo: ") + argv[i] + " needs a value; ignored\n";
    return std::string("karvo: ") + argv[i] + " needs a value, not the option " + argv[i + 1] + "; ignored\n";
}

bool whole_decimal(const char* text, bool sign) {
    const char* p = text;
    if (sign && *p == '-') ++p;
    // Rejects an empty word and a lone "-".
    if (!*p) return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// A netplay number as atoi or strtoul reads it; a word that is not a whole
// number is named (it still reads as the table says, 0 for a non-number).
void note_number(const char* option, const char* text, bool sign, std::vector<std::string>& messages) {
    if (whole_decimal(text, sign)) return;
    // Must use the same conversions as the parser's branches, or the message would report another
    // number than the one stored. "12abc" reads as 12; unsigned "-1" reads as 4294967295.
    const std::string read =
        sign ? std::to_string(std::atoi(text)) : std::to_string(uint32_t(std::strtoul(text, nullptr, 10)));
    messages.push_back(std::string("karvo: ") + option + " " + text +
                       " not understood (a whole number); read as " + read + "\n");
}

// Each option whose branch in the parser reads a following word has to be listed here, because
// this is what triggers the check that the word exists.
bool takes_value(const char* w) {
    static const char* const kValued[] = {
        "--bios",     "--game",         "--disc",          "--debug-port",    "--memcard-dir",
        "--renderer", "--window-title", "--netplay-query", "--net-slot",      "--net-input-player",
        "--net-bind", "--net-peer",     "--net-delay",     "--net-session-id"};
    for (const char* o : kValued)
        if (std::strcmp(w, o) == 0) return true;
    return false;
}

}  // namespace

void parse_command_line(int argc, char** argv, CommandLine& out) {
    // Each joined value uses up at least two words, so starting from an empty vector this capacity
    // is never exceeded and earlier references stay valid.
    out.joined.reserve(size_t(argc > 0 ? argc : 0));
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        auto is = [&](const char* name) { return std::strcmp(w, name) == 0; };
        if (takes_value(w) && !value_follows(argc, argv, i)) {
            out.messages.push_back(missing_value_line(argc, argv, i));
            // Only the option itself is dropped: in "--game --headless" the second word is still
            // parsed and takes effect.
            continue;
        }
        if (is("--bios")) {
            out.bios_path = read_joined_value(argc, argv, i, out.joined);
            out.bios_chosen = true;
        } else if (is("--game")) {
            out.game_path = read_joined_value(argc, argv, i, out.joined);
        } else if (is("--disc")) {
            out.disc_path = read_joined_value(argc, argv, i, out.joined);
        } else if (is("--debug-port")) {
            const char* v = argv[++i];
            // Zero is stored too, so a later bad port replaces an earlier good one.
            out.debug_port = debug_port_value(v);
            if (out.debug_port == 0)
                out.messages.push_back(std::string("karvo: --debug-port ") + v +
                                       " not understood (a port from 1 to 65535); no debug server\n");
        } else if (is("--memcard-dir")) {
            out.memcard_dir = read_joined_value(argc, argv, i, out.joined);
        } else if (is("--renderer")) {
            // The word is consumed even when unknown; left in place, it could be taken as the BIOS
            // path. The renderer chosen before then stays.
            const char* v = argv[++i];
            if (std::strcmp(v, "software") == 0)
                out.renderer = 0;
            else if (std::strcmp(v, "opengl") == 0)
                out.renderer = 1;
            else if (std::strcmp(v, "vulkan") == 0)
                out.renderer = 2;
            else
                out.messages.push_back(std::string("karvo: --renderer ") + v +
                                       " not understood (software, opengl, vulkan); ignored\n");
        } else if (is("--window-title")) {
            out.window_title = argv[++i];
        } else if (is("--netplay-query")) {
            // Steps over the query word without storing it.
            ++i;
            out.launcher_forced = true;
        } else if (is("--launcher")) {
            out.launcher_forced = true;
        } else if (is("--no-launcher")) {
            out.launcher_suppressed = true;
        } else if (is("--headless-opengl")) {
            out.headless = out.headless_opengl = true;
            out.launcher_suppressed = true;
        } else if (is("--headless")) {
            out.headless = true;
            out.launcher_suppressed = true;
        } else if (is("--hidden-window")) {
            out.hidden_window = true;
            out.launcher_suppressed = true;
        } else if (is("--netplay")) {
            out.netplay.enabled = true;
        } else if (is("--net-slot")) {
            // Has to run before the ++i below, while argv[i + 1] is still the value.
            note_number(w, argv[i + 1], true, out.messages);
            out.netplay.slot = std::atoi(argv[++i]);
            out.netplay.enabled = true;
        } else if (is("--net-input-player")) {
            note_number(w, argv[i + 1], true, out.messages);
            out.netplay.input_player = std::atoi(argv[++i]);
            out.netplay.enabled = true;
        } else if (is("--net-bind")) {
            copy_field(out.netplay.bind, argv[++i]);
            out.netplay.enabled = true;
        } else if (is("--net-peer")) {
            copy_field(out.netplay.peer, argv[++i]);
            out.netplay.enabled = true;
        } else if (is("--net-delay")) {
            note_number(w, argv[i + 1], true, out.messages);
            out.netplay.delay = std::atoi(argv[++i]);
            out.netplay.enabled = true;
        } else if (is("--net-session-id")) {
            note_number(w, argv[i + 1], false, out.messages);
            out.netplay.session_id = uint32_t(std::strtoul(argv[++i], nullptr, 10));
            out.netplay.enabled = true;
        } else if (w[0] != '-') {
            // The first bare word is the BIOS unless one is already chosen. A later --bios still
            // replaces it, as that branch assigns unconditionally.
            if (!out.bios_chosen) {
                out.bios_path = w;
                out.bios_chosen = true;
            } else {
                out.messages.push_back(
                    std::string("karvo: ignoring unexpected positional argument after BIOS selection: ") + w +
                    "\n");
            }
        } else if (!is("--setup-selfcheck") && !is("--audit-mod-plugins")) {
            out.messages.push_back(std::string("karvo: ") + w +
                                   " not understood (karvo --help lists the options); ignored\n");
        }
    }
}

int find_audit_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) return i;
    // Index 0 is the program name, so it can stand for "not found".
    return 0;
}

int find_setup_selfcheck_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--setup-selfcheck") == 0) return i;
    return 0;
}

// Collects the words after the option up to the next one with two hyphens; the result is empty
// when none follow.
std::vector<std::string> audit_roots(int argc, char** argv, int audit_index) {
    std::vector<std::string> roots;
    for (int i = audit_index + 1; i < argc && !starts_with_two_hyphens(argv[i]); ++i)
        roots.emplace_back(argv[i]);
    return roots;
}

std::string trim_copy(const std::string& text) {
    // The range [b, e) shrinks from both ends; text of spaces alone meets at b == e and gives an
    // empty string.
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

std::string uppercase_ascii(std::string text) {
    // The cast matters because toupper is undefined for negative values, which a signed char holds
    // for bytes above 127.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
