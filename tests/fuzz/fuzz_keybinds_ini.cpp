// libFuzzer target for keybinds.ini, as the runtime and the launcher read it:
// each input becomes keybinds.ini in a scratch folder. The runtime's tables
// are read, used for a pad word and saved; reading the saved file again must
// give the same tables. The launcher's store reads the same file and writes
// one binding back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/psx_keybinds.h"
#include "launcher/binds/psx_binds.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
    static const fuzz::ScratchFolder scratch("fuzz_keybinds_ini");
    return scratch.dir;
}

struct Tables {
    int32_t main[kKeybindPlayers][kKeybindRows];
    int32_t alt[kKeybindPlayers][kKeybindRows];
};

Tables snapshot() {
    Tables t;
    for (int p = 0; p < kKeybindPlayers; ++p)
        for (int r = 0; r < kKeybindRows; ++r) {
            t.main[p][r] = psx_keybinds_get_button(p, r);
            t.alt[p][r] = psx_keybinds_get_button_alt(p, r);
        }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path keybinds = folder() / "keybinds.ini";
    const fs::path input = folder() / "input.ini";
    auto write_input = [&] {
        std::ofstream out(keybinds, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    write_input();

    psx_keybinds_init(input.c_str());
    const Tables first = snapshot();
    static uint8_t held[512];
    std::memset(held, 1, sizeof held);
    uint8_t sticks[4];
    for (int p = 0; p < kKeybindPlayers; ++p) {
        (void)psx_keybinds_pad_word(held, p);
        psx_keybinds_sticks(held, p, sticks);
    }
    psx_keybinds_save();
    psx_keybinds_init(input.c_str());
    const Tables second = snapshot();
    if (std::memcmp(&first, &second, sizeof first) != 0) std::abort();  // the save lost a binding

    write_input();
    vui_psx_binds_reset_for_tests();
    vui_psx_binds_init(keybinds.c_str());
    for (int p = 0; p < 5; ++p)
        for (int b = 0; b < 24; ++b) (void)vui_psx_binds_code_name(vui_psx_binds_get(keybinds.c_str(), p, b));
    vui_psx_binds_set(keybinds.c_str(), 0, 0, 4);
    vui_psx_binds_save(keybinds.c_str());
    return 0;
}
