// Dynamic libraries (platform/dynlib.h) over dlopen/dlsym, and a bounded ELF64
// .dynsym reader for listing what a library exports without running any of
// its code (the BIOS module and overlay checks use it).
//
// Design notes (the reader): the file is read whole; every header field that
// is an offset, a size or an index is checked against the bytes actually
// present, with overflow-safe arithmetic, before anything is read through it.
#include "platform/dynlib.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>

#include "platform/fs.h"

namespace platform {
namespace {

// Holds the text of the latest failure in dynlib_open or dynlib_symbol on this thread. A success
// does not clear it, so it means something only right after one of them returned null. The ELF
// functions report through their error argument instead.
thread_local std::string t_last_error;

// [off, off+len) lies inside [0, size).
bool in_bounds(uint64_t off, uint64_t len, uint64_t size) {
    // The first test keeps size - off from wrapping, and off + len is not computed, so a huge len
    // cannot wrap back into range. With size 100, off 90 and len 20 fail because 20 > 10, while
    // off 100 and len 0 pass.
    return off <= size && len <= size - off;
}

template <typename T>
T load(const uint8_t* p) {
    // Copied rather than read through a cast pointer, because offsets taken from a file need not
    // be aligned for T. The caller must have checked the bounds.
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

}  // namespace

DynLib* dynlib_open(const char* path) {
    if (!path || !*path) {
        t_last_error = "cannot open a library with an empty name";
        return nullptr;
    }
    // Drops any older error, so that the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols from resolving references in libraries loaded later.
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        t_last_error = std::string("cannot open library ") + path + ": " + (e ? e : "unknown error");
        return nullptr;
    }
    return static_cast<DynLib*>(h);
}

void* dynlib_symbol(DynLib* lib, const char* name) {
    if (!lib || !name) {
        t_last_error = "cannot look up a symbol without a library and a name";
        return nullptr;
    }
    dlerror();
    void* s = dlsym(static_cast<void*>(lib), name);
    // A symbol whose address really is null also counts as a failure; dlerror then has no text,
    // hence the fallback.
    if (!s) {
        const char* e = dlerror();
        t_last_error = std::string("cannot find symbol ") + name + ": " + (e ? e : "its address is null");
    }
    return s;
}

void dynlib_close(DynLib* lib) {
    if (lib) dlclose(static_cast<void*>(lib));
}

std::string dynlib_last_error() {
    return t_last_error;
}

// Fills names with the sorted, distinct exports. On a refusal names keeps its old contents, since
// results gather in a local vector first.
bool elf_list_exports_from_memory(const uint8_t* data, size_t size, std::vector<std::string>& names,
                                  std::string* error) {
    auto refuse = [&](const std::string& why) {
        if (error) *error = "not a usable ELF64 shared object: " + why;
        return false;
    };
    if (!data || size < sizeof(Elf64_Ehdr)) return refuse("the file is shorter than an ELF header");
    const Elf64_Ehdr eh = load<Elf64_Ehdr>(data);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return refuse("the ELF magic number is missing");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64) return refuse("it is not a 64-bit ELF file");
    if (eh.e_ident[EI_DATA] != ELFDATA2LSB) return refuse("it is not little-endian");
    if (eh.e_ident[EI_VERSION] != EV_CURRENT)
        return refuse("its ELF version is " + std::to_string(eh.e_ident[EI_VERSION]));
    if (eh.e_type != ET_DYN && eh.e_type != ET_EXEC)
        return refuse("its type " + std::to_string(eh.e_type) + " is not a shared object or program");
    if (eh.e_ehsize < sizeof(Elf64_Ehdr))
        return refuse("its header size " + std::to_string(eh.e_ehsize) + " is too small");
    if (eh.e_shoff == 0) return refuse("it has no section headers");
    if (eh.e_shentsize != sizeof(Elf64_Shdr))
        return refuse("its section header size is " + std::to_string(eh.e_shentsize));
    // Checks one header only: the section count may itself have to be read from header 0.
    if (!in_bounds(eh.e_shoff, sizeof(Elf64_Shdr), size))
        return refuse("its section headers lie past the end of the file");

    // Does no checking of its own, so i must already be known to lie inside the verified table.
    auto shdr = [&](uint64_t i) { return load<Elf64_Shdr>(data + eh.e_shoff + i * sizeof(Elf64_Shdr)); };
    uint64_t shnum = eh.e_shnum;
    if (shnum == 0) shnum = shdr(0).sh_size;  // extended numbering
    if (shnum == 0) return refuse("it has no sections");
    // The division comes first so that the multiplication cannot wrap: a 6400-byte file allows at
    // most 100 headers of 64 bytes, whereas a count of 2^58 times 64 would wrap to 0 and pass the
    // second test.
    if (shnum > (size / sizeof(Elf64_Shdr)) || !in_bounds(eh.e_shoff, shnum * sizeof(Elf64_Shdr), size))
        return refuse("its " + std::to_string(shnum) + " section headers lie past the end of the file");

    uint64_t dynsym_index = 0;
    // Section 0 is reserved in ELF, so index 0 can stand for "not found".
    for (uint64_t i = 1; i < shnum; ++i)
        if (shdr(i).sh_type == SHT_DYNSYM) {
            dynsym_index = i;
            break;
        }
    if (dynsym_index == 0) return refuse("it has no .dynsym section");
    const Elf64_Shdr sym = shdr(dynsym_index);
    if (sym.sh_entsize != sizeof(Elf64_Sym))
        return refuse("its .dynsym entry size is " + std::to_string(sym.sh_entsize));
    if (!in_bounds(sym.sh_offset, sym.sh_size, size))
        return refuse("its .dynsym section lies past the end of the file");
    if (sym.sh_size % sizeof(Elf64_Sym) != 0)
        return refuse("its .dynsym size is not a whole number of entries");
    if (sym.sh_link == 0 || sym.sh_link >= shnum)
        return refuse("its .dynsym names a string table " + std::to_string(sym.sh_link) +
                      " that does not exist");
    const Elf64_Shdr str = shdr(sym.sh_link);
    if (str.sh_type != SHT_STRTAB) return refuse("the string table of its .dynsym is not a string table");
    if (!in_bounds(str.sh_offset, str.sh_size, size))
        return refuse("its .dynstr section lies past the end of the file");
    // The zero test must come first, or the index of the last byte would underflow.
    if (str.sh_size == 0 || data[str.sh_offset + str.sh_size - 1] != '\0')
        return refuse("its .dynstr section does not end in a NUL byte");

    const char* strtab = reinterpret_cast<const char*>(data + str.sh_offset);
    const uint64_t count = sym.sh_size / sizeof(Elf64_Sym);
    std::vector<std::string> out;
    // Entry 0 is the reserved null symbol. A table with no further entries gives an empty list and
    // success.
    for (uint64_t i = 1; i < count; ++i) {
        const Elf64_Sym s = load<Elf64_Sym>(data + sym.sh_offset + i * sizeof(Elf64_Sym));
        // Tested before the filters, so a bad name offset refuses the whole file even on a symbol
        // that would be skipped.
        if (s.st_name >= str.sh_size)
            return refuse("symbol " + std::to_string(i) + " has a name offset past its string table");
        // Undefined symbols are imports, not exports.
        if (s.st_shndx == SHN_UNDEF) continue;
        unsigned bind = ELF64_ST_BIND(s.st_info), type = ELF64_ST_TYPE(s.st_info);
        unsigned vis = ELF64_ST_VISIBILITY(s.st_other);
        if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
        if (vis != STV_DEFAULT && vis != STV_PROTECTED) continue;
        if (type == STT_SECTION || type == STT_FILE) continue;
        const char* name = strtab + s.st_name;  // NUL-terminated: the table ends in NUL
        if (!*name) continue;
        out.emplace_back(name);
    }
    // std::unique removes only adjacent repeats, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    names = std::move(out);
    return true;
}

bool elf_list_exports(const std::filesystem::path& file, std::vector<std::string>& names,
                      std::string* error) {
    // Only regular files: a device such as /dev/zero would never end.
    std::error_code ec;
    auto st = std::filesystem::status(file, ec);
    // If the status query itself fails, read_file still runs and decides the outcome.
    if (!ec && st.type() != std::filesystem::file_type::regular) {
        if (error) *error = file.string() + " is not a regular file";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!read_file(file, bytes, error)) return false;
    std::string why;
    if (!elf_list_exports_from_memory(bytes.data(), bytes.size(), names, &why)) {
        if (error) *error = file.string() + " is " + why;
        return false;
    }
    return true;
}

}  // namespace platform
