/*
 * Signals through a TCP connection the process makes to itself: callers hold the reading socket as
 * an int, while the writing socket stays in a process-wide map under that number. Raising looks up
 * the writer and sends one byte, draining reads until nothing is left, and closing removes the
 * entry and closes both ends. The mutex guards the map alone; raising and closing release it
 * before they touch a socket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "recording/ended_fd.h"

namespace batchtool {
namespace {

// Each readable end's writing end.
struct Pairs {
    std::mutex mutex;
    std::map<int, SOCKET> writers;
};

Pairs& pairs() {
    // Never deleted, so calls made during static destruction still find the map and its mutex.
    static auto* all = new Pairs;
    return *all;
}

bool non_blocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

int make_ended_fd() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        errno = ENOSYS;
        return -1;
    }
    // A connected pair over the loopback interface, made through a listener
    // that lives only for the connect.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKET writer = INVALID_SOCKET;
    SOCKET reader = INVALID_SOCKET;
    // The port stays zero, so bind() picks a free one and getsockname() writes it back here for
    // connect().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The chain stops at the first failure, leaving later sockets INVALID_SOCKET for the cleanup
    // below. One thread can connect before it accepts because the backlog completes the
    // connection; non-blocking mode comes last so both calls finish first.
    const bool made = listener != INVALID_SOCKET &&
                      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      listen(listener, 1) == 0 &&
                      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                      (writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) != INVALID_SOCKET &&
                      connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      (reader = accept(listener, nullptr, nullptr)) != INVALID_SOCKET &&
                      non_blocking(reader) && non_blocking(writer);
    if (listener != INVALID_SOCKET) closesocket(listener);
    if (!made) {
        if (writer != INVALID_SOCKET) closesocket(writer);
        if (reader != INVALID_SOCKET) closesocket(reader);
        errno = EMFILE;
        return -1;
    }
    const int fd = static_cast<int>(reader);
    const std::lock_guard lock(pairs().mutex);
    pairs().writers[fd] = writer;
    return fd;
}

void raise_ended_fd(int fd) {
    SOCKET writer = INVALID_SOCKET;
    {
        const std::lock_guard lock(pairs().mutex);
        const auto found = pairs().writers.find(fd);
        if (found != pairs().writers.end()) writer = found->second;
    }
    const char byte = 1;
    if (writer != INVALID_SOCKET) send(writer, &byte, 1, 0);
}

void drain_ended_fd(int fd) {
    char bytes[16];
    // Twenty pending raises are read as 16 bytes, then 4; the next recv() fails instead of
    // blocking, which ends the loop.
    while (recv(static_cast<SOCKET>(fd), bytes, sizeof bytes, 0) > 0) {
    }
}

void close_ended_fd(int fd) {
    SOCKET writer = INVALID_SOCKET;
    {
        const std::lock_guard lock(pairs().mutex);
        const auto found = pairs().writers.find(fd);
        if (found != pairs().writers.end()) {
            writer = found->second;
            // Erased before the reader closes, since its number may then be reused by a new
            // socket.
            pairs().writers.erase(found);
        }
    }
    if (writer != INVALID_SOCKET) closesocket(writer);
    closesocket(static_cast<SOCKET>(fd));
}

}  // namespace batchtool
