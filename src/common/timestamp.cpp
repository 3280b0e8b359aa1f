/*
 * Supplies the system clock as a callable and formats time points in local time.
 */
#include "common/timestamp.h"

#include <ctime>

namespace batchtool {

Clock system_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::string timestamp_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // The reentrant form fills our own struct, so threads share no result.
    localtime_r(&t, &local);
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
    return std::string(buffer, n);
}

}  // namespace batchtool
