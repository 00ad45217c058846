// libFuzzer target for input.ini, as the runtime and the launcher read it:
// the runtime's reader takes each input as text, and the launcher's pad
// binding store reads it as a file, answers for every remembered pad and
// writes one binding back, keeping the file's other sections.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <SDL2/SDL.h>

#include "host/input/input_config.h"
#include "launcher/binds/pad_binds.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

// The rest of the host, reduced to what the reader calls.
int32_t controller_deadzone = 3277;
fs::path exe_dir_from_argv(const char*) { return fs::temp_directory_path(); }
void psx_keybinds_init(const char*) {}
namespace psdl {
int GetGamepadButtonFromString(const char* name) {
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : int(b);
}
}  // namespace psdl

namespace {

const fs::path& folder() {
    static const fuzz::ScratchFolder scratch("fuzz_input_ini");
    return scratch.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    input_config_reset_defaults();
    input_config_apply_text(text, "input.ini");

    const fs::path path = folder() / "input.ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    vui_pad_binds_reset_for_tests();
    const char* p = path.c_str();
    vui_pad_binds_init(&kPsxPadSpec, p);
    char id[64], name[64], label[128];
    const int known = vui_pad_binds_known_count(&kPsxPadSpec, p);
    for (int n = 0; n < known; ++n) {
        if (!vui_pad_binds_known_at(&kPsxPadSpec, p, n, id, sizeof id, name, sizeof name)) continue;
        for (int b = 0; b < 24; ++b) vui_pad_binds_label(&kPsxPadSpec, p, id, b, label, sizeof label);
        (void)vui_pad_binds_deadzone(&kPsxPadSpec, p, id);
    }
    vui_pad_binds_remember(&kPsxPadSpec, p, "03000000fuzz", "Fuzz Pad", 10);
    vui_pad_binds_set(&kPsxPadSpec, p, "03000000fuzz", 4, 1, 0, 0);
    return 0;
}
