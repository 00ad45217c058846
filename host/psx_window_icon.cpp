// Window icon search and decoding. The file is untrusted input: its size and
// the image header are checked before stb_image allocates anything.
#include "host/psx_window_icon.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include "platform/fs.h"
#include "platform/stb_image_quiet.h"

#include "platform/sdl/psx_sdl.h"

namespace fs = std::filesystem;

namespace {

// Looks for karvo.png around the program's folder, remembers the outcome and turns the image into
// RGBA pixels for an SDL window. psx_apply_window_icon runs the whole chain: the search, the
// decoder, then the hand-over to SDL. The search result sits in plain statics without a lock, so
// calls that search or reset must not overlap on different threads.
std::string s_cached;
bool s_resolved = false;
bool s_module_override = false;
fs::path s_module_dir;

fs::path parent_of_absolute(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a.parent_path();
}

fs::path module_dir() {
    if (s_module_override) return s_module_dir;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// Tries the sources in turn and takes the first that yields a non-empty folder: the executable's
// own, that of the APPIMAGE variable, that of the hint, then SDL's base path. The last resort "."
// keeps the result from being empty, so the caller can append to it unchecked.
fs::path base_folder(const char* hint) {
    fs::path b = module_dir();
    if (!b.empty()) return b;
    if (const char* app = std::getenv("APPIMAGE"); app && *app) {
        b = parent_of_absolute(app);
        if (!b.empty()) return b;
    }
    if (hint && *hint) {
        b = parent_of_absolute(hint);
        if (!b.empty()) return b;
    }
    if (char* sdl = SDL_GetBasePath()) {
        b = sdl;
        SDL_free(sdl);
        if (!b.empty()) return b;
    }
    return ".";
}

}  // namespace

const char* psx_window_icon_path(const char* hint) {
    if (s_resolved) return s_cached.c_str();
    const fs::path b = base_folder(hint);
    for (const fs::path& c : {b / "assets" / "karvo.png", b / "karvo.png", b / ".." / "assets" / "karvo.png"}) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) {
            s_cached = c.string();
            break;
        }
    }
    // Set on a miss too: the empty string is then the remembered answer, and later calls do not
    // touch the disk again.
    s_resolved = true;
    return s_cached.c_str();
}

bool psx_window_icon_decode(const fs::path& file, std::vector<uint8_t>& rgba, int* w, int* h) {
    std::vector<uint8_t> bytes;
    if (!platform::read_file_limited(file, kIconMaxFileBytes, bytes, nullptr) || bytes.empty()) return false;
    int iw = 0, ih = 0, comp = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &iw, &ih, &comp)) return false;
    if (iw <= 0 || ih <= 0 || iw > kIconMaxSide || ih > kIconMaxSide) return false;
    // The final 4 asks stb_image for four channels whatever the file holds, which is why the copy
    // below takes w * h * 4 bytes; a 256 x 256 icon gives 262144.
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &iw, &ih, &comp, 4);
    if (!px) return false;
    const bool ok = iw > 0 && ih > 0;
    if (ok) {
        rgba.assign(px, px + size_t(iw) * size_t(ih) * 4);
        *w = iw;
        *h = ih;
    }
    // The pixels belong to stb_image, so they are released here on both outcomes, after the copy
    // into rgba.
    stbi_image_free(px);
    return ok;
}

void psx_apply_window_icon(SDL_Window* window, const char* hint) {
    if (!window) return;
    const char* path = psx_window_icon_path(hint);
    if (!*path) return;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    if (psx_window_icon_decode(fs::path(path), rgba, &w, &h)) psdl::SetWindowIconRGBA(window, rgba.data(), w, h);
}

void psx_window_icon_reset_for_tests(const fs::path& module_dir) {
    s_cached.clear();
    s_resolved = false;
    s_module_override = !module_dir.empty();
    s_module_dir = module_dir;
}
