// In-memory mod packages for the package manager's tests and fuzz targets:
// only what every package carries (format 9, its id as its name, one target
// matching every game); callers add features, options and patches.
#pragma once

#include <string>

#include "mods/mod_packages.h"

inline KarvoV4::ModPackage bare_mod_package(const std::string& id, const std::string& version = "1.0.0") {
    KarvoV4::ModPackage p;
    p.format_version = 9;
    p.id = id;
    p.version = version;
    p.name = id;
    p.targets.push_back({"*", "", ""});
    return p;
}
