// Folder links: the folder check, the file: URL text rules and the opener
// every "open folder" button goes through.
#include "launcher/screens/directory_links.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "platform/sdl/psx_sdl.h"

namespace fs = std::filesystem;

namespace {

// On failure the platform's message goes into `error`, or a fixed sentence when that message is
// null or empty, so the caller has something to show. `error` is left untouched on success.
bool open_with_platform(const char* url, std::string& error) {
    if (psdl::OpenURL(url)) return true;
    const char* e = psdl::GetError();
    error = e && *e ? e : "The system folder opener failed.";
    return false;
}

LauncherUrlOpener s_opener = open_with_platform;

// The slash counts as unreserved here so that separators survive encoding. Bytes from 0x80 up fail
// every test, so a non-ASCII name is encoded byte by byte.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// `raw` is the path as given (its first two characters decide a UNC root),
// `norm` its normal form. With `backslash_separates` false a backslash is a
// name character and is encoded.
std::string url_of(const std::string& raw, std::string norm, bool backslash_separates) {
    if (backslash_separates) {
        for (char& c : norm)
            if (c == '\\') c = '/';
        const auto sep = [](char c) { return c == '/' || c == '\\'; };
        // Normalizing may drop one or both leading separators of a UNC root, so `raw` decides and
        // the missing ones are put back. For example, "/server/share" gains one slash and becomes
        // "//server/share".
        if (raw.size() >= 2 && sep(raw[0]) && sep(raw[1])) {
            if (norm.empty()) {
                norm = "//";
            } else if (norm[0] != '/') {
                norm = "//" + norm;
            } else if (norm.size() < 2 || norm[1] != '/') {
                norm = "/" + norm;
            }
        }
    }
    if (norm.empty()) return "file:///";
    std::string url = norm.size() > 1 && norm[0] == '/' && norm[1] == '/' ? "file:"
                      : norm[0] == '/'                                    ? "file://"
                                                                          : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < norm.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(norm[i]);
        // The colon stays literal only as the second character with a slash after it, as in
        // "C:/Games". Elsewhere it is part of a name and becomes %3A.
        const bool drive_colon = c == ':' && i == 1 && norm.size() > 2 && norm[2] == '/';
        if (unreserved(c) || drive_colon) {
            url += static_cast<char>(c);
        } else {
            // One byte becomes two hex digits, high half first: a space, 0x20, gives "%20".
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        const unsigned char c = *p;
        int n = 0;
        unsigned cp = 0, min = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        ++p;
        // The terminating zero is not a continuation byte, so a sequence cut off at the end fails
        // here before anything past the string is read.
        for (int k = 0; k < n; ++k, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        // `min` is the smallest value that needs this length: the bytes C0 80 decode to 0, which
        // is below 0x80, so they are refused as overlong.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

}  // namespace

// Backslashes are separators here on every platform, unlike in launcher_directory_url, where the
// running system decides.
std::string launcher_directory_path_url(const fs::path& folder) {
    return url_of(folder.string(), folder.lexically_normal().string(), true);
}

bool launcher_directory_url(const char* folder, std::string& url, std::string& error) {
    url.clear();
    error.clear();
    if (!folder || !*folder) {
        error = "No folder selected.";
        return false;
    }
    try {
        // Throwing sends this case through the handler below, which adds the "Invalid folder path"
        // prefix.
        if (!valid_utf8(folder)) throw std::runtime_error("the text is not valid UTF-8");
        const fs::path given(reinterpret_cast<const char8_t*>(folder));
        std::error_code ec;
        const fs::path abs = fs::absolute(given, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        const fs::file_status st = fs::status(abs, ec);
        if (st.type() == fs::file_type::directory) {
            // A real folder: on this system only "/" separates its components.
            const bool windows = fs::path::preferred_separator == '\\';
            url = url_of(abs.string(), abs.lexically_normal().string(), windows);
            return true;
        }
        // A missing path or a non-directory parent may also set `ec`. Those two fall through to
        // the plain "does not exist" sentence, while other failures, such as denied access, report
        // the system's own text.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            error = ec.message();
            return false;
        }
        error = "The selected folder does not exist.";
        return false;
    } catch (const std::exception& e) {
        url.clear();
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}

bool launcher_open_directory(const char* folder, std::string& error) {
    std::string url;
    // The opener is reached only with a checked folder. On failure `error` already holds the
    // reason.
    if (!launcher_directory_url(folder, url, error)) return false;
    return s_opener(url.c_str(), error);
}

void launcher_set_url_opener(LauncherUrlOpener opener) {
    s_opener = opener ? opener : open_with_platform;
}
