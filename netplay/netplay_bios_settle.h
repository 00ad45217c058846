/* How the players of a match agree on one BIOS image, and the texts that
 * explain a refusal. Pure functions; nothing calls them in this build. */
#ifndef KARVO_NETPLAY_BIOS_SETTLE_H
#define KARVO_NETPLAY_BIOS_SETTLE_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct NetplayBiosReport {
    uint32_t reported;     /* non-zero: the player sent a report */
    uint32_t has_openbios; /* can run the compiled-in OpenBIOS */
    uint32_t has_retail;   /* holds a retail BIOS dump */
    uint32_t prefers_openbios;
    uint32_t retail_crc; /* CRC-32 of the dump, 0 = none */
    uint32_t prefers_retail;
} NetplayBiosReport;

typedef struct NetplayBiosSettlement {
    uint32_t verdict;     /* 0 OpenBIOS, 1 retail image `crc`, 2 refused */
    uint32_t crc;         /* agreed retail CRC when verdict is 1, else 0 */
    int32_t first_player; /* players that make the refusal, -1 = none */
    int32_t second_player;
} NetplayBiosSettlement;

NetplayBiosSettlement* netplay_bios_settle(NetplayBiosSettlement* out, const NetplayBiosReport* players,
                                           int count);
const char* netplay_bios_token(int kind);
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosSettlement* verdict, const NetplayBiosReport* players,
                                   int count, char* buf, size_t size);

#ifdef __cplusplus
}
#endif
#endif
