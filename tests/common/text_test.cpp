#include "common/text.h"

#include <gtest/gtest.h>

namespace batchtool {
namespace {

// White space here means the six ASCII characters. The bytes C2 A0, a no-break space in UTF-8,
// stay in place, and so does the blank inside "a b".
TEST(Trim, RemovesSurroundingWhiteSpaceOnly) {
    struct Case {
        std::string_view text, trimmed, trimmed_end;
    };
    for (const Case& c : {Case{"", "", ""}, Case{"  ", "", ""}, Case{"a", "a", "a"},
                          Case{" \t\r\n\v\fa b\n ", "a b", " \t\r\n\v\fa b"},
                          Case{"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim(c.text), c.trimmed);
        EXPECT_EQ(trim_end(c.text), c.trimmed_end);
    }
}

TEST(IsValidUtf8, AcceptsOnlyWellFormedSequences) {
    struct Case {
        const char* name;
        // The row with a zero byte needs the sv suffix: it keeps the length of 3, where a plain
        // literal would end after "a".
        std::string_view bytes;
        bool valid;
    };
    using namespace std::string_view_literals;
    for (const Case& c : {
             Case{"empty", "", true},
             Case{"ascii", "plain text", true},
             Case{"nul", "a\0b"sv, true},
             Case{"two_bytes", "h\xC3\xA9llo", true},
             Case{"three_bytes", "\xE2\x82\xAC", true},
             Case{"four_bytes", "\xF0\x9F\x8E\xA4", true},
             Case{"highest_code_point", "\xF4\x8F\xBF\xBF", true},
             Case{"bom", "\xEF\xBB\xBF", true},
             Case{"latin1", "caf\xE9", false},
             Case{"lone_continuation", "\x80", false},
             Case{"overlong_slash", "\xC0\xAF", false},
             Case{"overlong_three_bytes", "\xE0\x80\xAF", false},
             Case{"overlong_four_bytes", "\xF0\x80\x80\xAF", false},
             Case{"surrogate_high", "\xED\xA0\x80", false},
             Case{"surrogate_low", "\xED\xBF\xBF", false},
             Case{"beyond_10ffff", "\xF4\x90\x80\x80", false},
             Case{"five_byte_lead", "\xF8\x88\x80\x80\x80", false},
             Case{"truncated_at_end", "ab\xE2\x82", false},
             Case{"truncated_before_ascii", "\xE2\x82x", false},
             Case{"invalid_byte_ff", "\xFF", false},
         }) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
    }
}

TEST(DecodeUtf8, GivesCodePointOrSkipsOneBadByte) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::size_t start;
        std::optional<char32_t> code_point;
        // Position after the call. A good sequence moves it by its whole length, a bad one by a
        // single byte: the truncated row goes from 1 to 2 although two bytes are left. A caller's
        // loop therefore moves on and can pick up the next good character.
        std::size_t next;
    };
    for (const Case& c : {
             Case{"ascii", "ab", 1, U'b', 2},
             Case{"two_bytes", "h\xC3\xA9", 1, U'\u00E9', 3},
             Case{"three_bytes", "\xE2\x82\xAC!", 0, U'\u20AC', 3},
             Case{"four_bytes", "\xF0\x9F\x8E\xA4", 0, U'\U0001F3A4', 4},
             Case{"lone_continuation", "\x80\xC3\xA9", 0, std::nullopt, 1},
             Case{"latin1", "\xE9t\xE9", 0, std::nullopt, 1},
             Case{"overlong", "\xC0\xAF", 0, std::nullopt, 1},
             Case{"surrogate", "\xED\xA0\x80", 0, std::nullopt, 1},
             Case{"beyond_10ffff", "\xF4\x90\x80\x80", 0, std::nullopt, 1},
             Case{"truncated_at_end", "a\xE2\x82", 1, std::nullopt, 2},
         }) {
        std::size_t pos = c.start;
        EXPECT_EQ(decode_utf8(c.bytes, pos), c.code_point) << c.name;
        EXPECT_EQ(pos, c.next) << c.name;
    }
}

TEST(CountCodePoints, CountsCharactersNotBytes) {
    EXPECT_EQ(count_code_points(""), 0u);
    EXPECT_EQ(count_code_points("hello"), 5u);
    EXPECT_EQ(count_code_points("h\xC3\xA9llo"), 5u);
    // Three bytes and four bytes make two code points.
    EXPECT_EQ(count_code_points("\xE2\x82\xAC\xF0\x9F\x8E\xA4"), 2u);
    // Carriage return and line feed count separately: 4 + 2 + 5 = 11.
    EXPECT_EQ(count_code_points("line\r\nbreak"), 11u);
}

TEST(IsPlainFileName, OnlySinglePathComponents) {
    struct Case {
        std::string_view name;
        bool plain;
    };
    for (const Case& c : {Case{"", false}, Case{".", false}, Case{"..", false}, Case{"a/b", false},
                          Case{"a\\b", false}, Case{"../x", false}, Case{"/", false},
                          Case{"x/", false}, Case{" a", true}, Case{"a.wav", true},
                          Case{"...", true}, Case{".hidden", true}, Case{"take 1", true},
                          Case{"h\xC3\xA9llo?", true}, Case{std::string_view("a\0b", 3), false}}) {
        EXPECT_EQ(is_plain_file_name(c.name), c.plain) << '"' << c.name << '"';
    }
}

}  // namespace
}  // namespace batchtool
