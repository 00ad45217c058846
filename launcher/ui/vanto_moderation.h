// The players the user ignores (chat hidden) or blocks (hidden everywhere,
// and kept out of matchmaking), keyed by the lobby server's account id, in
// one process-wide table mirrored to "moderation.ini". Labels only make the
// file readable and are never matched. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    VANTO_MODERATION_NONE = 0,
    VANTO_MODERATION_IGNORED = 1,
    VANTO_MODERATION_BLOCKED = 2,
    VANTO_MODERATION_MAX_ENTRIES = 512,
};

// Empties the table and reads "<directory>/moderation.ini" ("." when null
// or empty) when it exists. A file that exists but cannot be read leaves an
// empty list that is never saved over it.
void vanto_moderation_load(const char* directory);
// 0 after the whole file was replaced; -1 before any load, for a file that
// could not be read at load, or a failed write ("[launcher] cannot write").
int32_t vanto_moderation_save(void);
int32_t vanto_moderation_level(const char* account_id);
int32_t vanto_moderation_is_ignored(const char* account_id);
int32_t vanto_moderation_is_blocked(const char* account_id);
// Level 0 removes (the last entry takes its place), 1 or 2 sets; saved after
// every change. Ids that could not be read back from the file or would
// split the blocked list (blanks at either end, control bytes, "=", ";",
// or a leading "#" or "[") are refused; labels lose control bytes.
void vanto_moderation_set(const char* account_id, const char* label, int32_t level);
int32_t vanto_moderation_count(void);
int32_t vanto_moderation_get(int32_t index, char* id, size_t id_cap, char* label, size_t label_cap,
                             int32_t* level);
// The blocked ids joined with ";"; returns the full length, writes whole ids
// only as long as each fits with its separator and the terminator.
size_t vanto_moderation_blocked_list(char* buffer, size_t capacity);
}
