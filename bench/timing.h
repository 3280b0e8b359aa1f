#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

namespace batchtool::bench {

// Wall time of one call in milliseconds.
template <class Work>
double time_ms(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The lowest and highest of a series, for the spread beside a median.
inline std::pair<double, double> extremes(const std::vector<double>& values) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return {*lo, *hi};
}

// The one-minute load average, or -1 when /proc cannot tell.
inline double load_average() {
    double one = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = -1;
        std::fclose(f);
    }
    return one;
}

// A machine whose run queue is longer than one and a half per core decides
// both sides' times by scheduling: a ratio taken then says nothing about the
// program.
inline bool machine_busy(double load) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return load > 1.5 * cores;
}

}  // namespace batchtool::bench
