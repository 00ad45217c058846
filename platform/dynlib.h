// Dynamic libraries (platform/dynlib.h): the stand-in for LoadLibraryA,
// GetProcAddress and FreeLibrary, plus a reader of an ELF64 file's exported
// symbol names that reads the file without loading it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct DynLib;  // opaque

// dlopen(path, RTLD_NOW | RTLD_LOCAL); nullptr on failure, with the sentence
// in dynlib_last_error(). A name without '/' is searched the loader's way.
DynLib* dynlib_open(const char* path);
// dlsym; nullptr when the library has no such symbol (see dynlib_last_error).
void* dynlib_symbol(DynLib* lib, const char* name);
// dlclose; nullptr is ignored.
void dynlib_close(DynLib* lib);
// The last failure of dynlib_open/dynlib_symbol on this thread, one sentence.
std::string dynlib_last_error();

// The defined exported symbol names (global or weak binding, default or
// protected visibility) of an ELF64 little-endian shared object, from its
// .dynsym section: sorted, without duplicates. Every offset and size is
// checked against the file; anything malformed is refused with a sentence.
bool elf_list_exports(const std::filesystem::path& file, std::vector<std::string>& names, std::string* error);
bool elf_list_exports_from_memory(const uint8_t* data, size_t size, std::vector<std::string>& names,
                                  std::string* error);

}  // namespace platform
