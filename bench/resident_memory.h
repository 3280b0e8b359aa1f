#pragma once

#include <fstream>
#include <string>

namespace batchtool::bench {

// VmRSS of this process in KiB, from /proc/self/status; -1 when unreadable.
inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace batchtool::bench
