#pragma once

#include <expected>
#include <string>

namespace batchtool {

// Operations that can fail return their value or a readable description of the
// failure; the window shows that description where a message carries {e}.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> failure(std::string description) {
    return std::unexpected<std::string>(std::move(description));
}

}  // namespace batchtool
