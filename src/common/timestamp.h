#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace batchtool {

// Source of the current time; tests put a fixed one in its place.
using Clock = std::function<std::chrono::system_clock::time_point()>;

Clock system_clock();

// Local date and time as "%Y%m%d_%H%M%S", e.g. 20240131_235959.
std::string timestamp_text(std::chrono::system_clock::time_point when);

}  // namespace batchtool
