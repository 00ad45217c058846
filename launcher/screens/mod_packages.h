// The Mods view's package page: install an archive, search, list the
// installed packages, show one in detail with its Enabled switch, installed
// versions, removal and package-level options. Everything goes through the
// model's mod provider table; the page keeps no catalogue of its own. The
// author line is shared with the feature page. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "include/vanto_launcher_mods.h"

struct LauncherModel;
struct LauncherTheme;

void draw_mod_packages(LauncherModel* m, const LauncherTheme* th);
// Case-blind (ASCII only) substring search over name, id, author and
// description joined by blanks; an empty or null query matches everything.
bool mod_text_matches(const char* query, const VantoLauncherCModPackage* pkg);
// "by: " and the author text, with each linked name drawn as a link.
void draw_linkified_mod_author(const char* author, const VantoLauncherCModAuthorLink* links, int32_t count,
                               const LauncherTheme* th);

// One piece of an author line: plain text, or a link with its URL.
struct ModAuthorPiece {
    std::string text;
    std::string url;  // empty: plain text
};
// The split the author line draws, in order.
std::vector<ModAuthorPiece> mod_author_pieces(const char* author, const VantoLauncherCModAuthorLink* links,
                                              int32_t count);
// Only http:// and https:// URLs (without blanks or control bytes) are ever
// handed to the desktop.
bool mod_link_openable(const char* url);
// The extension and label the Install button offers.
const char* mod_archive_extension(const VantoLauncherCModProvider* p);
const char* mod_archive_description(const VantoLauncherCModProvider* p);

// Whether each package id is listed, from one pass over the features; the
// same answers as launcher_mod_package_listed for every id.
class ModPackageVisibility {
public:
    void scan(const VantoLauncherCModProvider* p);
    bool listed(const char* package_id) const;

private:
    bool all_ = true;                          // switch off, or nothing to fetch
    std::vector<std::string> concealed_only_;  // sorted package ids
};

// Where the page drew its controls in the last frame (screen rectangles),
// for tests and scripted runs that press them.
struct ModPackagesProbe {
    ImVec2 install_min, install_max;
    ImVec2 enabled_min, enabled_max;
    ImVec2 version_min, version_max;
    ImVec2 remove_min, remove_max;
    ImVec2 popup_remove_min, popup_remove_max;
    ImVec2 popup_cancel_min, popup_cancel_max;
    std::string popup_text;                                       // the removal question while it is open
    std::vector<std::pair<int32_t, ImVec2>> rows;                 // package index, row centre
    std::vector<std::pair<std::string, ImVec2>> version_entries;  // version, entry centre
    std::vector<std::pair<std::string, ImVec2>> links;            // url, link centre
};
const ModPackagesProbe& mod_packages_probe();
