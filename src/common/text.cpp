/*
 * Trims, decodes and checks text byte by byte, without consulting the locale. The trimming
 * functions return views into the caller's bytes, so a result must not outlive that text. UTF-8
 * validation loops over decode_utf8, which moves the position on in every outcome, so the loop
 * ends. The file name checks can search for single bytes because every byte of a multi-byte UTF-8
 * character is 0x80 or above.
 */
#include "common/text.h"

#include <algorithm>

namespace batchtool {
namespace {

// Longest name a file system takes for one folder entry (NAME_MAX on Linux).
constexpr std::size_t kLongestEntryName = 255;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return trim_end(text);
}

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    // The subtraction cannot wrap, since pos is inside the text. A lone E2 as the last byte asks
    // for 3 bytes where 1 is left, and is refused before the loop could read past the end.
    if (length > text.size() - pos) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto cont = static_cast<unsigned char>(text[pos + k]);
        if ((cont & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (cont & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF gives 0x2F, a slash, which is below 0x80 and so
    // refused.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return cp;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (!decode_utf8(bytes, pos)) return false;
    }
    return true;
}

std::size_t count_code_points(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_sts_model(std::string_view model_id) {
    // No character outside ASCII lower-cases to 's' or 't', so ASCII folding
    // gives the same answer as the full Unicode mapping here.
    return ascii_lower(model_id).find("sts") != std::string::npos;
}

// The explicit length 3 keeps the NUL in the searched set; a view of the bare literal would end
// before it.
bool is_plain_file_name(std::string_view name) {
    // A NUL would cut the name short in every system call.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// An empty name gives nullopt here, though is_plain_file_name refuses it.
std::optional<std::string> output_name_problem(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        return "The file name cannot contain a NUL character.";
    }
    if (name.find('/') != std::string_view::npos) {
        return "The file name cannot contain \"/\"; choose the folder with \"Select Output "
               "Path\".";
    }
    if (name.find('\\') != std::string_view::npos) {
        return "The file name cannot contain \"\\\"; choose the folder with \"Select Output "
               "Path\".";
    }
    if (name == "." || name == "..") return "The file name cannot be \".\" or \"..\".";
    constexpr std::string_view wav = ".wav";
    // Bytes count, not characters: 251 plus the suffix's 4 make 255 and pass, while 252 are
    // refused.
    if (name.size() + wav.size() > kLongestEntryName) {
        return "The file name is too long: with \".wav\" it may have at most " +
               std::to_string(kLongestEntryName) + " bytes.";
    }
    return std::nullopt;
}

}  // namespace batchtool
