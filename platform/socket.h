// Loopback TCP sockets (platform/socket.h): the debug server's listener and
// its connections, plus a client side for tests and tools. Every TCP address
// is 127.0.0.1; there is no way to bind or connect anywhere else. The one UDP
// call only probes whether a port can be bound, and keeps no socket.
//
// Design notes: sockets are plain descriptors (-1 = none), close-on-exec so a
// child program never inherits one. Sends never raise SIGPIPE. A listener
// blocked in accept is woken by socket_wake from another thread; a
// connection blocked in a receive or send is woken the same way.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr int kNoSocket = -1;

// A TCP socket with SO_REUSEADDR set; kNoSocket and *error = errno on failure.
int socket_open_tcp(int* error);
// Binds to 127.0.0.1:port (0 picks a free port); false and *error = errno.
bool socket_bind_loopback(int fd, int port, int* error);
bool socket_listen(int fd, int backlog, int* error);
// The local port a socket is bound to, or -1.
int socket_local_port(int fd);

// Waits for a connection; kNoSocket when the listener failed or was woken.
int socket_accept(int listener, int* error);
// Makes blocked and later accepts, receives and sends on fd return at once.
// The descriptor stays open until socket_close.
void socket_wake(int fd);
void socket_close(int fd);

// Receives at most n bytes, waiting at most timeout_ms (< 0: no limit).
// Returns the bytes read (> 0), 0 when the peer closed, -1 on failure or
// time-out (*error = errno, ETIMEDOUT for the time-out).
long socket_recv(int fd, void* buf, size_t n, int timeout_ms, int* error);
// One blocking send of at most n bytes (no SIGPIPE); the bytes sent, or
// -1 with *error (EAGAIN when the send time-out passed).
long socket_send(int fd, const void* data, size_t n, int* error);
// Blocking sends give up after ms milliseconds (SO_SNDTIMEO); 0 = never.
bool socket_set_send_timeout(int fd, int ms);
bool socket_set_nonblocking(int fd, bool on);
// The kernel's send (SO_SNDBUF) or receive (SO_RCVBUF) buffer size; a set
// size turns the kernel's own sizing off.
bool socket_set_buffer_sizes(int fd, int send_bytes, int receive_bytes);

// Readiness of several sockets at once. Set fd (kNoSocket entries are
// skipped) and what to wait for; poll fills in what happened.
struct SocketPoll {
    int fd = kNoSocket;
    bool want_read = false;
    bool want_write = false;
    bool readable = false;  // data, end of stream or a pending connection
    bool writable = false;
    bool failed = false;    // an error or a hang-up of both directions
};
// Waits at most timeout_ms (< 0: no limit) for any of the n entries; answers
// how many are ready, 0 on time-out, -1 on failure (*error = errno).
int socket_poll(SocketPoll* items, size_t n, int timeout_ms, int* error);

// A wake-up channel: a descriptor a socket_poll can wait on for reading,
// signalled from any thread. kNoSocket and *error on failure.
int wake_channel_open(int* error);
void wake_channel_signal(int fd);
// Takes the signals given so far (the channel reads as idle again).
void wake_channel_clear(int fd);
void wake_channel_close(int fd);

// Client side: connects to 127.0.0.1:port; kNoSocket and *error on failure.
int socket_connect_loopback(int port, int* error);
// Half-closes the sending side (the peer reads end of stream).
void socket_shutdown_send(int fd);

// Binds a UDP socket to ipv4:port (host byte order; 0 = every interface)
// and closes it at once; true when the bind succeeded. No SO_REUSEADDR, so a
// port another socket holds is reported as taken.
bool udp_port_bindable(uint32_t ipv4, int port);

}  // namespace platform
