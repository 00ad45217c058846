// UDP port checks for the netplay pages: whether a port can be bound here, a
// free port near a preferred one, a guest's local bind address, and the port
// part of an endpoint text. No socket is ever kept open: each probe binds
// and closes at once.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int kLauncherDefaultUdpPort = 7777;

// The network stack needs no start-up here; kept so callers read the same:
// 0 for the first call in the process, 1 after that.
int vav_net_startup();

// 1 when a UDP socket can be bound to the port on the probe address; 0 for
// a port outside 1..65535 or a failed bind.
int launcher_udp_port_available(int port);
// The first bindable port from start upwards over count ports (32 when
// count <= 0), never past 65535; start outside 1..65535 means 7777; -1 when
// none is free.
int launcher_udp_find_free_port(int start, int count);
// "0.0.0.0:<port>" for the first bindable port of 7778..7809; 0 when written,
// -1 when none is free, the buffer is null or under 16 bytes, or the text
// does not fit.
int launcher_udp_prepare_guest_bind(char* buffer, size_t size);

// The decimal after the last ':' when it lies in 1..65535, else 7777 (null or
// empty text, no ':', nothing or anything but digits after it).
int launcher_endpoint_port(const char* text);
// Rewrites the buffer as "<host>:<port>", host being the text before the
// last ':' (or all of it), "0.0.0.0" when empty. 0 when written; -1 for a
// null buffer, size under 4, a port outside 1..65535, a host over 63
// characters or a result that does not fit (the buffer is then unchanged).
int launcher_endpoint_set_port(char* buffer, size_t size, int port);

// Probes bind to every interface; tests narrow them to one address (host
// byte order, e.g. 0x7F000001).
void launcher_udp_set_probe_address(uint32_t ipv4);
