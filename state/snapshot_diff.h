// Section-by-section comparison of two machine snapshots (raw or with
// compressed sections), for tests and diagnostics: which sections differ,
// where the first difference sits and, for the device records that name
// their fields, which field it falls in. Reads only; never applies anything.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace snapshot_diff {

// One section of a snapshot, inflated.
struct Section {
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
};

// The sections in file order; false (with `error` set) for a buffer that
// is not a snapshot or whose sections do not parse or inflate.
bool split(const uint8_t* data, size_t size, std::vector<Section>* out, std::string* error = nullptr);

// The short name of a section id ("cpu", "ram", "spu", ...; "id%u" else).
std::string section_name(uint32_t id);

struct Difference {
    uint32_t id = 0;
    bool missing_a = false, missing_b = false;  // present in one snapshot only
    uint64_t len_a = 0, len_b = 0;
    uint64_t first = 0;   // offset of the first differing byte
    uint64_t bytes = 0;   // differing bytes over the common length
    std::string field;    // the record field at `first`, when the section names its fields
    std::string detail;   // records up to 64 bytes: "@offset a/b" for each differing u32 word
};

// Every section whose bytes differ, in the order of snapshot a (then the
// ones only b has). An empty result with *ok true means equal machines.
std::vector<Difference> compare(const uint8_t* a, size_t an, const uint8_t* b, size_t bn, bool* ok = nullptr,
                                std::string* error = nullptr);

// One line per difference, e.g. "spu(9) len 3316: 2 bytes differ from 3290 (capture_pos)";
// "equal" when there is none.
std::string describe(const std::vector<Difference>& diffs);

}  // namespace snapshot_diff
