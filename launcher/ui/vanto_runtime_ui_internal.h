// Page walking shared by the menu model and its software renderer: one pass
// over the items finds the n-th entry of the current page without
// allocating (the renderer calls it while drawing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vanto_runtime_ui.h"

namespace vanto_ui {

struct PageEntry {
    const VantoRuntimeUiItem* item = nullptr;  // item entry, or null for a folder
    const char* folder = nullptr;              // folder name (not terminated), or null
    size_t folder_len = 0;
};

// Entries of the current page when `want` is past them; else fills *out with
// entry `want` and returns want + 1. 0 when the section is out of range.
uint64_t walk_page(const VantoRuntimeUi* ui, uint64_t want, PageEntry* out);
bool page_entry_at(const VantoRuntimeUi* ui, uint64_t index, PageEntry* out);

}  // namespace vanto_ui
