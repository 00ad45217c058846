// platform's bounded reads: a FIFO, a device or a folder is refused at once
// with what it is and stays; a file over its limit is refused with the limit
// named, whatever size it claims; what fits is read whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/hostile_files.h"
#include "support/test_files.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using karvo_test::TempDir;
using platform::ReadFailure;

namespace {

// Every way of opening a file for reading, as one call: its result, failure
// kind and sentence.
struct Attempt {
    bool ok = false;
    ReadFailure why = ReadFailure::kNone;
    std::string error;
};

using Reader = Attempt (*)(const fs::path&, uint64_t);

Attempt whole_bytes(const fs::path& p, uint64_t limit) {
    Attempt a;
    std::vector<uint8_t> out{7};
    a.ok = platform::read_file_limited(p, limit, out, &a.error, &a.why);
    if (!a.ok) {
        EXPECT_EQ(out, std::vector<uint8_t>{7}) << "a refusal leaves the output alone";
    }
    return a;
}

Attempt whole_text(const fs::path& p, uint64_t limit) {
    Attempt a;
    std::string out = "keep";
    a.ok = platform::read_text_file_limited(p, limit, out, &a.error, &a.why);
    if (!a.ok) {
        EXPECT_EQ(out, "keep");
    }
    return a;
}

Attempt stream(const fs::path& p, uint64_t limit) {
    Attempt a;
    FILE* f = platform::open_regular_stream(p, limit, &a.error, &a.why);
    a.ok = f != nullptr;
    if (f) std::fclose(f);
    return a;
}

Attempt descriptor(const fs::path& p, uint64_t) {
    Attempt a;
    platform::RegularFile f;
    a.ok = f.open(p, &a.error, &a.why);
    return a;
}

const struct {
    const char* name;
    Reader read;
} kReaders[] = {{"read_file_limited", whole_bytes},
                {"read_text_file_limited", whole_text},
                {"open_regular_stream", stream},
                {"RegularFile::open", descriptor}};

}  // namespace

TEST(FsRead, what_is_no_regular_file_is_refused_at_once_and_stays) {
    TempDir d;
    for (const auto& h : karvo_test::hostile_files()) {
        const fs::path p = d / h.label;
        karvo_test::make_hostile(p, h.kind);
        for (const auto& r : kReaders) {
            SCOPED_TRACE(std::string(h.label) + " / " + r.name);
            // A blocking open would leave the child waiting: it must answer.
            EXPECT_TRUE(karvo_test::returns_within(5000, [&] { r.read(p, 1u << 20); }));
            const Attempt a = r.read(p, 1u << 20);
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.why, ReadFailure::kNotRegular);
            EXPECT_EQ(a.error, "cannot read " + p.string() + ": " + h.reason);
            EXPECT_TRUE(karvo_test::still_hostile(p, h.kind));
        }
    }
}

TEST(FsRead, a_missing_file_is_told_apart_from_one_that_cannot_be_read) {
    TempDir d;
    karvo_test::spit(d / "file", "x");
    for (const auto& r : kReaders) {
        SCOPED_TRACE(r.name);
        for (const fs::path& p : {d / "missing", d / "file" / "below"}) {
            const Attempt a = r.read(p, 100);
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.why, ReadFailure::kMissing) << p;
        }
        EXPECT_EQ(r.read(d / "missing", 100).error,
                  "cannot open " + (d / "missing").string() + ": No such file or directory");
    }
}

// The limit holds against the size a file claims and against what it gives:
// a sparse gigabyte is refused by its size, and a /proc file (which claims 0
// bytes) is cut one byte past the limit.
TEST(FsRead, a_file_over_its_limit_is_refused_with_the_limit_named) {
    TempDir d;
    karvo_test::spit(d / "ten", std::string(10, 'a'));
    karvo_test::spit(d / "eleven", std::string(11, 'a'));
    karvo_test::spit(d / "empty", "");
    karvo_test::make_sparse(d / "sparse", uint64_t(1) << 30);
    const struct {
        fs::path path;
        uint64_t limit;
        bool ok;
        const char* limit_text;
    } cases[] = {
        {d / "ten", 10, true, nullptr},
        {d / "empty", 0, true, nullptr},
        {d / "eleven", 10, false, "10 bytes"},
        {d / "sparse", uint64_t(1) << 20, false, "1 MiB"},
        {"/proc/self/status", 16, false, "16 bytes"},
        {"/proc/self/status", 1u << 20, true, nullptr},
    };
    for (const auto& c : cases) {
        for (const Reader r : {whole_bytes, whole_text}) {
            SCOPED_TRACE(c.path.string() + " limit " + std::to_string(c.limit));
            const Attempt a = r(c.path, c.limit);
            EXPECT_EQ(a.ok, c.ok) << a.error;
            if (c.ok) continue;
            EXPECT_EQ(a.why, ReadFailure::kTooLarge);
            EXPECT_EQ(a.error,
                      "cannot read " + c.path.string() + ": it is larger than the limit of " + c.limit_text);
        }
    }
    std::string text;
    ASSERT_TRUE(platform::read_text_file_limited(d / "ten", 10, text, nullptr));
    EXPECT_EQ(text, std::string(10, 'a'));
    // The stream opener goes by the size at open.
    EXPECT_EQ(stream(d / "sparse", 1u << 20).why, ReadFailure::kTooLarge);
    EXPECT_TRUE(stream(d / "sparse", uint64_t(1) << 30).ok);
}

TEST(FsRead, a_regular_file_reads_at_offsets_and_hands_over_its_stream) {
    TempDir d;
    karvo_test::spit(d / "f", "0123456789");
    platform::RegularFile f;
    std::string err;
    ASSERT_TRUE(f.open(d / "f", &err)) << err;
    EXPECT_EQ(f.size(), 10u);
    char buf[8] = {};
    EXPECT_EQ(f.read_at(6, buf, sizeof buf), 4);  // short at the end
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(f.read_at(20, buf, sizeof buf), 0);
    platform::RegularFile moved = std::move(f);
    EXPECT_FALSE(f.is_open());
    FILE* s = moved.release_to_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(moved.is_open());
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "0123456789");
    std::fclose(s);
}

TEST(FsRead, limits_are_said_in_the_largest_whole_unit) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},
                 {1000, "1000 bytes"},
                 {1024, "1 KiB"},
                 {131072, "128 KiB"},
                 {131073, "131073 bytes"},
                 {1u << 20, "1 MiB"},
                 {16u << 20, "16 MiB"},
                 {uint64_t(512) << 20, "512 MiB"},
                 {uint64_t(1) << 30, "1 GiB"}};
    for (const auto& c : cases) EXPECT_EQ(platform::describe_byte_limit(c.bytes), c.text) << c.bytes;
}
