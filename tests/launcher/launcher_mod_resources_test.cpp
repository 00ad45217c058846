// Resource pickers and the missing-resource walk against a fake zenity on
// PATH that answers each call in turn and logs its argv, over a fake C
// provider (refusals with and without a sentence, missing slots) and the real
// mod runtime's provider.
#include "launcher/screens/mod_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "launcher/launcher_model.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/mod_options.h"
#include "launcher/screens/picker_requests.h"
#include "mods/mod_netplay_fixture.h"
#include "mods/mod_runtime_provider.h"
#include "platform/env.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using Argv = std::vector<std::string>;

// The array reference lets the compiler deduce N, so this takes real char arrays and not pointers.
// snprintf cuts text at N - 1 characters and always ends it with a NUL, and the "%s" keeps percent
// signs in labels as plain text.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

// The defaults describe a resource that still needs a file: an empty path counts as missing to the
// walk. Fields without a parameter stay zero from the memset.
VantoLauncherCModResource resource(const char* id, const char* label, bool required, const char* path = "",
                                   const char* format = "file", const char* patterns = "",
                                   const char* description = "") {
    VantoLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    put(r.id, id);
    put(r.label, label);
    put(r.path, path);
    put(r.format, format);
    put(r.file_patterns, patterns);
    put(r.file_description, description);
    r.required = required ? 1u : 0u;
    return r;
}

// The fake provider: one feature's resources; set_path stores an accepted
// path so the walk sees it, and refuses the paths listed.
struct Fake {
    std::vector<VantoLauncherCModResource> resources;
    // Matched against the whole path string, so a test must insert exactly what the dialog will
    // answer.
    std::set<std::string> refused;
    // Refused attempts are listed here as well as accepted ones.
    std::vector<std::string> sets;  // "pkg/feat/id=path"
    const char* error_text = nullptr;
    // Value-initialised, so a slot the constructor does not fill is null.
    VantoLauncherCModProvider table{};

    Fake() {
        // The table points back at this object, so a copied Fake would still work on the
        // original's data. Tests therefore fill in a Fake in place and hand out the address of its
        // table.
        table.ctx = this;
        // A lambda without captures converts to a plain C function pointer. That is why the state
        // comes in through ctx. The package and feature names are ignored, so any pair sees the
        // same resources.
        table.feature_resource_count = [](void* c, const char*, const char*) -> int32_t {
            return int32_t(static_cast<Fake*>(c)->resources.size());
        };
        table.feature_resource_get = [](void* c, const char*, const char*, int32_t i,
                                        VantoLauncherCModResource* out) -> int32_t {
            Fake* f = static_cast<Fake*>(c);
            // Returning 0 leaves *out untouched, so a caller may read the record only after a 1.
            if (i < 0 || size_t(i) >= f->resources.size()) return 0;
            *out = f->resources[size_t(i)];
            return 1;
        };
        table.feature_resource_set_path = [](void* c, const char* p, const char* fe, const char* id,
                                             const char* path) -> int32_t {
            Fake* f = static_cast<Fake*>(c);
            // Logged before the refusal check, so a test can tell a path that was offered and
            // refused from one that was never offered.
            f->sets.push_back(std::string(p) + "/" + fe + "/" + id + "=" + path);
            if (f->refused.count(path)) return 0;
            // An id that matches no entry is still accepted with 1. Tests can thus pick for a
            // resource that was never added to the list.
            for (VantoLauncherCModResource& r : f->resources)
                if (std::strcmp(r.id, id) == 0) put(r.path, path);
            return 1;
        };
        table.error = [](void* c) -> const char* { return static_cast<Fake*>(c)->error_text; };
    }
};

// The fake zenity answers call n with the files answer.n and code.n (no
// files: a cancel), logging argv NUL-separated, calls ended by "\x01\n".
class ModResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Scripts, answers and logs live directly in dir_, while the test runs inside work_, so a
        // file created by accident in the current directory stands apart.
        bin_ = dir_ / "bin";
        work_ = dir_ / "work";
        fs::create_directories(bin_);
        fs::create_directories(work_);
        const fs::path script = bin_ / "zenity";
        // A --warning call is logged but exits before the counter, so it uses up no answer number.
        // For the other calls a missing count file reads as 0, making the first call number 1;
        // with no code.1 it exits 1, a cancel. The stream is a temporary closed at the end of this
        // statement, so the script is complete on disk before it is run.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "d='"
                              << dir_.path().string()
                              << "'\n"
                                 "printf '%s\\0' \"$@\" >> \"$d/log\"\n"
                                 "printf '\\001\\n' >> \"$d/log\"\n"
                                 "case \"$1\" in --warning) exit 0;; esac\n"
                                 "n=$(cat \"$d/count\" 2>/dev/null || echo 0)\n"
                                 "n=$((n + 1))\n"
                                 "echo $n > \"$d/count\"\n"
                                 "[ -f \"$d/answer.$n\" ] && cat \"$d/answer.$n\"\n"
                                 "exit $(cat \"$d/code.$n\" 2>/dev/null || echo 1)\n";
        ::chmod(script.c_str(), 0755);
        // getenv may return null, which std::string cannot be built from. The fake's folder goes
        // in front of the old PATH, not in its place, because the script itself needs cat.
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
        old_cwd_ = fs::current_path();
        fs::current_path(work_);
        // Both globals outlive a test, so they are cleared here and again in TearDown. Otherwise a
        // picker left open by one test would show up in the next.
        g_native_picker_failed = false;
        g_picker = BuiltinPickerState();
        platform::env_reset_cache_for_tests();
        model_ = std::make_unique<LauncherModel>();
        // Zeroing makes mod_status_text an empty string, which the cancel cases compare against.
        // The provider must be set after this line or it would be wiped.
        std::memset(model_.get(), 0, sizeof *model_);
        model_->mod_provider = &fake_.table;
    }
    void TearDown() override {
        // Leaves work_ first, so the process no longer sits inside dir_ when that member is
        // destroyed after TearDown.
        fs::current_path(old_cwd_);
        ::setenv("PATH", old_path_.c_str(), 1);
        g_native_picker_failed = false;
        g_picker = BuiltinPickerState();
        platform::env_reset_cache_for_tests();
    }
    // The n-th dialog (from 1) chooses `path` (written as a file) or cancels.
    fs::path choose(int n, const std::string& name, bool make = true) {
        const fs::path path = dir_ / "files" / name;
        if (make) {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "x";
        }
        // The line ends in a newline, as dialog output does; the tests expect the stored path
        // without it.
        std::ofstream(dir_ / ("answer." + std::to_string(n))) << path.string() << "\n";
        // Exit code 0 marks the answer as chosen. Without this file the script falls back to 1 and
        // the answer would count as a cancel.
        std::ofstream(dir_ / ("code." + std::to_string(n))) << "0";
        return path;
    }
    fs::path choose_folder(int n, const std::string& name) {
        const fs::path path = dir_ / "files" / name;
        // Succeeds when the folder already exists, so one name can be chosen for several dialogs.
        fs::create_directories(path);
        std::ofstream(dir_ / ("answer." + std::to_string(n))) << path.string() << "\n";
        std::ofstream(dir_ / ("code." + std::to_string(n))) << "0";
        return path;
    }
    // Turns the log back into one Argv per call. The bytes "--a", NUL, "b", NUL, 0x01, newline
    // become {"--a", "b"}. With no log file the text is empty and so is the result, which is how
    // tests see that no dialog opened.
    std::vector<Argv> calls() {
        std::ifstream in(dir_ / "log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string all = ss.str();
        std::vector<Argv> out;
        size_t at = 0;
        while (at < all.size()) {
            // A newline inside an argument does not end the record, since the 0x01 byte must come
            // right before it.
            const size_t end = all.find("\x01\n", at);
            if (end == std::string::npos) break;
            Argv a;
            for (size_t i = at; i < end;) {
                // Each argument was written with its own closing NUL, so the search ends before
                // the record's end mark and empty arguments survive as empty strings.
                const size_t z = all.find('\0', i);
                a.push_back(all.substr(i, z - i));
                i = z + 1;
            }
            out.push_back(a);
            // Steps over the two bytes of the end mark.
            at = end + 2;
        }
        return out;
    }
    // Gives the dialog titles in call order. rfind with position 0 is a prefix test, and 8 is the
    // length of "--title=".
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const Argv& a : calls())
            for (const std::string& s : a)
                if (s.rfind("--title=", 0) == 0) out.push_back(s.substr(8));
        return out;
    }
    const char* status() const { return model_->mod_status_text; }

    karvo_test::TempDir dir_;
    fs::path bin_, work_, old_cwd_;
    std::string old_path_;
    // Declared before model_, so it is destroyed after the model that points at its table.
    Fake fake_;
    std::unique_ptr<LauncherModel> model_;
};

TEST_F(ModResources, two_missing_resources_are_asked_for_in_turn_and_the_last_is_reported) {
    fake_.resources = {resource("tex", "Texture pack", true), resource("rom", "Game ROM", true)};
    const fs::path a = choose(1, "tex.bin");
    const fs::path b = choose(2, "game.bin");
    // The dialogs are answered by number, so the paths end up on the right resources only if the
    // walk goes in list order. Each success writes the status anew, which leaves just the last
    // label in it.
    prompt_missing_mod_resources(model_.get(), "pk", "ft", 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Texture pack", "Game ROM"}));
    EXPECT_EQ(fake_.sets, (std::vector<std::string>{"pk/ft/tex=" + a.string(), "pk/ft/rom=" + b.string()}));
    EXPECT_STREQ(status(), "Game ROM verified. Changes apply on PLAY.");
}

TEST_F(ModResources, a_cancel_names_the_resource_and_asks_no_further) {
    fake_.resources = {resource("tex", "Texture pack", true), resource("rom", "Game ROM", true)};
    choose(2, "game.bin");  // never reached
    // An older message is put in place to show that a cancel during the walk replaces it, unlike a
    // cancel of a single pick, which leaves the status alone.
    put(model_->mod_status_text, "earlier");
    prompt_missing_mod_resources(model_.get(), "pk", "ft", 0);
    EXPECT_EQ(titles(), std::vector<std::string>{"Texture pack"});
    EXPECT_TRUE(fake_.sets.empty());
    EXPECT_STREQ(status(), "Texture pack not selected. Select it under Files before PLAY.");
}

// A null and an empty error text both lead to the generic sentence, so a user is not left with a
// blank status.
TEST_F(ModResources, a_refusal_stops_the_walk_with_the_providers_sentence_or_the_generic_one) {
    struct Case {
        const char* error;
        const char* want;
    } cases[] = {{"resource path is not a folder", "resource path is not a folder"},
                 {nullptr, "The mod operation failed."},
                 {"", "The mod operation failed."}};
    for (const Case& c : cases) {
        // Without a fresh counter the second round would ask for answer.3, and without a fresh log
        // the titles of earlier rounds would be counted too.
        fs::remove(dir_ / "count");
        fs::remove(dir_ / "log");
        fake_.sets.clear();
        fake_.error_text = c.error;
        fake_.resources = {resource("tex", "Texture pack", true), resource("rom", "Game ROM", true)};
        const fs::path a = choose(1, "refused.bin");
        // A valid second answer is ready, so a walk that went on after the refusal would show up
        // as an extra title and an extra stored path.
        choose(2, "game.bin");
        fake_.refused = {a.string()};
        prompt_missing_mod_resources(model_.get(), "pk", "ft", 0);
        EXPECT_EQ(titles(), std::vector<std::string>{"Texture pack"});
        EXPECT_EQ(fake_.sets, std::vector<std::string>{"pk/ft/tex=" + a.string()});
        EXPECT_STREQ(status(), c.want);
    }
}

TEST_F(ModResources, resources_with_a_path_and_optional_ones_are_skipped) {
    fake_.resources = {resource("set", "Already set", true, "/x/y"), resource("opt", "Optional", false),
                       resource("bad", "Unreadable", true), resource("need", "Needed", true)};
    // Replaces the getter so that index 2 fails although the count still includes it. Indexes 0
    // and 1 are skipped for their path and their optional flag, which leaves index 3 to take the
    // first answer.
    fake_.table.feature_resource_get = [](void* c, const char*, const char*, int32_t i,
                                          VantoLauncherCModResource* out) -> int32_t {
        Fake* f = static_cast<Fake*>(c);
        if (i == 2 || i < 0 || size_t(i) >= f->resources.size()) return 0;  // a failed fetch is passed over
        *out = f->resources[size_t(i)];
        return 1;
    };
    choose(1, "need.bin");
    prompt_missing_mod_resources(model_.get(), "pk", "ft", 0);
    EXPECT_EQ(titles(), std::vector<std::string>{"Needed"});
    EXPECT_STREQ(status(), "Needed verified. Changes apply on PLAY.");
    // From a start index past every missing one, or out of range: nothing.
    prompt_missing_mod_resources(model_.get(), "pk", "ft", 4);
    prompt_missing_mod_resources(model_.get(), "pk", "ft", 99);
    // Still the one dialog from the first walk. Index 4 equals the resource count, so it is the
    // first start value out of range.
    EXPECT_EQ(titles().size(), 1u);
}

TEST_F(ModResources, missing_slots_or_model_open_no_picker) {
    fake_.resources = {resource("r", "R", true)};
    prompt_missing_mod_resources(nullptr, "pk", "ft", 0);
    pick_mod_feature_resource(nullptr, "pk", "ft", &fake_.resources[0], nullptr);
    LauncherModel none{};
    // Leaves mod_provider null, the case of a model with no provider at all.
    std::memset(&none, 0, sizeof none);
    prompt_missing_mod_resources(&none, "pk", "ft", 0);
    // Each round removes one slot and keeps the others, so every slot is shown to be needed by
    // itself. The walk must check the setter up front: a path picked without it could not be
    // stored.
    for (int slot = 0; slot < 3; ++slot) {
        // A new Fake per round brings back the slots cleared before. The model points at it only
        // for this round, and nothing calls through the model after the loop.
        Fake f;
        f.resources = fake_.resources;
        if (slot == 0) f.table.feature_resource_count = nullptr;
        if (slot == 1) f.table.feature_resource_get = nullptr;
        if (slot == 2) f.table.feature_resource_set_path = nullptr;
        model_->mod_provider = &f.table;
        prompt_missing_mod_resources(model_.get(), "pk", "ft", 0);
        if (slot == 2) pick_mod_feature_resource(model_.get(), "pk", "ft", &f.resources[0], nullptr);
    }
    EXPECT_TRUE(calls().empty());
    // The empty log rules out the desktop dialog, and this rules out the built-in one.
    EXPECT_FALSE(g_picker.open);
}

TEST_F(ModResources, patterns_split_at_commas_and_the_format_chooses_the_dialog) {
    struct Split {
        const char* text;
        std::vector<std::string> want;
    } splits[] = {
        {"a,,b,", {"a", "b"}},
        {",*.cue", {"*.cue"}},
        {" *.a , *.b", {" *.a ", " *.b"}},  // not trimmed
        {"", {}},
        {",,", {}},
        {nullptr, {}},
    };
    // The fallback text matters for the null row, because streaming a null char pointer is
    // undefined.
    for (const Split& s : splits)
        EXPECT_EQ(mod_resource_patterns(s.text), s.want) << (s.text ? s.text : "(null)");

    // Folder formats ask for a directory and drop the patterns; the other formats here, even an
    // empty one, open a file dialog. A description is put before the patterns as "Disc image |
    // *.cue *.bin", but alone it gives no filter, as the psx-disc row shows.
    struct Case {
        const char* format;
        const char* patterns;
        const char* description;
        Argv want;
    } cases[] = {
        {"folder", "*.png", "Images", {"--file-selection", "--title=Res", "--directory"}},
        {"directory", "", "", {"--file-selection", "--title=Res", "--directory"}},
        {"file",
         "*.cue,,*.bin,",
         "Disc image",
         {"--file-selection", "--title=Res", "--file-filter=Disc image | *.cue *.bin"}},
        {"n64-rom", "*.z64", "", {"--file-selection", "--title=Res", "--file-filter=*.z64"}},
        {"psx-disc", "", "Disc", {"--file-selection", "--title=Res"}},
        {"", "", "", {"--file-selection", "--title=Res"}},
    };
    for (const Case& c : cases) {
        fs::remove(dir_ / "log");
        fs::remove(dir_ / "count");  // every dialog cancels
        const VantoLauncherCModResource r =
            resource("res", "Res", true, "", c.format, c.patterns, c.description);
        // The outputs start opposite to, or apart from, what a cancel must deliver: ok is true so
        // that a reported false is visible, and the counter catches a continuation that runs twice
        // or not at all.
        int answered = 0;
        std::optional<std::string> path;
        bool ok = true;
        pick_mod_feature_resource(model_.get(), "pk", "ft", &r, [&](const char* p, bool success) {
            ++answered;
            // A cancel passes a null path, so it must be tested before a string is made from it.
            path = p ? std::optional<std::string>(p) : std::nullopt;
            ok = success;
        });
        const std::vector<Argv> got = calls();
        ASSERT_EQ(got.size(), 1u) << c.format;
        EXPECT_EQ(got[0], c.want) << c.format;
        EXPECT_EQ(answered, 1) << c.format;
        EXPECT_FALSE(path.has_value());
        EXPECT_FALSE(ok);
        EXPECT_STREQ(status(), "");  // a cancel leaves the message alone
    }
    EXPECT_TRUE(fake_.sets.empty());
}

TEST_F(ModResources, a_chosen_folder_is_stored_and_the_continuation_hears_success) {
    // Neither required nor listed in fake_.resources: a direct pick works from the record it is
    // given and does not look at the flag.
    const VantoLauncherCModResource r = resource("pack", "Pack", false, "", "folder");
    const fs::path folder = choose_folder(1, "pack");
    std::optional<std::string> path;
    bool ok = false;
    pick_mod_feature_resource(model_.get(), "pk", "ft", &r, [&](const char* p, bool success) {
        path = p ? std::optional<std::string>(p) : std::nullopt;
        ok = success;
    });
    EXPECT_EQ(path, folder.string());
    EXPECT_TRUE(ok);
    EXPECT_EQ(fake_.sets, std::vector<std::string>{"pk/ft/pack=" + folder.string()});
    EXPECT_STREQ(status(), "Pack verified. Changes apply on PLAY.");
    // No continuation at all is fine too.
    choose_folder(2, "pack");
    // The counter goes on from the first pick, so this dialog reads answer.2.
    pick_mod_feature_resource(model_.get(), "pk", "ft", &r, nullptr);
    EXPECT_EQ(fake_.sets.size(), 2u);
}

TEST_F(ModResources, labels_reach_the_dialog_only_as_argv_values) {
    // Covers both quote kinds, two forms of command substitution, a command separator and a
    // newline. A shell that saw this text would create files or split the title.
    const char* label = "It's \"mine\" $(touch pwned) `touch pwned2`; rm -rf x\nline two";
    fake_.resources = {resource("r", label, true, "", "file", "*.bin,$(touch pwned3)", "Dump's \"label\"")};
    prompt_missing_mod_resources(model_.get(), "pk", "ft", 0);
    const std::vector<Argv> got = calls();
    ASSERT_EQ(got.size(), 1u);
    // The newline in the label becomes a space in the title. The pattern with a command in it has
    // no comma, so it stays one pattern and is joined to the first by a space.
    EXPECT_EQ(got[0], (Argv{"--file-selection",
                            "--title=It's \"mine\" $(touch pwned) `touch pwned2`; rm -rf x line two",
                            "--file-filter=Dump's \"label\" | *.bin $(touch pwned3)"}));
    // One name for each substitution in the label and the patterns. work_ is the current directory
    // during the call, so a command run by a shell would leave its file there.
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(work_ / name)) << name;
        EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    }
    // The cancel message carries the label as data.
    EXPECT_EQ(std::string(status()),
              std::string(label) + " not selected. Select it under Files before PLAY.");
}

TEST_F(ModResources, without_a_desktop_dialog_the_built_in_picker_answers_later) {
    ::setenv("PATH", (dir_ / "empty").c_str(), 1);
    // The call below returns with the picker open and nothing stored. The rest of the walk then
    // happens inside builtin_picker_finish, so the model and the fake must still be alive at that
    // point.
    fake_.resources = {resource("a", "First", true, "", "file", "*.bin"), resource("b", "Second", true)};
    prompt_missing_mod_resources(model_.get(), "pk", "ft", 0);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "First");
    EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.bin"});
    EXPECT_TRUE(fake_.sets.empty());
    const fs::path a = dir_ / "a.bin";
    std::ofstream(a) << "x";
    // Finishing the first pick stores its path and carries the walk on, which opens the picker
    // again for the second resource before this returns.
    builtin_picker_finish(a.c_str());
    EXPECT_EQ(fake_.sets, std::vector<std::string>{"pk/ft/a=" + a.string()});
    ASSERT_TRUE(g_picker.open);  // the next one waits for its frame
    EXPECT_STREQ(g_picker.title, "Second");
    // A null path is the built-in picker's cancel and ends the walk with the same message as a
    // cancelled desktop dialog.
    builtin_picker_finish(nullptr);
    EXPECT_STREQ(status(), "Second not selected. Select it under Files before PLAY.");
    EXPECT_FALSE(g_picker.open);
}

// The real provider over a fixture package with a required file and an
// optional folder.
class RealProviderResources : public np_fixture::NetplayMods {
protected:
    void SetUp() override {
        // The base set-up comes first because everything below is written under root_.
        NetplayMods::SetUp();
        // The order of the entries fixes the indexes path_of uses: pack is 0, rom 1 and disc 2.
        // Pack has no required key and so is optional.
        np_fixture::write_file(
            root_ / "installed" / "np.res" / "1.0.0" / "manifest.toml",
            np_fixture::header("np.res", "1.0.0") + np_fixture::feature("main") +
                "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
                "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"Rom\"\nrequired = true\n"
                "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nrequired = true\n");
        // The scan reads what is on disk, so the manifest has to be written before it. A failure
        // stops the set-up here and the test body does not run.
        ASSERT_TRUE(mods().manager.scan(&error_)) << error_;
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        const fs::path script = bin_ / "zenity";
        // Same answering scheme as the other fake, but without a log and without a special case
        // for warnings, so each call of whatever kind takes the next answer number.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "d='"
                              << root_.path().string()
                              << "'\n"
                                 "n=$(cat \"$d/count\" 2>/dev/null || echo 0)\n"
                                 "n=$((n + 1))\n"
                                 "echo $n > \"$d/count\"\n"
                                 "[ -f \"$d/answer.$n\" ] && cat \"$d/answer.$n\"\n"
                                 "exit $(cat \"$d/code.$n\" 2>/dev/null || echo 1)\n";
        ::chmod(script.c_str(), 0755);
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
        platform::env_reset_cache_for_tests();
        model_ = std::make_unique<LauncherModel>();
        std::memset(model_.get(), 0, sizeof *model_);
        model_->mod_provider = KarvoV4::mod_runtime_launcher_provider();
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        platform::env_reset_cache_for_tests();
        g_picker = BuiltinPickerState();
        NetplayMods::TearDown();
    }
    // Writes the bytes unchanged, which lets a test answer with a path that is not valid text.
    void answer(int n, const std::string& text) {
        std::ofstream(root_ / ("answer." + std::to_string(n))) << text << "\n";
        std::ofstream(root_ / ("code." + std::to_string(n))) << "0";
    }
    // Asks the provider itself what it holds, so the test checks stored state and not just the
    // calls made. If the fetch fails, the zeroed record gives an empty string. The check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string path_of(int32_t index) {
        const VantoLauncherCModProvider* t = KarvoV4::mod_runtime_launcher_provider();
        VantoLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        EXPECT_EQ(t->feature_resource_get(t->ctx, "np.res", "main", index, &r), 1);
        return r.path;
    }
    fs::path bin_;
    std::string old_path_;
    std::unique_ptr<LauncherModel> model_;
};

TEST_F(RealProviderResources, the_walk_stores_accepted_paths_and_stops_at_a_refused_one) {
    const fs::path rom = root_ / "game.bin";
    np_fixture::write_file(rom, "ROM");
    answer(1, rom.string());
    answer(2, "/tmp/\xff\xfe");  // not UTF-8: the provider refuses it
    prompt_missing_mod_resources(model_.get(), "np.res", "main", 0);
    // The path accepted before the refusal stays stored; stopping the walk does not undo earlier
    // picks.
    EXPECT_EQ(path_of(1), rom.string());
    EXPECT_EQ(path_of(2), "");
    EXPECT_EQ(path_of(0), "");  // optional: never asked
    EXPECT_STREQ(model_->mod_status_text, "resource path is not valid UTF-8");
}

}  // namespace
