#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace batchtool {

// How the service's failures read on the result line: the status with the
// service's own error text, or a reason phrase where the reply holds none.

inline bool is_success_status(long status) { return status >= 200 && status < 300; }

// "HTTP 401: Invalid API key" for a reply that is not a success with a body:
// the error text of a JSON error reply when it has one, else the status's
// reason phrase; a redirect, a 204, an empty success and a reply with no
// final status each say what they were.
std::string http_failure_description(long status, std::string_view body);

// A failure description as the window may show it: every occurrence of the
// key (of kShortestRedactedKey bytes or more) replaced by "…", control
// characters by blanks, bytes that are not UTF-8 by U+FFFD, and the whole cut
// to kLongestServiceText characters with "…" after a cut. Every failure the
// client returns has been through it.
inline constexpr std::size_t kShortestRedactedKey = 4;
inline constexpr std::size_t kLongestServiceText = 200;
std::string service_text_for_display(std::string_view text, std::string_view key);

}  // namespace batchtool
