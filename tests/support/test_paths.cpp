// Paths baked in by the build, and scratch folders for tests.
#include "support/test_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace karvo_test {

std::filesystem::path source_dir() { return KARVO_SOURCE_DIR; }
std::filesystem::path binary_dir() { return KARVO_BINARY_DIR; }
std::filesystem::path guest_dir() { return std::filesystem::path(KARVO_BINARY_DIR) / "guest"; }

namespace {

// Never freed: the exit handler reads it after static destructors have run.
struct Scratch {
    std::string root;
    pid_t owner = 0;
};
Scratch* g_scratch = nullptr;

std::string tmpdir_or_tmp() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

void remove_scratch() {
    // Forked children (death tests, harness runs) exit through here too: only
    // the maker removes the folder, once it and its children are done with it.
    if (!g_scratch || g_scratch->root.empty() || ::getpid() != g_scratch->owner) return;
    const std::filesystem::path root = g_scratch->root;
    // The working folder goes too; the process stays in it, so a file a
    // later destructor writes there fails instead of landing elsewhere.
    std::error_code ec;
    // A worker thread still writing can refill a folder between the walk and
    // its rmdir; a few passes see it through.
    for (int pass = 0; pass < 3; ++pass) {
        std::filesystem::remove_all(root, ec);
        if (!std::filesystem::exists(root, ec)) return;
    }
    std::fprintf(stderr, "could not remove the test folder %s: %s\n", root.c_str(), ec.message().c_str());
}

Scratch* make_scratch() {
    auto* s = new Scratch;
    std::string tmpl = tmpdir_or_tmp() + "/karvo-wd-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return s;  // TempDir falls back to $TMPDIR itself
    // Others may pass through to the temporary folders, as they may in /tmp:
    // tests that drop root must reach their folder to be refused by it.
    const std::string tmp = tmpl + "/tmp";
    if (::chmod(tmpl.c_str(), 0755) != 0 || ::mkdir((tmpl + "/work").c_str(), 0700) != 0 ||
        ::mkdir(tmp.c_str(), 0755) != 0) {
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
        return s;
    }
    s->root = tmpl;
    s->owner = ::getpid();
    g_scratch = s;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    std::atexit(remove_scratch);
    std::at_quick_exit(remove_scratch);
    return s;
}

}  // namespace

std::filesystem::path scratch_root() {
    static Scratch* const s = make_scratch();
    return s->root;
}

std::string make_temp_folder(const std::string& prefix) {
    scratch_root();  // TMPDIR points into it from here on
    std::string tmpl = tmpdir_or_tmp() + "/" + prefix + "-XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TempDir::TempDir() : owner_(::getpid()) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path scratch = scratch_root();
    const std::filesystem::path root = scratch.empty() ? std::filesystem::path(tmpdir_or_tmp()) : scratch / "tmp";
    std::error_code ec;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto p = root / ("karvo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    std::fprintf(stderr, "could not make a test folder in %s: %s\n", root.c_str(), ec.message().c_str());
    std::abort();
}

TempDir::~TempDir() {
    // A forked child that exits normally runs static destructors too; the
    // folder belongs to the parent.
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace karvo_test
