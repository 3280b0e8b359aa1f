#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstddef>
#include <fstream>

namespace batchtool::testing {

// The event loop of a test program without a window: one QCoreApplication,
// made at the first call, for the life of the process.
inline QCoreApplication& core_event_loop() {
    static int argc = 1;
    static char name[] = "batchtool_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Caps the address space at what the process maps now and 2 MiB more: small
// allocations still succeed, a new thread's stack of several MiB does not.
// For a death test's child only; the cap stays for the rest of the process.
inline void leave_no_room_for_a_thread() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    rlimit room{0, 0};
    getrlimit(RLIMIT_AS, &room);
    room.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
    setrlimit(RLIMIT_AS, &room);
}

}  // namespace batchtool::testing
