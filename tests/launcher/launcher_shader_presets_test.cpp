// Shader presets on a real folder tree: which files are listed and how they
// are labelled and sorted, the preview, the path stored for a choice, the
// refusal of a path that does not fit, and the folder URL.
#include "launcher/screens/shader_presets.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, since opening an ofstream does not make them; folders that
// already exist are no error, so several presets can share one. The temporary stream closes at the
// end of its statement, so the file is complete on disk before a scan looks for it.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "void main() {}\n";
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> labels(const std::vector<ShaderPresetEntry>& v) {
    std::vector<std::string> out;
    for (const ShaderPresetEntry& e : v) out.push_back(e.label);
    return out;
}

TEST(ShaderPresets, a_real_tree_lists_only_visible_glsl_files_sorted_by_label) {
    karvo_test::TempDir dir;
    const fs::path root = dir.path() / "assets/shaders";
    // Six of these thirteen are expected back. Shader.GLSLP shows that the extension matches in
    // either letter case. The others fail on the extension, or on a leading dot or underscore,
    // which hides a file and also everything below a folder so named.
    for (const char* f :
         {"Shader.GLSLP", "shader.glsl.bak", "shader.vert", "shader.slangp", "_internal/x.glsl",
          ".git/y.glsl", "_base.glsl", "a-b.glsl", "a_b.glsl", "sub/scan_lines-2x.glsl",
          "crt/crt-royale.glslp", "Scanlines_2x.glsl", "sub/.hidden.glsl"})
        touch(root / f);
    fs::create_directories(root / "emptydir.glsl");  // a folder, not a file
    // This file has a valid name and is reachable as linked/linked.glsl, yet no "Linked Linked" is
    // expected: a symlink to a folder is not followed.
    touch(dir.path() / "elsewhere/linked.glsl");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "linked");
    fs::create_symlink(root / "Shader.GLSLP", root / "alias.glsl");  // a link to a file counts

    const std::vector<ShaderPresetEntry> got = scan_shader_presets(root);
    // a-b.glsl and a_b.glsl both become "A B", and both stay in the list: equal labels are not
    // merged.
    const std::vector<std::string> want = {
        "A B", "A B", "Alias", "Crt Crt Royale", "Scanlines 2x", "Shader", "Sub Scan Lines 2x"};
    EXPECT_EQ(labels(got), want);
    for (const ShaderPresetEntry& e : got) {
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means that the path begins with the root folder.
        EXPECT_EQ(e.path.rfind(root.generic_string() + "/", 0), 0u) << e.path;
        EXPECT_EQ(e.path.find('\\'), std::string::npos);
    }
    EXPECT_EQ(got.back().path, (root / "sub/scan_lines-2x.glsl").generic_string());
}

// Each separator gives its own space, so "a--b" keeps two. Only the first character of a word is
// raised and the rest keeps its case: "xBR/lv2" gives "XBR Lv2", while "9x" starts with a digit
// and stays as it is.
TEST(ShaderPresets, labels_space_the_separators_and_capitalise_each_word) {
    struct Case {
        const char* rel;
        const char* want;
    } cases[] = {
        {"crt/crt-royale.glslp", "Crt Crt Royale"},
        {"Scanlines_2x.glsl", "Scanlines 2x"},
        {"sub/scan_lines-2x.glsl", "Sub Scan Lines 2x"},
        {"a--b.glsl", "A  B"},
        {"xBR/lv2.glsl", "XBR Lv2"},
        {"9x.glsl", "9x"},
    };
    for (const Case& c : cases) EXPECT_EQ(shader_preset_label(c.rel), c.want) << c.rel;
}

TEST(ShaderPresets, a_missing_folder_gives_an_empty_list_and_the_preview_none) {
    karvo_test::TempDir dir;
    // A folder that does not exist is an ordinary empty result, not an exception.
    EXPECT_TRUE(scan_shader_presets(dir.path() / "nope").empty());
    // An empty or null path means no choice. Any other path counts as a choice even when the list
    // is empty, hence "Custom" below.
    EXPECT_EQ(shader_preview({}, ""), "None");
    EXPECT_EQ(shader_preview({}, nullptr), "None");
    EXPECT_EQ(shader_preview({}, "/x/y.glsl"), "Custom");
}

TEST(ShaderPresets, preview_names_the_first_matching_preset_else_custom) {
    karvo_test::TempDir dir;
    const fs::path root = dir.path() / "shaders";
    touch(root / "a-b.glsl");
    touch(root / "a_b.glsl");
    touch(dir.path() / "outside.glsl");
    // An empty folder adds no entry, but it gives the path "sub/../a-b.glsl" a real folder to pass
    // through.
    fs::create_directories(root / "sub");
    const std::vector<ShaderPresetEntry> list = scan_shader_presets(root);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(shader_preview(list, (root / "a_b.glsl").c_str()), "A B");
    // The spelling differs from the listed path, so comparing the two strings alone would give
    // "Custom".
    EXPECT_EQ(shader_preview(list, (root / "sub/../a-b.glsl").c_str()), "A B");
    EXPECT_EQ(shader_preview(list, (dir.path() / "outside.glsl").c_str()), "Custom");
}

// For PLAYSTATION the result leads from the working folder to the preset: from prog/assets it
// drops "assets/", and from a sibling of prog it climbs with "../". The SUPER NINTENDO row has
// that same sibling folder but ignores it, and gets the path below the shader root with
// "assets/shaders/" in front. The folder "other" is never created, so the working folder need not
// exist.
TEST(ShaderPresets, the_stored_path_is_relative_to_the_working_folder) {
    karvo_test::TempDir dir;
    const fs::path program = dir.path() / "prog";
    const fs::path root = program / "assets/shaders";
    touch(root / "crt/crt-royale.glslp");
    const std::string preset = (root / "crt/crt-royale.glslp").generic_string();
    struct Case {
        const char* system;
        fs::path cwd;
        std::string want;
    } cases[] = {
        {"PLAYSTATION", program, "assets/shaders/crt/crt-royale.glslp"},
        {"PLAYSTATION", program / "assets", "shaders/crt/crt-royale.glslp"},
        {"PLAYSTATION", dir.path() / "other", "../prog/assets/shaders/crt/crt-royale.glslp"},
        {"SUPER NINTENDO", dir.path() / "other", "assets/shaders/crt/crt-royale.glslp"},
        {nullptr, program, "assets/shaders/crt/crt-royale.glslp"},
        {"PLAYSTATION", fs::path(), preset},  // no working folder: the full path
    };
    for (const Case& c : cases) EXPECT_EQ(shader_store_path(preset, c.system, c.cwd, root), c.want) << c.cwd;

    // The process's own working folder, as the row uses it.
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked and later tests do not inherit it.
    fs::current_path(program);
    const std::string stored = shader_store_path(preset, "PLAYSTATION", fs::current_path(), root);
    fs::current_path(before);
    EXPECT_EQ(stored, "assets/shaders/crt/crt-royale.glslp");
}

TEST(ShaderPresets, storing_needs_the_profile_and_refuses_a_path_too_long_for_the_setting) {
    auto m = std::make_unique<LauncherModel>();
    *m = LauncherModel{};
    std::string error;
    // With shader_offered unset the call reports success but writes nothing, so a true result
    // alone does not prove that the path was stored.
    EXPECT_TRUE(store_shader_path(m.get(), "assets/shaders/a.glsl", &error));
    EXPECT_STREQ(m->settings.shader_path, "");  // the profile offers no shaders
    m->shader_offered = 1;
    EXPECT_TRUE(store_shader_path(m.get(), "assets/shaders/a.glsl", &error));
    EXPECT_STREQ(m->settings.shader_path, "assets/shaders/a.glsl");
    EXPECT_EQ(error, "");

    // The longest path accepted: 511 characters and the terminating zero make 512 bytes.
    const std::string longest(511, 'x');
    EXPECT_TRUE(store_shader_path(m.get(), longest, &error));
    EXPECT_EQ(std::string(m->settings.shader_path), longest);
    // One character over the limit. The different letter would make even a partial copy show up in
    // the last check.
    EXPECT_FALSE(store_shader_path(m.get(), std::string(512, 'y'), &error));
    EXPECT_EQ(error, "The shader path is too long (at most 511 characters).");
    EXPECT_EQ(std::string(m->settings.shader_path), longest);  // kept, not cut
}

}  // namespace
