#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace batchtool {

// Surrounding white space: blanks, tabs, line ends, vertical tab and form feed.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Decodes the code point that starts at `pos` (which must be inside `text`)
// and moves `pos` past it. Bytes that do not begin a well-formed sequence
// (overlong forms, surrogates and values beyond U+10FFFF included) give
// nullopt and move `pos` on by one byte only, so a caller can resume right
// after the bad byte.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view bytes);

// Number of Unicode code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view utf8);

std::string ascii_lower(std::string_view text);

// A model ID is a speech-to-speech model when its lower-cased text contains "sts".
bool is_sts_model(std::string_view model_id);

// A text that can serve as one path component: not empty, not "." or "..",
// and holding neither "/" nor "\" (nor a NUL byte).
bool is_plain_file_name(std::string_view name);

// Why a typed output name, to which ".wav" is added, cannot become one file
// of the output folder, in words for the user; nullopt when it can. Asked
// before anything is paid for or recorded under the name: a NUL would cut the
// path short and save over another file, a "/" or "\" would reach into
// another folder, and "." and ".." name folders.
std::optional<std::string> output_name_problem(std::string_view name);

}  // namespace batchtool
