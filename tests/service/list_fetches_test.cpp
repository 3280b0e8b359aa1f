// The voice and model fetches off the UI thread, without a window: against
// the HTTPS stand-in, whose held handshakes make the first fetch wait while
// the others queue behind it.
#include "service/list_fetches.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "support/core_event_loop.h"
#include "support/stand_in_service.h"

namespace batchtool::testing {
namespace {

using List = ListFetches::List;

bool wait_until(const std::function<bool()>& done) {
    return process_events_until(done);
}

const char* path_of(List list) {
    return list == List::voices ? "/v1/voices" : "/v1/models";
}

struct Ask {
    List list;
    std::string key;
};

class ListFetchesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_event_loop();
        service.set_voices({{"Zoe", "v1"}, {"Adam", "v2"}});
        service.set_models({"m2", "m1"});
    }
    void TearDown() override {
        // The sending thread ends once nothing is queued; it may outlive a
        // test only where the test leaves it behind on purpose.
        if (fetches) {
            EXPECT_TRUE(wait_until([&] { return !fetches->sending(); }));
        }
    }

    // A held handshake must outwait the queue being filled.
    ServiceConfig patient_config() const {
        ServiceConfig config = service.config();
        config.connect_timeout = std::chrono::seconds(30);
        return config;
    }
    ListFetches& make() {
        fetches = std::make_unique<ListFetches>(VoiceService(patient_config()), voices,
                                                [this](ListFetches::Outcome o) {
                                                    voices_when_applied.push_back(
                                                        voices.lookup("Zoe"));
                                                    applied.push_back(std::move(o));
                                                });
        return *fetches;
    }
    // Every ask queued while the first one waits in its handshake, then all
    // let through; true once every outcome has been applied.
    bool run_queued(const std::vector<Ask>& asks) {
        ListFetches& f = make();
        service.hold_handshakes(true);
        bool held = true;
        for (const Ask& ask : asks) {
            f.fetch(ask.list, ask.key);
            // The first fetch with a key is the one held; the rest queue up.
            if (held && !trim(ask.key).empty()) {
                held = wait_until([&] { return service.handshakes_waiting() == 1; });
            }
        }
        EXPECT_EQ(f.out(), static_cast<int>(asks.size()));
        service.hold_handshakes(false);
        return wait_until([&] { return f.out() == 0; });
    }

    // A voice fetch held in its handshake with a model fetch queued behind
    // it; false when the handshake never began.
    bool voices_held_models_queued() {
        ListFetches& f = make();
        service.hold_handshakes(true);
        f.fetch(List::voices, "test-key");
        if (!wait_until([&] { return service.handshakes_waiting() == 1; })) return false;
        f.fetch(List::models, "test-key");
        return true;
    }

    StandInService service;
    VoiceMap voices;
    std::vector<ListFetches::Outcome> applied;
    std::vector<std::string> voices_when_applied;  // Zoe's ID as each outcome was applied
    std::unique_ptr<ListFetches> fetches;
};

// ---- Order and the last write ---------------------------------------------------

std::string loaded(List list) {
    return list == List::voices ? "Available voices loaded successfully."
                                : "Available models loaded successfully.";
}
std::string failed_prefix(List list) {
    return list == List::voices ? "Error fetching available voices: "
                                : "Error fetching available models: ";
}
const std::string NO_KEY = "Please enter your API key.";

struct OrderCase {
    const char* name;
    std::vector<Ask> asks;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OrderTest : public ListFetchesTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderTest, OutcomesComeBackInTheOrderAskedEachSentWithItsOwnKey) {
    const std::vector<Ask>& asks = GetParam().asks;
    ASSERT_TRUE(run_queued(asks));

    // Every ask with a key was sent, in order, with that key trimmed.
    std::vector<std::pair<std::string, std::string>> expected_sent, sent;
    for (const Ask& ask : asks) {
        const std::string key(trim(ask.key));
        if (!key.empty()) expected_sent.emplace_back(path_of(ask.list), key);
    }
    for (const RecordedRequest& r : service.requests()) sent.emplace_back(r.path, sent_key(r));
    EXPECT_EQ(sent, expected_sent);

    // One outcome per ask, in the order asked, each with its own message; the
    // voice map as each voice fetch left it when its outcome was applied.
    ASSERT_EQ(applied.size(), asks.size());
    std::string zoe;  // the voice map as the fetches so far have left it
    for (std::size_t i = 0; i < asks.size(); ++i) {
        SCOPED_TRACE(i);
        const Ask& ask = asks[i];
        const ListFetches::Outcome& got = applied[i];
        EXPECT_EQ(got.list, ask.list);
        const bool blank = trim(ask.key).empty();
        const bool good = ask.key.find("test-key") != std::string::npos;
        if (blank) {
            EXPECT_EQ(got.message, NO_KEY);
            EXPECT_FALSE(got.names.has_value());
        } else if (good) {
            EXPECT_EQ(got.message, loaded(ask.list));
            ASSERT_TRUE(got.names.has_value());
            const std::vector<std::string> names =
                ask.list == List::voices ? std::vector<std::string>{"Adam", "Zoe"}
                                         : std::vector<std::string>{"m2", "m1"};
            EXPECT_EQ(*got.names, names);
            if (ask.list == List::voices) zoe = "v1";
        } else {
            EXPECT_EQ(got.message.rfind(failed_prefix(ask.list), 0), 0u) << got.message;
            EXPECT_NE(got.message.find("401"), std::string::npos) << got.message;
            EXPECT_FALSE(got.names.has_value());
        }
        EXPECT_EQ(voices_when_applied[i], zoe);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, OrderTest,
    ::testing::Values(
        // A key emptied after a good one: the emptied key's message is last.
        OrderCase{"GoodKeyThenEmptied",
                  {{List::voices, "test-key"}, {List::models, "test-key"}, {List::voices, ""},
                   {List::models, "  "}}},
        // A good key after an empty and a wrong one: the lists load last.
        OrderCase{"EmptyThenWrongThenGood",
                  {{List::voices, "wrong"}, {List::voices, ""}, {List::models, "wrong"},
                   {List::voices, " test-key\t"}, {List::models, "test-key"}}},
        // A wrong key after a good one: its failure is last, the lists stay.
        OrderCase{"GoodThenWrong",
                  {{List::voices, "test-key"}, {List::models, "test-key"}, {List::voices, "tes"},
                   {List::models, "tes"}}},
        // Buttons pressed between keystrokes.
        OrderCase{"ButtonsBetweenWrites",
                  {{List::models, "test-key"}, {List::voices, "test-key"}, {List::voices, "x"},
                   {List::models, "test-key"}, {List::voices, "test-key"}, {List::voices, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A key typed one character at a time: two fetches per keystroke, none
// skipped, each with the key as typed so far, on the one connection of the
// thread that sends them while more are queued.
TEST_F(ListFetchesTest, EveryKeystrokeIsSentWithTheKeySoFar) {
    const std::string key = "test-key";
    std::vector<Ask> asks;
    for (std::size_t n = 1; n <= key.size(); ++n) {
        asks.push_back({List::voices, key.substr(0, n)});
        asks.push_back({List::models, key.substr(0, n)});
    }
    ASSERT_TRUE(run_queued(asks));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].path, path_of(asks[i].list));
        EXPECT_EQ(sent_key(requests[i]), asks[i].key);
    }
    EXPECT_EQ(service.connections_opened(), 1u);
    ASSERT_EQ(applied.size(), asks.size());
    EXPECT_EQ(applied.back().message, loaded(List::models));
    EXPECT_EQ(voices.lookup("Adam"), "v2");
}

// What must follow the outcomes asked for so far (a report to show after
// them) runs once they have shown, and before later ones.
TEST_F(ListFetchesTest, AfterRunsOnceTheFetchesAskedBeforeItHaveShown) {
    ListFetches& f = make();
    std::vector<std::string> seen;
    const auto note = [&] { seen.push_back("after " + std::to_string(applied.size())); };
    f.after(note);  // nothing out: at once
    service.hold_handshakes(true);
    f.fetch(List::voices, "test-key");
    ASSERT_TRUE(wait_until([&] { return service.handshakes_waiting() == 1; }));
    f.fetch(List::models, "");
    f.after(note);
    f.fetch(List::models, "test-key");
    f.after(note);
    EXPECT_EQ(seen, std::vector<std::string>{"after 0"});
    service.hold_handshakes(false);
    ASSERT_TRUE(wait_until([&] { return f.out() == 0; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"after 0", "after 2", "after 3"}));
}

// Destroying the fetches never waits for the one under way: it is left
// behind, and nothing queued behind it is sent.
TEST_F(ListFetchesTest, DestroyingNeitherWaitsNorSendsWhatIsQueued) {
    ASSERT_TRUE(voices_held_models_queued());
    fetches.reset();
    // Back here with the first fetch still held in its handshake.
    EXPECT_EQ(service.handshakes_waiting(), 1u);
    service.hold_handshakes(false);
    ASSERT_TRUE(wait_until([&] { return service.count("GET", "/v1/voices") == 1; }));
    // A fetch of a new ListFetches goes through after it; the models queued
    // behind the left one never do.
    make().fetch(List::models, "test-key");
    ASSERT_TRUE(wait_until([&] { return fetches->out() == 0; }));
    EXPECT_EQ(service.count("GET", "/v1/models"), 1u);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].list, List::models);
}

// Once stopped (the window closing), nothing more is sent or shown: the
// fetch under way ends on its own, and its outcome goes nowhere.
TEST_F(ListFetchesTest, AfterAStopNothingIsSentOrShown) {
    ASSERT_TRUE(voices_held_models_queued());
    ListFetches& f = *fetches;
    bool after_ran = false;
    f.after([&] { after_ran = true; });
    f.stop();
    f.fetch(List::models, "test-key");
    service.hold_handshakes(false);
    // Its thread posts the outcome before it ends.
    ASSERT_TRUE(wait_until([&] { return !f.sending(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(service.count("GET", "/v1/voices"), 1u);
    EXPECT_EQ(service.count("GET", "/v1/models"), 0u);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(voices.snapshot()->empty());
    EXPECT_FALSE(after_ran);
}

#if !defined(__SANITIZE_ADDRESS__)
// No room left for the sending thread's stack: each fetch says so on the
// result line in its turn; one without a key needs no thread.
[[noreturn]] void fetch_without_room() {
    core_event_loop();
    VoiceMap voices;
    std::vector<std::string> messages;
    ListFetches fetches(VoiceService(ServiceConfig{}), voices,
                        [&](ListFetches::Outcome o) { messages.push_back(o.message); });
    leave_no_room_for_a_thread();
    fetches.fetch(List::voices, "key");
    fetches.fetch(List::models, " ");
    fetches.fetch(List::models, "key");
    while (fetches.out() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (const std::string& m : messages) std::fprintf(stderr, "[%s]", m.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(ListFetchesDeathTest, AThreadThatCannotBeHadIsReportedInItsTurn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fetch_without_room(), ::testing::ExitedWithCode(0),
                "\\[Error fetching available voices: no thread could be started for list-fetch[^]]*\\]"
                "\\[Please enter your API key\\.\\]"
                "\\[Error fetching available models: no thread could be started for list-fetch");
}
#endif

}  // namespace
}  // namespace batchtool::testing
