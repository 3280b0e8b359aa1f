#include <sys/eventfd.h>
#include <unistd.h>

#include "recording/ended_fd.h"

namespace batchtool {

int make_ended_fd() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void raise_ended_fd(int fd) { ::eventfd_write(fd, 1); }  // non-blocking: never waits for the reader

void drain_ended_fd(int fd) {
    eventfd_t ignored = 0;
    ::eventfd_read(fd, &ignored);
}

void close_ended_fd(int fd) { ::close(fd); }

}  // namespace batchtool
