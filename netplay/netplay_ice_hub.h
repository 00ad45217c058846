/* The peer-to-peer hub's transport choice and seat-to-slot mapping. Pure
 * functions; nothing calls them in this build. */
#ifndef KARVO_NETPLAY_ICE_HUB_H
#define KARVO_NETPLAY_ICE_HUB_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
int psx_transport_decide(int transport, int b, int c, int d, int e, int f, int g);
int psx_ice_hub_map_seats(const int32_t* slot_seats, int by_table, int slot_count, int seat_offset,
                          const int32_t* conn_seats, uint32_t conn_count, int32_t* conn_slots,
                          uint32_t* error);
const char* psx_ice_hub_map_error_text(uint32_t code);
#ifdef __cplusplus
}
#endif
#endif
