/*
 * Pins down the exact strings two service functions return: the JSON body of a speech request, and
 * a service's message made fit to show. Tables of named cases drive both, with no server or event
 * loop. Each row holds the inputs and the whole expected string, so a change in spacing, escaping
 * or cutting fails under that row's name.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/failure_text.h"
#include "service/voice_service.h"

namespace batchtool {
namespace {

struct BodyCase {
    // Ends up in the test's name, so it must be unique in its table and hold no spaces or
    // punctuation.
    const char* name;
    std::string text;
    // Includes the enclosing quotes, because the test pastes it straight after the colon; the
    // Empty case expects two quote characters.
    std::string expected_text_literal;  // how "text" must appear in the body
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BodyCase.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class TtsRequestBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(TtsRequestBody, MatchesTheServicesJsonFormByteForByte) {
    const BodyCase& c = GetParam();
    EXPECT_EQ(
        tts_request_body(c.text, "tts-model"),
        "{\"text\": " + c.expected_text_literal +
            R"(, "model_id": "tts-model", "format": "wav", "sample_rate": "44100", "bit_depth": "16"})");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TtsRequestBody,
    ::testing::Values(BodyCase{"Ascii", "Hello, world!", R"("Hello, world!")"},
                      BodyCase{"Empty", "", R"("")"},
                      BodyCase{"QuoteAndBackslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
                      BodyCase{"NamedControls", "a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
                      BodyCase{"OtherControlsAndDel", std::string("x\x01y\x1f", 4) + "z\x7f",
                               R"("x\u0001y\u001fz\u007f")"},
                      BodyCase{"NulInsideText", std::string("a\0b", 3), R"("a\u0000b")"},
                      BodyCase{"LatinAccent", "caf\xC3\xA9", R"("caf\u00e9")"},
                      BodyCase{"Cjk", "\xE4\xB8\xAD\xE6\x96\x87", R"("\u4e2d\u6587")"},
                      BodyCase{"EmojiAsSurrogatePair", "ok \xF0\x9F\x98\x80",
                               R"("ok \ud83d\ude00")"},
                      BodyCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
                      BodyCase{"ByteOrderMark", "\xEF\xBB\xBFhi", R"("\ufeffhi")"},
                      // Never produced by the window, which holds Unicode text;
                      // each stray byte still leaves valid JSON behind.
                      BodyCase{"InvalidBytes", "a\xFF\xC3(", R"("a\ufffd\ufffd(")"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(TtsRequestBodyModel, ModelIdIsEscapedLikeTheText) {
    EXPECT_EQ(
        tts_request_body("t", "m\"\xC3\xA9"),
        R"({"text": "t", "model_id": "m\"\u00e9", "format": "wav", "sample_rate": "44100", "bit_depth": "16"})");
}

// What the window may show of a service's text: never the key, one line, and
// no more than a readable length.
struct ShownTextCase {
    const char* name;
    std::string text;
    std::string key;
    std::string shown;
};

void PrintTo(const ShownTextCase& c, std::ostream* os) { *os << c.name; }

class ServiceTextForDisplay : public ::testing::TestWithParam<ShownTextCase> {};

TEST_P(ServiceTextForDisplay, HidesTheKeyAndKeepsOneShortLine) {
    const ShownTextCase& c = GetParam();
    EXPECT_EQ(service_text_for_display(c.text, c.key), c.shown);
}

// The limit counts characters, not bytes: 199 letters and three accented ones make 202, so 200
// stay and an ellipsis follows. The key must be replaced before cutting: 195 letters plus a
// 10-character key shrink to 196 and need no cut, whereas cutting first would leave "SECRE" on
// show.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServiceTextForDisplay,
    ::testing::Values(ShownTextCase{"KeyEchoed", "Invalid API key 'SECRET-KEY-123'",
                                    "SECRET-KEY-123", "Invalid API key '\u2026'"},
                      ShownTextCase{"KeyTwiceAndTouching", "SECRETSECRET", "SECRET",
                                    "\u2026\u2026"},
                      ShownTextCase{"KeyBeingTypedIsTooShortToHide", "Invalid API key 'abc'", "abc",
                                    "Invalid API key 'abc'"},
                      ShownTextCase{"EmptyKey", "Invalid API key", "", "Invalid API key"},
                      ShownTextCase{"LineBreaksAndTabsBecomeBlanks", "HTTP 500: one\ntwo\r\tthree",
                                    "k", "HTTP 500: one two  three"},
                      ShownTextCase{"BytesThatAreNotUtf8", "bad \xFF byte", "k", "bad \uFFFD byte"},
                      ShownTextCase{"ExactlyTwoHundredCharacters", std::string(200, 'a'), "k",
                                    std::string(200, 'a')},
                      ShownTextCase{"LongTextIsCut", std::string(199, 'a') + "\u00e9\u00e9\u00e9",
                                    "k", std::string(199, 'a') + "\u00e9\u2026"},
                      ShownTextCase{"KeyHiddenBeforeTheCut", std::string(195, 'a') + "SECRET-KEY",
                                    "SECRET-KEY", std::string(195, 'a') + "\u2026"}),
    [](const ::testing::TestParamInfo<ShownTextCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace batchtool
