/*
 * Pins the rules by which voice and model lists are ordered, parsed and held. The ordering and
 * parsing functions are fed names and JSON text and their whole results compared, while a table of
 * malformed replies checks for a fragment of the error each must give. VoiceMap is then tested as
 * shared state: one thread replaces the map again and again while three readers take snapshots,
 * and each non-empty snapshot must be one complete generation.
 */
#include "service/catalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace batchtool {
namespace {

using Names = std::vector<std::string>;

VoiceIds ids_for(const Names& names) {
    VoiceIds voices;
    for (const auto& name : names) voices[name] = "id-" + name;
    return voices;
}

struct OrderCase {
    // Doubles as the gtest name suffix, so it must be unique in its table and hold only letters,
    // digits or underscores.
    const char* name;
    Names given;
    Names expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class VoiceOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VoiceOrder, MaleGroupFirstThenCodePointOrder) {
    EXPECT_EQ(order_voice_names(ids_for(GetParam().given)), GetParam().expected);
}

// The leading group holds names with "male" anywhere in any case, so Tamale and female 2 belong to
// it. Within a group bytes decide: M (0x4D), T (0x54), f (0x66) gives Male Narrator, Tamale,
// female 2, and capitals precede small letters, so Zoe comes before adam.
INSTANTIATE_TEST_SUITE_P(
    Names, VoiceOrder,
    ::testing::Values(
        OrderCase{"ReplyOrderExample",
                  {"adam", "Zoe", "Male Narrator", "Adam", "female 2", "Tamale"},
                  {"Male Narrator", "Tamale", "female 2", "Adam", "Zoe", "adam"}},
        OrderCase{"AnyCaseOfMale", {"x", "MALE", "mAlE y", "a"}, {"MALE", "mAlE y", "a", "x"}},
        OrderCase{"PrefixComesFirst", {"Anna B", "Anna", "Ann"}, {"Ann", "Anna", "Anna B"}},
        // UTF-8 bytes above 0x7F must sort after ASCII, as their code points do.
        OrderCase{"NonAsciiAfterAscii",
                  {"\xC3\x89mile", "zed", "Emile", "\xE4\xB8\xAD"},
                  {"Emile", "zed", "\xC3\x89mile", "\xE4\xB8\xAD"}},
        OrderCase{"Empty", {}, {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Nova comes twice: the later ID B2 replaces A1 and the name is listed once. female 2 leads
// although N (0x4E) is below f (0x66), because it is in the male group.
TEST(ParseVoiceList, LastVoiceWithANameWinsAndNamesAreOrdered) {
    const auto parsed = parse_voice_list(R"({"voices": [
        {"name": "Nova", "voice_id": "A1", "category": "premade"},
        {"name": "female 2", "voice_id": "F2"},
        {"name": "Nova", "voice_id": "B2"}], "has_more": false})");
    // Stops the test before parsed is dereferenced; the streamed error() is evaluated only if the
    // assertion fails.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->voices, (VoiceIds{{"Nova", "B2"}, {"female 2", "F2"}}));
    EXPECT_EQ(parsed->ordered_names, (Names{"female 2", "Nova"}));
}

TEST(ParseVoiceList, EmptyArrayGivesAnEmptyCatalogue) {
    const auto parsed = parse_voice_list(R"({"voices": []})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(parsed->voices.empty());
    EXPECT_TRUE(parsed->ordered_names.empty());
}

TEST(ParseModelList, KeepsReplyOrderAndDuplicates) {
    // Two elements have no "name", so only "model_id" is required. The repeated z-tts must stay,
    // unlike a repeated voice.
    const auto parsed = parse_model_list(R"([{"model_id": "z-tts", "name": "Z"},
        {"model_id": "a-sts"}, {"model_id": "z-tts"}])");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, (Names{"z-tts", "a-sts", "z-tts"}));
}

struct BadReply {
    const char* name;
    bool voices;  // voice list (else model list)
    const char* json;
    const char* says;  // a part of the description
};

void PrintTo(const BadReply& c, std::ostream* os) { *os << c.name; }

class MalformedReply : public ::testing::TestWithParam<BadReply> {};

TEST_P(MalformedReply, IsAFailureThatSaysWhatIsWrong) {
    const BadReply& c = GetParam();
    const std::string error =
        c.voices ? parse_voice_list(c.json).error() : parse_model_list(c.json).error();
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
}

// Messages count elements from 1: a lone bad voice is element 1, and a good voice followed by one
// with a null name reports element 2. One bad element fails the whole list.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedReply,
    ::testing::Values(
        BadReply{"VoicesNotJson", true, "this is not json", "not JSON"},
        BadReply{"VoicesTruncated", true, R"({"voices": [)", "not JSON"},
        BadReply{"VoicesTopLevelArray", true, R"([])", "not a JSON object"},
        BadReply{"VoicesMemberMissing", true, R"({})", "no \"voices\""},
        BadReply{"VoicesNotAnArray", true, R"({"voices": "none"})", "not an array"},
        BadReply{"VoiceNotAnObject", true, R"({"voices": ["Nova"]})", "element 1"},
        BadReply{"VoiceNameMissing", true, R"({"voices": [{"voice_id": "A"}]})", "\"name\""},
        BadReply{"VoiceIdNotAString", true, R"({"voices": [{"name": "N", "voice_id": 7}]})",
                 "\"voice_id\""},
        BadReply{"SecondVoiceBad", true,
                 R"({"voices": [{"name": "N", "voice_id": "A"}, {"name": null, "voice_id": "B"}]})",
                 "element 2"},
        BadReply{"ModelsNotJson", false, "<html>", "not JSON"},
        BadReply{"ModelsObjectInsteadOfArray", false, R"({"models": []})", "not a JSON array"},
        BadReply{"ModelIdMissing", false, R"([{"name": "x"}])", "\"model_id\""},
        BadReply{"ModelIdNotAString", false, R"([{"model_id": ["a"]}])", "not a string"}),
    [](const ::testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

TEST(VoiceMap, StartsEmptyAndIsReplacedWhole) {
    VoiceMap map;
    ASSERT_NE(map.snapshot(), nullptr);
    EXPECT_TRUE(map.snapshot()->empty());
    EXPECT_EQ(map.lookup("Nova"), "");

    map.replace({{"Nova", "A1"}, {"Adam", "B2"}});
    EXPECT_EQ(map.lookup("Nova"), "A1");
    map.replace({{"Zoe", "C3"}});
    EXPECT_EQ(map.lookup("Nova"), "") << "names of the old map must not survive a replace";
    EXPECT_EQ(map.lookup("Zoe"), "C3");
}

// Each generation's IDs all carry that generation's number; a reader that ever
// sees two numbers in one snapshot, or a map of the wrong size, has seen a
// half-replaced map.
TEST(VoiceMap, ConcurrentReadersSeeOnlyWholeMaps) {
    constexpr int generations = 2000;
    constexpr int names = 16;
    VoiceMap map;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // A reader that starts late still looks a good number of times.
            for (int mine = 0; !done.load() || mine < 200; ++mine) {
                // All checks of a pass use this one snapshot; asking the map again could return a
                // later generation and look torn.
                const auto snapshot = map.snapshot();
                reads.fetch_add(1);
                // Before the first replace there is no first entry for begin() to read.
                if (snapshot->empty()) continue;
                const std::string generation = snapshot->begin()->second.substr(0, 5);
                bool whole = snapshot->size() == names;
                for (const auto& [name, id] : *snapshot)
                    whole = whole && id.starts_with(generation);
                if (!whole) torn.fetch_add(1);
            }
        });
    }
    for (int g = 0; g < generations; ++g) {
        VoiceIds voices;
        char prefix[8];
        // Zero padding keeps the number five characters wide, which the readers' substr(0, 5)
        // relies on: g = 42 and n = 7 give the ID 000427, whose prefix is 00042.
        std::snprintf(prefix, sizeof prefix, "%05d", g);
        for (int n = 0; n < names; ++n)
            voices["voice " + std::to_string(n)] = prefix + std::to_string(n);
        map.replace(std::move(voices));
    }
    // Readers loop until this is set, so it must come before the joins.
    done.store(true);
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    // The last generation is 1999, so voice 3 holds 01999 followed by 3.
    EXPECT_EQ(map.lookup("voice 3"), "019993");
}

}  // namespace
}  // namespace batchtool
