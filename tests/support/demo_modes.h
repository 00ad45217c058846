// The demo's end-to-end tests run interpreted, and native too where the
// demo's title unit is linked in; plus the numbered state slot files a run
// leaves in its work folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace karvo_test {

// The modes a demo test runs in: false interpreted, true native.
inline ::testing::internal::ParamGenerator<bool> demo_modes() {
#if defined(KARVO_E2E_NATIVE_UNIT)
    static constexpr bool kModes[] = {false, true};
#else
    static constexpr bool kModes[] = {false};
#endif
    return ::testing::ValuesIn(kModes);
}

inline std::string demo_mode_name(const ::testing::TestParamInfo<bool>& i) {
    return i.param ? "native" : "interpreted";
}

// The built-in BIOS's state file of `slot` under `work`; empty when none.
inline std::filesystem::path demo_slot_file(const std::filesystem::path& work, int slot) {
    const std::filesystem::path dir = work / "states" / "openbios";
    char tail[32];
    std::snprintf(tail, sizeof tail, "_slot%02d.pst", slot);
    if (std::filesystem::exists(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().find(tail) != std::string::npos) return e.path();
    return {};
}

}  // namespace karvo_test
