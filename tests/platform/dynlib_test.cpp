// platform/dynlib: loading libz by its soname, looking up crc32, and the ELF
// .dynsym reader over libz's file, truncated copies of it and garbage.
#include "platform/dynlib.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <dlfcn.h>
#include <link.h>
#include <random>
#include <zlib.h>

#include "platform/fs.h"
#include "platform/names.h"

namespace {

// The file that the loader mapped for libz (the test links zlib).
std::string loaded_libz_path() {
    std::string found;
    // The walk over loaded objects stops at the first callback that returns nonzero, so the first
    // name containing "libz.so" wins. The lambda captures nothing, as a C callback requires, and
    // gets the result string through the void pointer.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("libz.so") != std::string::npos) {
                *static_cast<std::string*>(out) = name;
                return 1;
            }
            return 0;
        },
        &found);
    // Used when no loaded object has a matching name; this is the usual place on Debian-style
    // x86-64 systems.
    if (found.empty()) found = "/lib/x86_64-linux-gnu/libz.so.1";
    return found;
}

}  // namespace

TEST(DynLib, opens_libz_by_soname_and_finds_crc32) {
    platform::DynLib* lib = platform::dynlib_open("libz.so.1");
    ASSERT_NE(lib, nullptr) << platform::dynlib_last_error();
    using Crc32 = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
    auto crc = reinterpret_cast<Crc32>(platform::dynlib_symbol(lib, "crc32"));
    ASSERT_NE(crc, nullptr) << platform::dynlib_last_error();
    const unsigned char text[] = "123456789";
    // The length 9 leaves out the terminating zero byte of the array, which would change the
    // checksum.
    EXPECT_EQ(crc(0, text, 9), 0xCBF43926ul);
    // A failed lookup returns null and leaves a sentence naming the symbol in dynlib_last_error();
    // the library stays open and still has to be closed.
    EXPECT_EQ(platform::dynlib_symbol(lib, "karvo_no_such_symbol"), nullptr);
    EXPECT_NE(platform::dynlib_last_error().find("cannot find symbol karvo_no_such_symbol"),
              std::string::npos);
    platform::dynlib_close(lib);
    // Closing null must be accepted, so callers need no check of their own.
    platform::dynlib_close(nullptr);
}

TEST(DynLib, open_failure_is_a_sentence) {
    EXPECT_EQ(platform::dynlib_open("/nonexistent/libkarvo-none.so"), nullptr);
    EXPECT_NE(platform::dynlib_last_error().find("cannot open library /nonexistent/libkarvo-none.so"),
              std::string::npos)
        << platform::dynlib_last_error();
    EXPECT_EQ(platform::dynlib_open(""), nullptr);
}

TEST(DynLib, elf_reader_lists_libz_exports) {
    std::vector<std::string> names;
    std::string err;
    std::string path = loaded_libz_path();
    ASSERT_TRUE(platform::elf_list_exports(path, names, &err)) << err;
    // binary_search gives meaningful answers only on a sorted list, which the is_sorted check
    // below confirms.
    for (const char* want : {"crc32", "adler32", "inflate", "deflate", "zlibVersion"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), want)) << want << " missing from " << path;
    // Imports (undefined in libz) are not exports.
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "memcpy"));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // In a sorted list equal names are neighbours, so finding no equal pair proves that each
    // export is listed once.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(DynLib, elf_reader_refuses_truncated_copies_with_a_sentence) {
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(platform::read_file(loaded_libz_path(), bytes, &err)) << err;
    // Makes sure that every cut below is shorter than the file and that size - 64 cannot wrap
    // below zero.
    ASSERT_GT(bytes.size(), 4096u);
    // An ELF64 header is 64 bytes, so 63 cuts into it, 64 leaves the header alone and 65 adds one
    // byte. The last two cuts lose only the tail of the file, and even one missing byte must be
    // refused.
    const size_t cuts[] = {
        0, 1, 4, 16, 63, 64, 65, 512, 4096, bytes.size() / 2, bytes.size() - 64, bytes.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + long(cut));
        std::vector<std::string> names;
        std::string why;
        EXPECT_FALSE(platform::elf_list_exports_from_memory(copy.data(), copy.size(), names, &why));
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(why.rfind("not a usable ELF64 shared object: ", 0), 0u) << why;
        // The prefix is 34 characters long, so more than 40 means that at least 7 characters of
        // actual reason follow it.
        EXPECT_GT(why.size(), 40u);
    }
}

TEST(DynLib, elf_reader_refuses_garbage_and_survives_corruption) {
    // The fixed seed produces the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (size_t size : {size_t(0), size_t(10), size_t(64), size_t(1000), size_t(70000)}) {
        std::vector<uint8_t> junk(size);
        for (auto& b : junk) b = uint8_t(rng());
        std::vector<std::string> names;
        std::string why;
        EXPECT_FALSE(platform::elf_list_exports_from_memory(junk.data(), junk.size(), names, &why));
        EXPECT_FALSE(why.empty());
    }
    // Random bytes behind a valid ELF64 header prefix.
    std::vector<uint8_t> junk(8192);
    for (auto& b : junk) b = uint8_t(rng());
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    // With these bytes in place, the refusal has to come from checks on the random fields behind
    // them.
    std::copy(std::begin(ident), std::end(ident), junk.begin());
    std::vector<std::string> names;
    std::string why;
    EXPECT_FALSE(platform::elf_list_exports_from_memory(junk.data(), junk.size(), names, &why));

    // Corrupting libz's headers and section table must never crash; the
    // result may be a refusal or a (strange) list.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::read_file(loaded_libz_path(), bytes, &why));
    const Elf64_Ehdr* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    // The table's place is taken from the undamaged file, so each round aims at the real section
    // headers. shbytes must not be zero, because it is used as a divisor below.
    size_t shoff = eh->e_shoff, shbytes = size_t(eh->e_shnum) * sizeof(Elf64_Shdr);
    for (int round = 0; round < 2000; ++round) {
        // Each round starts from a fresh copy, so damage does not pile up and at most four bytes
        // differ from the real file.
        std::vector<uint8_t> copy = bytes;
        for (int k = 0; k < 4; ++k) {
            // About half the hits land in the file header and the rest in the section table, where
            // the offsets and sizes that the reader follows are kept.
            size_t at = (rng() & 1) ? rng() % sizeof(Elf64_Ehdr) : shoff + rng() % shbytes;
            if (at < copy.size()) copy[at] = uint8_t(rng());
        }
        std::vector<std::string> out;
        std::string e;
        platform::elf_list_exports_from_memory(copy.data(), copy.size(), out, &e);
    }
}

TEST(DynLib, elf_reader_names_the_file_on_failure) {
    std::vector<std::string> names;
    std::string err;
    // This is a regular file by type, so it gets past the check that stops /dev/zero below and is
    // refused for its content.
    EXPECT_FALSE(platform::elf_list_exports("/proc/self/status", names, &err));
    EXPECT_EQ(err.rfind("/proc/self/status is not a usable ELF64 shared object", 0), 0u) << err;
    // /dev/zero never reaches an end, so it has to be refused by its type and not read in full
    // first.
    EXPECT_FALSE(platform::elf_list_exports("/dev/zero", names, &err));
    EXPECT_EQ(err, "/dev/zero is not a regular file");
    EXPECT_FALSE(platform::elf_list_exports("/nonexistent.so", names, &err));
    EXPECT_EQ(err, "cannot open /nonexistent.so: No such file or directory");
}

TEST(Names, platform_constants) {
    EXPECT_STREQ(platform::kSharedLibrarySuffix, ".so");
    EXPECT_STREQ(platform::kArchitectureText, "linux-x64");
    EXPECT_STREQ(platform::kProgramSuffix, "");
    EXPECT_STREQ(platform::kPythonProgram, "python3");
}
