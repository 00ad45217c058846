// libFuzzer target for the replacement name parser: every accepted name
// must give a consistent key whose canonical stem parses back to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/hdtex/named_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.c_str();  // the parser takes C text
    NamedTextureKey key{};
    if (!named_texture_parse_name(name.c_str(), &key)) return 0;
    if (!valid_key(key)) std::abort();
    std::string s = stem(key);
    if (s.empty()) std::abort();
    NamedTextureKey again{};
    if (!named_texture_parse_name(s.c_str(), &again) || std::memcmp(&again, &key, sizeof key) != 0)
        std::abort();
    char buf[192];
    if (!named_texture_format_name(&key, buf, sizeof buf) || s != buf) std::abort();
    return 0;
}
