// libFuzzer target for the CHD reader: the input becomes a memory-backed file
// that is opened, its metadata listed and every hunk read (at most 4096).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/disc/chd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("fuzz_chd", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    chd_file* chd = nullptr;
    if (done == size && chd_open(path, CHD_OPEN_READ, nullptr, &chd) == CHDERR_NONE) {
        char text[256];
        for (uint32_t i = 0; i < 200; ++i) {
            uint32_t len = 0;
            if (chd_get_metadata(chd, CHDMETATAG_WILDCARD, i, text, sizeof text, &len, nullptr, nullptr) !=
                CHDERR_NONE)
                break;
        }
        const chd_header* h = chd_get_header(chd);
        std::vector<uint8_t> buf(h->hunkbytes);
        for (uint32_t i = 0; i < h->totalhunks && i < 4096; ++i) chd_read(chd, i, buf.data());
        chd_close(chd);
    }
    close(fd);
    return 0;
}
