// The kernel's device functions and its remaining rows through the built-in
// BIOS: the kdev guest program calls the console's, the CD-ROM's and the
// memory card's own functions on FCBs of its own, lists the rows of the
// three tables still left to the unknown-call filler, calls every row that
// answers 0, asks for character-set glyphs, sets the configuration the way
// games do without SetConf and ends with _ioabort. It runs interpreted in
// karvo and natively in its title variant (each with fresh cards); both
// must print the same lines, which are checked group by group.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "charset_glyphs.h"
#include "kernel_run.h"

namespace {

using namespace kernel_run;

const char kStop[] = "karvo bios: I/O abort (1), the program stops here";

class KernelDev : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
        if (!lines_.empty()) return;
        karvo_test::TempDir cards1, cards2, cfg;
        const GuestRun plain = run_disc("karvo", "kdev", {}, {"--memcard-dir", cards1.path().string()}, kStop);
        const GuestRun title = run_disc("karvo_title_kdev", "kdev", {},
                                   {"--memcard-dir", cards2.path().string(), "--game",
                                    title_config(cfg, "kdev").string()},
                                   kStop);
        EXPECT_TRUE(plain.stopped) << plain.status.describe() << "\n" << plain.err_text();
        EXPECT_TRUE(title.stopped) << title.status.describe() << "\n" << title.err_text();
        EXPECT_EQ(title.tty(), plain.tty()) << "the title variant printed other TTY lines";
        lines_ = plain.program_tty();
    }
    static std::vector<std::string> group(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : lines_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    static std::vector<std::string> lines_;
};
std::vector<std::string> KernelDev::lines_;

// in_out moves FCB[0Ch] bytes at FCB[08h]: written to the console, nothing
// to read; other commands, bad buffers and bad FCBs fail with 16h / 09h.
TEST_F(KernelDev, console_device_functions_use_the_fcb_transfer_fields) {
    const std::vector<std::string> want = {
        "tty init: 0",
        "tty open: 0",
        "tty in_out says hi",
        "tty in_out write: 19",
        "tty in_out read: 0",
        "tty in_out cmd 3: -1 err 16",
        "tty in_out bad buffer: -1 err 16",
        "tty ioctl FIOCNBLOCK: 0",
        "tty mode: 7",
        "tty ioctl unknown: -1 err 16",
        "tty bad fcb: -1 -1 errno 9",
    };
    EXPECT_EQ(group("tty "), want);
}

// The CD-ROM's functions on the program's FCB: a file read in two parts up
// to its end, names relative to the directory chdir set, searches; its DCB's
// words name them, so a copy added under another name reads the disc.
TEST_F(KernelDev, cdrom_device_functions_serve_a_programs_fcb) {
    const std::vector<std::string> want = {
        "cd open HELLO.TXT: 0",
        "cd size: 26",
        "cd read 5: 5 \"Hello\" pos 5",
        "cd read rest: 21 pos 26",
        "cd read bad buffer: -1 err 16",
        "cd close: 0",
        "cd open NOPE.TXT: -1 err 2",
        "cd firstfile HEL*: HELLO.TXT;1 size 26",
        "cd nextfile: none",
        "cd chdir SUB: 0",
        "cd firstfile *: INNER.TXT;1 size 11",
        "cd open INNER.TXT: 0",
        "cd read INNER.TXT: 11 \"inner file\"",
        "cd chdir NOPE: -1 err 2",
        "cd chdir \\: 0",
        "cd open HELLO.TXT again: 0",
        "cd bad fcb: -1",
        "cd copied DCB added: 1",
        "cd copied DCB read: 5 \"Hello\" close ok",
        "cd copied DCB removed: 1",
    };
    EXPECT_EQ(group("cd "), want);
}

// The card's functions on card 1: what they create, rename, erase and
// undelete is what the file layer then finds; misaligned reads, a second
// file of the same name, names across slots and bad ports fail with the
// documented numbers; A(6Fh) clears FCB[18h].
TEST_F(KernelDev, card_device_functions_serve_a_programs_fcb) {
    const std::vector<std::string> want = {
        "card init 1 start 1",
        "card format: 0",
        "card create KDEV1: 0",
        "card size: 2000",
        "card write 256: 256",
        "card pos: 256",
        "card close: 0",
        "card open KDEV1: 0",
        "card read 256: 256 same 1",
        "card read 100: -1 err 16",
        "card firstfile KDEV*: KDEV1 size 8192",
        "card nextfile: none",
        "card rename KDEV1 KDEV2: 0",
        "card create KDEV2 again: -1 err 11",
        "card erase KDEV2: 0",
        "card open KDEV2 erased: -1 err 2",
        "card clear error: 0",
        "card error now: 0",
        "card undelete KDEV2: 0",
        "card open KDEV2: 0",
        "card rename to slot 2: -1 err 12",
        "card port 01: -1 err 6",
        "card bad fcb: -1",
    };
    EXPECT_EQ(group("card "), want);
    EXPECT_EQ(group("file layer "), std::vector<std::string>{"file layer open bu00:KDEV2: ok"});
}

// The only rows left to the unknown-call filler are the documented
// SystemError and jump-to-0 ones and the console's undocumented buffer
// helpers; every documented "return 0" row answers 0.
TEST_F(KernelDev, only_dead_rows_keep_the_unknown_call_filler) {
    const std::vector<std::string> want = {
        "rows A unknown: 4F-50 53 9A-9B B5-BF",
        "rows B unknown: 11 1A-1F 21-31 52 5A 5E-5F",
        "rows C unknown: 09 0B 15-18 1E-1F",
        "rows answering 0: 0 of 37 do not",
    };
    EXPECT_EQ(group("rows "), want);
}

// Offsets of charset 2 (the defined cells of JIS rows 1-8, packed) and 3
// (level 1 kanji), 30 bytes a glyph, at their ROM places; every glyph is
// the one the charset tool draws (the full-width space blank, the others
// with pixels), codes in neither set give -1.
TEST_F(KernelDev, character_set_glyphs_are_the_ones_the_tool_draws) {
    std::string error;
    const auto font = karvo::charset::Rasterizer::open(KARVO_CHARSET_FONT, &error);
    ASSERT_TRUE(font) << error;
    struct Case {
        unsigned code;
        int offset;  // -1: in neither set
        unsigned base;
    };
    const Case cases[] = {
        {0x8140, 0, 0xBFC66000u},     {0x8141, 30, 0xBFC66000u},    {0x817E, 1860, 0xBFC66000u},
        {0x8180, 1890, 0xBFC66000u},  {0x819F, 2820, 0xBFC66000u},  {0x81FC, 4380, 0xBFC66000u},
        {0x824F, 4410, 0xBFC66000u},  {0x8260, 4710, 0xBFC66000u},  {0x829F, 6270, 0xBFC66000u},
        {0x82A0, 6300, 0xBFC66000u},  {0x84BE, 15690, 0xBFC66000u}, {0x84BF, -1, 0},
        {0x889F, 0, 0xBFC69D68u},     {0x88A0, 30, 0xBFC69D68u},    {0x9872, 88920, 0xBFC69D68u},
        {0x9873, -1, 0},              {0x0041, -1, 0},              {0x8240, -1, 0},
        {0x18140, -1, 0},
    };
    std::vector<std::string> want;
    std::string glyph_line;
    for (const Case& c : cases) {
        char line[96];
        if (c.offset < 0) {
            std::snprintf(line, sizeof line, "krom %04X: offset -1 raw -1", c.code);
            want.push_back(line);
            continue;
        }
        const karvo::charset::WideGlyph g = font->wide(static_cast<uint16_t>(c.code));
        int set = 0;
        for (uint8_t b : g) set += std::popcount(b);
        EXPECT_EQ(set == 0, c.code == 0x8140) << std::hex << c.code;
        std::snprintf(line, sizeof line, "krom %04X: offset %d raw %08X, %d pixels", c.code, c.offset,
                      c.base + static_cast<unsigned>(c.offset), set);
        want.push_back(line);
        if (c.code == 0x82A0) {
            glyph_line = "krom 82A0 glyph:";
            for (uint8_t b : g) {
                std::snprintf(line, sizeof line, " %02X", b);
                glyph_line += line;
            }
            want.push_back(glyph_line);
        }
    }
    EXPECT_EQ(group("krom "), want);
}

// A game's set_conf_without_realloc finds GetConf's words through the
// entry's first two opcodes and changes what GetConf reports without new
// tables; counts it stored that fit nothing make a bad SetConf fall back
// to the defaults instead of allocating past kernel memory.
TEST_F(KernelDev, configuration_set_without_setconf_lands_on_getconf) {
    const std::vector<std::string> want = {
        "conf without realloc: ev 20 tcb 8 stack 801ff000, EvCB table kept",
        "conf restored: yes",
        "conf after a bad store and a bad SetConf: ev 10 tcb 4, EvCB table 1c0 bytes",
    };
    EXPECT_EQ(group("conf "), want);
    EXPECT_EQ(group("karvo bios: SetConf"),
              std::vector<std::string>{"karvo bios: SetConf(1000, 1) does not fit kernel memory"});
}

// _ioabort prints both texts and ends the program at the kernel's abort
// point: nothing after it runs.
TEST_F(KernelDev, ioabort_prints_both_texts_and_stops) {
    ASSERT_GE(lines_.size(), 2u);
    EXPECT_EQ(lines_[lines_.size() - 2], "kdev abort");
    EXPECT_EQ(lines_.back(), kStop);
}

// GetSysSp gives the stack top of SYSTEM.CNF; C(80h) and up are the B
// rows they mirror, C(20h) and C(E0h) (B(60h)) unknown calls.
TEST_F(KernelDev, get_sys_sp_and_the_c_rows_mirroring_the_b_table) {
    const std::vector<std::string> want = {
        "sys sp 801FFF00",
        "mirror: C(BFh) puts this",
        "mirror: C(83h) reads the running counter, C(D1h) finds the glyph",
        "karvo bios: unknown call C0(20h)",
        "karvo bios: unknown call B0(60h)",
    };
    std::vector<std::string> got;
    for (const std::string& l : lines_)
        if (l.rfind("sys sp", 0) == 0 || l.rfind("mirror:", 0) == 0 || l.rfind("karvo bios: unknown call", 0) == 0)
            got.push_back(l);
    EXPECT_EQ(got, want);
}

}  // namespace
