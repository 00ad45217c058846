// Every text the program can put on the on-screen display is drawable with
// its font: the string literals of the sources that push notices, set the
// status line or give the reasons those notices quote, read as the compiler
// reads them (escapes included). Lines written to the console are left out:
// the display never shows them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_osd.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

struct Literal {
    int line;
    std::string text;  // the bytes the compiler makes of it
};

// A source text without its comments; string and character literals kept.
std::string without_comments(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t e = s.find("*/", i + 2);
            const size_t end = e == std::string::npos ? s.size() : e + 2;
            for (; i < end; ++i)
                if (s[i] == '\n') out += '\n';  // keeps the line numbers
        } else if (s[i] == '"' || s[i] == '\'') {
            const char q = s[i];
            out += s[i++];
            while (i < s.size() && s[i] != q) {
                if (s[i] == '\\' && i + 1 < s.size()) out += s[i++];
                out += s[i++];
            }
            if (i < s.size()) out += s[i++];
        } else {
            out += s[i++];
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The body of one literal (between its quotes) with its escapes applied.
std::string unescape(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 >= body.size()) {
            out += body[i];
            continue;
        }
        const char e = body[++i];
        if (e == 'x') {
            int v = 0;
            while (i + 1 < body.size() && hex_digit(body[i + 1]) >= 0) v = v * 16 + hex_digit(body[++i]);
            out += char(v);
        } else if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
                v = v * 8 + (body[++i] - '0');
            out += char(v);
        } else {
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
    }
    return out;
}

// The string literals of every statement that writes nothing to the console.
std::vector<Literal> shown_literals(const std::string& code) {
    static const char* const kConsole[] = {"printf(", "puts(", "fputs(", "perror(", "fwrite("};
    // A console call, not snprintf's text for a buffer.
    const auto writes_console = [](const std::string& stmt) {
        for (const char* c : kConsole)
            for (size_t at = stmt.find(c); at != std::string::npos; at = stmt.find(c, at + 1))
                if (at == 0 || stmt[at - 1] != 'n') return true;
        return false;
    };
    std::vector<Literal> out;
    int line = 1;
    size_t stmt_start = 0;
    std::vector<Literal> pending;
    auto flush = [&](size_t end) {
        const std::string stmt = code.substr(stmt_start, end - stmt_start);
        if (!writes_console(stmt)) out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
        stmt_start = end + 1;
    };
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\n') ++line;
        if (c == ';' || c == '{' || c == '}') {
            flush(i);
        } else if (c == '\'') {
            for (++i; i < code.size() && code[i] != '\''; ++i)
                if (code[i] == '\\') ++i;
        } else if (c == '"') {
            const int at = line;
            std::string body;
            for (++i; i < code.size() && code[i] != '"'; ++i) {
                if (code[i] == '\\' && i + 1 < code.size()) body += code[i++];
                body += code[i];
            }
            pending.push_back({at, unescape(body)});
        }
    }
    flush(code.size());
    return out;
}

// The sources whose texts can reach the display.
bool reaches_the_display(const std::string& code) {
    for (const char* call : {"host_osd_push(", "host_osd_set_status(", "host_osd_set_diagnostics(",
                             "notice(user,", "savestate_set_unavailable_reason("})
        if (code.find(call) != std::string::npos) return true;
    return false;
}

TEST(OsdStrings, every_text_the_program_can_show_has_glyphs) {
    const fs::path src = karvo_test::source_dir();
    int files = 0;
    for (const char* dir : {"host", "state", "mods", "runtime", "render", "debug"}) {
        for (const auto& e : fs::recursive_directory_iterator(src / dir)) {
            if (!e.is_regular_file() || e.path().extension() != ".cpp") continue;
            if (e.path().filename() == "host_osd.cpp") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            const std::string code = without_comments(ss.str());
            if (!reaches_the_display(code)) continue;
            ++files;
            for (const Literal& l : shown_literals(code))
                EXPECT_EQ(host_osd_text_drawable(l.text.c_str()), 1)
                    << fs::relative(e.path(), src).string() << ":" << l.line << ": \"" << l.text << "\"";
        }
    }
    EXPECT_GE(files, 5) << "the notice sources were not found under " << src;
}

// The reader itself: what it keeps and what it leaves out.
TEST(OsdStrings, the_reader_keeps_shown_texts_and_skips_console_lines) {
    const std::string code =
        "void f() {\n"
        "    host_osd_push(\"Rewind is off \\xE2\\x80\\x94 on\", 1800);  // \"not this\"\n"
        "    std::fprintf(stderr, \"reinserci\\xC3\\xB3n\\n\");\n"
        "    /* \"nor this\" */ std::snprintf(msg, sizeof msg, \"Slot %d\\n\", n);\n"
        "    const char c = '\"';\n"
        "}\n";
    const std::vector<Literal> got = shown_literals(without_comments(code));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "Rewind is off \xE2\x80\x94 on");
    EXPECT_EQ(got[0].line, 2);
    EXPECT_EQ(got[1].text, "Slot %d\n");
    EXPECT_EQ(got[1].line, 4);
}

}  // namespace
