// A backend table the size of the built-in one, its rows 0x40 apart, each
// calling a native function that returns at once: the dispatch benchmarks'
// shared fixture.
#pragma once

#include <vector>

#include "include/psx_cpu_state.h"
#include "runtime/exec/psx_bios_backend.h"

constexpr uint32_t kRows = 3990;  // the size of the built-in table

inline void native_return(CPUState* c) {
    c->pc = 0;
    c->pc = c->gpr[31];
}

struct Table {
    std::vector<PsxDispatchRow> rows;
    PsxBiosDispatcher d{};
    Table() {
        rows.reserve(kRows);
        for (uint32_t i = 0; i < kRows; ++i) rows.push_back({0x00001000u + 0x40u * i, native_return});
        d = PsxBiosDispatcher{rows.data(), kRows, nullptr, 0, 0};
    }
};

inline Table& table() {
    static Table t;
    return t;
}
