/* Address index of a widescreen site table: the tables keep configuration
 * order (the first matching entry wins), and the interpreter asks for every
 * instruction of a kind, so lookups go through this sorted copy of the
 * addresses with a range check in front. Internal to the hook modules. */
#ifndef KARVO_RUNTIME_GPU_WS_SITE_INDEX_H
#define KARVO_RUNTIME_GPU_WS_SITE_INDEX_H

#include <stdint.h>

#include <algorithm>

template <int Cap>
struct WsSiteIndex {
    uint32_t addr[Cap];  // ascending; equal addresses in configuration order
    uint16_t slot[Cap];  // table entry of addr[i]
    int32_t n = 0;

    void build(const uint32_t* addresses, int count, int stride_words) {
        n = 0;
        for (int i = 0; i < count && i < Cap; ++i) {
            addr[n] = addresses[(size_t)i * (size_t)stride_words];
            slot[n] = (uint16_t)i;
            ++n;
        }
        // Insertion sort keeps equal addresses in configuration order.
        for (int i = 1; i < n; ++i) {
            const uint32_t a = addr[i];
            const uint16_t s = slot[i];
            int j = i - 1;
            for (; j >= 0 && addr[j] > a; --j) {
                addr[j + 1] = addr[j];
                slot[j + 1] = slot[j];
            }
            addr[j + 1] = a;
            slot[j + 1] = s;
        }
    }

    // First entry (in configuration order) at key that match() accepts, or -1.
    template <typename Match>
    int find(uint32_t key, Match match) const {
        if (n == 0 || key < addr[0] || key > addr[n - 1]) return -1;
        int i = (int)(std::lower_bound(addr, addr + n, key) - addr);
        for (; i < n && addr[i] == key; ++i)
            if (match(slot[i])) return slot[i];
        return -1;
    }
};

#endif
