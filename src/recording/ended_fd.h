#pragma once

namespace batchtool {

// A descriptor that becomes readable when a take ends by itself, for the
// window's socket notifier (QSocketNotifier) and poll(): an eventfd on Linux,
// one end of a loopback socket pair on Windows, where a socket notifier takes
// nothing but sockets.

// A new one, not readable; -1 with errno set when none can be made.
int make_ended_fd();
// Makes it readable. Never waits: the audio callback calls it.
void raise_ended_fd(int fd);
// Makes it unreadable again.
void drain_ended_fd(int fd);
void close_ended_fd(int fd);

}  // namespace batchtool
