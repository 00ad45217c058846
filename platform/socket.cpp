// Loopback TCP sockets over POSIX: bound and connected to 127.0.0.1 only.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Builds the address shared by bind and connect; port and address are stored in network byte
// order.
sockaddr_in loopback(int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Lets callers pass null when they do not need the reason. The functions here store errno right
// after the failing call, before another call can replace it.
void set_error(int* error, int value) {
    if (error) *error = value;
}

}  // namespace

int socket_open_tcp(int* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_error(error, errno);
        return kNoSocket;
    }
    // Lets a restarted server bind its port while old connections linger in TIME_WAIT. The result
    // is not checked, as the socket works without the option.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    set_error(error, 0);
    return fd;
}

bool socket_bind_loopback(int fd, int port, int* error) {
    // The range is checked before loopback narrows the port to 16 bits: 65536 would turn into 0,
    // and the bind would quietly take a free port.
    if (port < 0 || port > 65535) {
        set_error(error, EINVAL);
        return false;
    }
    const sockaddr_in a = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        set_error(error, errno);
        return false;
    }
    set_error(error, 0);
    return true;
}

bool socket_listen(int fd, int backlog, int* error) {
    if (::listen(fd, backlog) != 0) {
        set_error(error, errno);
        return false;
    }
    set_error(error, 0);
    return true;
}

// After a bind to port 0 this is how to learn which port the kernel picked.
int socket_local_port(int fd) {
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return -1;
    return ntohs(a.sin_port);
}

int socket_accept(int listener, int* error) {
    for (;;) {
        // The close-on-exec flag has to be asked for here, since an accepted socket does not
        // inherit it from the listener. Setting it in the same call leaves no gap in which another
        // thread could fork and exec.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            set_error(error, 0);
            return fd;
        }
        // A signal handler interrupting the wait is no failure, so the accept starts over. After
        // socket_wake the error is a different one and the loop ends.
        if (errno == EINTR) continue;
        set_error(error, errno);
        return kNoSocket;
    }
}

void socket_wake(int fd) {
    // On a listener this ends a blocked accept (EINVAL); on a connection it
    // ends blocked receives (end of stream) and sends (EPIPE).
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void socket_close(int fd) {
    if (fd >= 0) ::close(fd);
}

// Waits in poll and then reads once, so the time-out works without changing the socket's own
// settings. The result may be shorter than n; callers that need a fixed amount must loop.
long socket_recv(int fd, void* buf, size_t n, int timeout_ms, int* error) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            set_error(error, errno);
            return -1;
        }
        if (r == 0) {
            set_error(error, ETIMEDOUT);
            return -1;
        }
        const ssize_t got = ::recv(fd, buf, n, 0);
        if (got < 0) {
            // EAGAIN can follow a positive poll when the data is gone by the time of the read, or
            // on a non-blocking socket. Going back to poll waits properly instead of reporting an
            // error.
            if (errno == EINTR || errno == EAGAIN) continue;
            set_error(error, errno);
            return -1;
        }
        set_error(error, 0);
        return static_cast<long>(got);
    }
}

// The kernel may take only part of the data: of 1000 bytes it may accept 600, and the caller must
// send the remaining 400 itself.
long socket_send(int fd, const void* data, size_t n, int* error) {
    for (;;) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) {
            set_error(error, errno);
            return -1;
        }
        set_error(error, 0);
        return static_cast<long>(sent);
    }
}

bool socket_set_send_timeout(int fd, int ms) {
    timeval tv;
    tv.tv_sec = ms / 1000;
    // The rest of the division goes into microseconds: 1500 ms becomes 1 s and 500000 us. A
    // tv_usec of a million or more would be rejected.
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool socket_set_nonblocking(int fd, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes; when it already has the
    // wanted value, the second call is skipped.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return want == flags || ::fcntl(fd, F_SETFL, want) == 0;
}

bool socket_set_buffer_sizes(int fd, int send_bytes, int receive_bytes) {
    bool ok = true;
    // The earlier result stands last in the condition, so the receive size is still applied after
    // the send size failed. Sizes of zero or less leave that buffer alone.
    if (send_bytes > 0) ok = ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_bytes, sizeof send_bytes) == 0 && ok;
    if (receive_bytes > 0)
        ok = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_bytes, sizeof receive_bytes) == 0 && ok;
    return ok;
}

int socket_poll(SocketPoll* items, size_t n, int timeout_ms, int* error) {
    pollfd stack[80];
    // Up to 80 entries need no heap allocation; larger sets get an array that is released before
    // returning.
    pollfd* p = n <= sizeof stack / sizeof stack[0] ? stack : new pollfd[n];
    for (size_t i = 0; i < n; i++) {
        items[i].readable = items[i].writable = items[i].failed = false;
        p[i].fd = items[i].fd;  // a negative descriptor is ignored by poll
        // Errors and hang-ups are reported by poll even when neither direction is wanted, so such
        // an entry can still count as ready.
        p[i].events = short((items[i].want_read ? POLLIN : 0) | (items[i].want_write ? POLLOUT : 0));
        p[i].revents = 0;
    }
    int r;
    while ((r = ::poll(p, nfds_t(n), timeout_ms < 0 ? -1 : timeout_ms)) < 0 && errno == EINTR) {
    }
    // Saved now because releasing the array could change errno before it is reported.
    const int saved = errno;
    if (r > 0) {
        for (size_t i = 0; i < n; i++) {
            const short ev = p[i].revents;
            // A hang-up counts as readable so that the caller goes on to receive, drains what is
            // left and then sees the end of the stream.
            items[i].readable = (ev & (POLLIN | POLLHUP)) != 0;
            items[i].writable = (ev & POLLOUT) != 0;
            items[i].failed = (ev & (POLLERR | POLLNVAL)) != 0;
        }
    }
    if (p != stack) delete[] p;
    set_error(error, r < 0 ? saved : 0);
    return r;
}

int wake_channel_open(int* error) {
    // Non-blocking mode lets wake_channel_clear return at once on an idle channel instead of
    // waiting for a signal.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    set_error(error, fd < 0 ? errno : 0);
    return fd < 0 ? kNoSocket : fd;
}

void wake_channel_signal(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    // A full counter still reads as signalled: a failed write loses nothing.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read returns the whole counter and resets it to zero, so three signals are taken by a single
// clear. An idle channel fails with EAGAIN, which ends the loop.
void wake_channel_clear(int fd) {
    if (fd < 0) return;
    uint64_t v;
    while (::read(fd, &v, sizeof v) < 0 && errno == EINTR) {
    }
}

void wake_channel_close(int fd) {
    if (fd >= 0) ::close(fd);
}

int socket_connect_loopback(int port, int* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_error(error, errno);
        return kNoSocket;
    }
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        if (e == EINTR) {
            // The connection goes on in the background: wait for its result.
            pollfd p{fd, POLLOUT, 0};
            // Calling connect again would not restart the attempt, so the code waits until the
            // socket turns writable, which happens on success and on failure alike.
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof e;
            // SO_ERROR holds the outcome of the background attempt and replaces EINTR in e: 0 when
            // connected, or for example ECONNREFUSED.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
        }
        if (e != 0) {
            set_error(error, e);
            ::close(fd);
            return kNoSocket;
        }
    }
    set_error(error, 0);
    return fd;
}

void socket_shutdown_send(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

bool udp_port_bindable(uint32_t ipv4, int port) {
    // Port 0 is refused because the kernel would choose a free port, which says nothing about a
    // particular one.
    if (port < 1 || port > 65535) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(ipv4);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    // The answer holds only for the moment of the test, as another program may take the port after
    // the close.
    return ok;
}

}  // namespace platform
