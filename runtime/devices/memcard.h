/* Memory-card image files: the two 128 KiB card images kept in memory, their
 * loading or formatted creation at start-up, frame reads and writes for the
 * card protocol (sio.cpp), whole-image write-back, and the file summary the
 * launcher's memory-card page asks for. Called on the guest thread. */
#ifndef KARVO_MEMCARD_H
#define KARVO_MEMCARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMCARD_IMAGE_BYTES 131072u /* 1024 frames of 128 bytes */
#define MEMCARD_FRAME_BYTES 128u
#define MEMCARD_FRAMES 1024u
#define MEMCARD_PATH_MAX 512u

/* One port's start-up configuration. */
typedef struct MemcardSlotConfig {
    const char* path; /* image file, null or empty = "<dir>/card<n>.mcd" */
    int32_t enabled;  /* 0 = the port stays empty */
} MemcardSlotConfig;

/* What memcard_summary_path finds in a file. */
typedef struct MemcardSummary {
    int32_t exists;       /* something is there (a file, or a folder or FIFO that is no card) */
    int32_t valid;        /* 131,072 bytes read and the image begins "MC" */
    int32_t used_blocks;  /* directory frames marked used */
    int32_t total_blocks; /* always 15 */
    uint8_t used[15];     /* per directory frame 1-15: 1 = used */
    int64_t mtime;        /* seconds, 0 when the status call failed */
    uint64_t bytes_read;  /* at most 131,072 */
} MemcardSummary;

int memcard_init_slots(const char* dir, const MemcardSlotConfig* slots); /* ports present */
int memcard_init(const char* dir);
int memcard_is_present(int port);
int memcard_read_sector(int port, int frame, uint8_t* out);
int memcard_write_sector(int port, int frame, const uint8_t* data);
void memcard_flush(int port);
void memcard_flush_all(void);
void memcard_format(uint8_t* image);
int memcard_format_file(const char* path);
int memcard_summary_path(const char* path, MemcardSummary* summary);
int memcard_export_raw(int port, uint8_t* dst);
int memcard_import_raw(int port, const uint8_t* src);
int memcard_rebind_dir(const char* dir);
int memcard_rebind_paths(const char* path1, const char* path2);
int memcard_rebind_path(int port, const char* path);
int memcard_reload_bound(void);
int memcard_debug_info(int port, const char** path, uint8_t* byte0, uint8_t* byte1, int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int port, uint32_t offset, uint32_t len, uint8_t* dst);
/* The last refusal of a port's image file ("" when none): one sentence. */
const char* memcard_last_error(int port);
int memcard_is_dirty(int port);

#ifdef __cplusplus
}
#endif
#endif
