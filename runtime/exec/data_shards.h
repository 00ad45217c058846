/* Data shards: the thread-switch notice. Stand-ins until guest code
 * execution's data shards land. */
#ifndef KARVO_DATA_SHARDS_H
#define KARVO_DATA_SHARDS_H
#ifdef __cplusplus
extern "C" {
#endif
extern int g_ds_recording; /* a data-shard capture records */
void ds_note_thread_switch(void);
#ifdef __cplusplus
}
#endif
#endif
