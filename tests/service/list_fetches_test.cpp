// The voice and model fetches off the UI thread, without a window: the rule
// of which fetches are sent and which outcomes are shown, alone; then against
// the HTTPS stand-in, whose held handshakes make the first fetch wait while
// the others are asked for behind it.
#include "service/list_fetches.h"

#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "support/core_event_loop.h"
#include "support/stand_in_service.h"

namespace batchtool::testing {
namespace {

using List = ListFetches::List;

// How long a test waits, with QTest::qWaitFor, for an outcome posted from the
// sending thread, in milliseconds; it only stops a hang.
constexpr int kWaitLimit = 30'000;

const char* path_of(List list) { return list == List::voices ? "/v1/voices" : "/v1/models"; }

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
            EXPECT_TRUE(QTest::qWaitFor([&] { return !fetches->sending(); }, kWaitLimit))
                << "the sending thread did not end";
        }
    }

    // A held handshake must outwait the queue being filled.
    ServiceConfig patient_config() const {
        ServiceConfig config = service.config();
        config.connect_timeout = std::chrono::seconds(30);
        return config;
    }
    ListFetches& make() {
        fetches = std::make_unique<ListFetches>(
            VoiceService(patient_config()), voices, [this](ListFetches::Outcome o) {
                voices_when_applied.push_back(voices.lookup("Zoe"));
                applied.push_back(std::move(o));
            });
        return *fetches;
    }
    // Every ask made while the first one waits in its handshake, then all
    // let through; true once every fetch left has had its outcome applied.
    bool run_queued(const std::vector<Ask>& asks) {
        ListFetches& f = make();
        service.hold_handshakes(true);
        bool held = true;
        for (const Ask& ask : asks) {
            f.fetch(ask.list, ask.key);
            // The first fetch with a key is the one held; the rest queue up.
            if (held && !trim(ask.key).empty()) {
                held =
                    QTest::qWaitFor([&] { return service.handshakes_waiting() == 1; }, kWaitLimit);
            }
        }
        EXPECT_EQ(f.asked(), asks.size());
        service.hold_handshakes(false);
        return QTest::qWaitFor([&] { return f.out() == 0; }, kWaitLimit);
    }

    // A voice fetch held in its handshake with a model fetch queued behind
    // it; false when the handshake never began.
    bool voices_held_models_queued() {
        ListFetches& f = make();
        service.hold_handshakes(true);
        f.fetch(List::voices, "test-key");
        if (!QTest::qWaitFor([&] { return service.handshakes_waiting() == 1; }, kWaitLimit))
            return false;
        f.fetch(List::models, "test-key");
        return true;
    }

    StandInService service;
    VoiceMap voices;
    std::vector<ListFetches::Outcome> applied;
    std::vector<std::string> voices_when_applied;  // Zoe's ID as each outcome was applied
    std::unique_ptr<ListFetches> fetches;
};

// ---- The rule: what is sent, what is shown -------------------------------------

// One step of the fetches' life: a fetch asked for, the oldest waiting one
// sent, or the oldest sent one's outcome applied.
struct Step {
    enum Kind { ask, send, reply } kind;
    List list = List::voices;
    std::string key;
};
Step ask(List list, std::string key) { return {Step::ask, list, std::move(key)}; }
const Step SEND{Step::send};
const Step REPLY{Step::reply};

using Sent = std::vector<std::pair<List, std::string>>;

struct RuleCase {
    const char* name;
    std::vector<Step> steps;
    Sent sent;   // in the order sent
    Sent shown;  // the outcomes for the result line, in the order applied
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class FetchQueueRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FetchQueueRule, SendsWhatIsNotStaleAndShowsOnlyTheNewest) {
    FetchQueue queue;
    std::deque<FetchQueue::Fetch> under_way;
    Sent sent, shown;
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
            case Step::ask:
                queue.ask(step.list, step.key);
                break;
            case Step::send: {
                std::optional<FetchQueue::Fetch> next = queue.take();
                ASSERT_TRUE(next.has_value()) << "nothing to send at step " << sent.size();
                sent.emplace_back(next->list, next->key);
                under_way.push_back(std::move(*next));
                break;
            }
            case Step::reply: {
                ASSERT_FALSE(under_way.empty());
                const FetchQueue::Fetch done = under_way.front();
                under_way.pop_front();
                if (queue.newest(done.number)) shown.emplace_back(done.list, done.key);
                queue.applied(done.number);
                break;
            }
        }
    }
    EXPECT_EQ(sent, GetParam().sent);
    EXPECT_EQ(shown, GetParam().shown);
    // Every fetch asked for was sent and applied, or dropped.
    EXPECT_FALSE(queue.take().has_value());
    EXPECT_EQ(queue.open(), 0u);
}

const List V = List::voices, M = List::models;

INSTANTIATE_TEST_SUITE_P(
    Table, FetchQueueRule,
    ::testing::Values(
        // A service that answers each fetch before the next keystroke: every
        // keystroke's two are sent, and each models outcome, asked last, shows.
        RuleCase{"KeystrokesAnsweredInTurnAreAllSent",
                 {ask(V, "k"), ask(M, "k"), SEND, REPLY, SEND, REPLY, ask(V, "k3"), ask(M, "k3"),
                  SEND, REPLY, SEND, REPLY, ask(V, "k3y"), ask(M, "k3y"), SEND, REPLY, SEND, REPLY},
                 {{V, "k"}, {M, "k"}, {V, "k3"}, {M, "k3"}, {V, "k3y"}, {M, "k3y"}},
                 {{M, "k"}, {M, "k3"}, {M, "k3y"}}},
        // Keystrokes while the first one's voices are under way: what waited
        // for an older key is never sent, the last key's two go next.
        RuleCase{"KeystrokesWhileOneIsUnderWaySendTheNewestKeyNext",
                 {ask(V, "k"), SEND, ask(M, "k"), ask(V, "k3"), ask(M, "k3"), ask(V, "k3y"),
                  ask(M, "k3y"), REPLY, SEND, REPLY, SEND, REPLY},
                 {{V, "k"}, {V, "k3y"}, {M, "k3y"}},
                 {{M, "k3y"}}},
        // A keystroke that comes between the two fetches of the one before:
        // the models fetch for the older key waits no more.
        RuleCase{"AKeystrokeBetweenTheTwoFetchesOfTheLast",
                 {ask(V, "k"), ask(M, "k"), SEND, ask(V, "k3"), REPLY, SEND, ask(M, "k3"), REPLY,
                  SEND, REPLY},
                 {{V, "k"}, {V, "k3"}, {M, "k3"}},
                 {{M, "k3"}}},
        // A key emptied: the lists waiting for the old key go, and the
        // missing key is what shows.
        RuleCase{"AnEmptiedKeyDropsWhatWaitedForTheOldOne",
                 {ask(V, "test-key"), SEND, ask(M, "test-key"), ask(V, ""), ask(M, ""), REPLY, SEND,
                  REPLY, SEND, REPLY},
                 {{V, "test-key"}, {V, ""}, {M, ""}},
                 {{M, ""}}},
        // The same key written again: the new write's two replace the two
        // waiting (the same list each), in the new write's order.
        RuleCase{"TheSameKeyWrittenAgain",
                 {ask(V, "k"), SEND, ask(M, "k"), ask(V, "k"), ask(M, "k"), REPLY, SEND, REPLY,
                  SEND, REPLY},
                 {{V, "k"}, {V, "k"}, {M, "k"}},
                 {{M, "k"}}},
        // A button pressed again: a newer fetch of its list; the other list's
        // waiting fetch, with the same key, still goes.
        RuleCase{"AButtonPressedAgainReplacesOnlyItsOwnList",
                 {ask(V, "k"), SEND, ask(M, "k"), ask(V, "k"), ask(M, "k"), ask(V, "k"), REPLY,
                  SEND, REPLY, SEND, REPLY},
                 {{V, "k"}, {M, "k"}, {V, "k"}},
                 {{V, "k"}}},
        // The fetch under way is never dropped, however many come after it;
        // only its outcome stays off the result line.
        RuleCase{"TheFetchUnderWayFinishes",
                 {ask(V, "k"), SEND, ask(V, "k2"), ask(V, "k23"), REPLY, SEND, REPLY},
                 {{V, "k"}, {V, "k23"}},
                 {{V, "k23"}}},
        // A newer fetch asked while an outcome is on its way hides it, even
        // before the newer one is sent.
        RuleCase{"AnOutcomeComingBackAfterANewerAskIsNotShown",
                 {ask(V, "k"), SEND, ask(M, "k"), REPLY, SEND, REPLY},
                 {{V, "k"}, {M, "k"}},
                 {{M, "k"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// What waits on the outcomes asked for so far (a report to show after them)
// counts a dropped fetch as done, and a fetch under way as not.
TEST(FetchQueue, AFetchIsSettledOnceAppliedOrDropped) {
    FetchQueue queue;
    const std::uint64_t voices = queue.ask(List::voices, "k");
    ASSERT_TRUE(queue.take().has_value());
    const std::uint64_t models = queue.ask(List::models, "k");
    EXPECT_EQ(queue.open(), 2u);
    EXPECT_FALSE(queue.settled_through(voices));
    // A new key drops the waiting models fetch, not the voices under way.
    const std::uint64_t newer = queue.ask(List::voices, "k3");
    EXPECT_EQ(queue.waiting(), 1u);
    EXPECT_EQ(queue.open(), 2u);
    EXPECT_FALSE(queue.settled_through(models));
    queue.applied(voices);
    EXPECT_TRUE(queue.settled_through(models));
    EXPECT_FALSE(queue.settled_through(newer));
    EXPECT_EQ(queue.asked(), 3u);
    const std::vector<FetchQueue::Fetch> left = queue.take_all();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].number, newer);
    EXPECT_EQ(left[0].key, "k3");
    // Taken out, not yet applied: still open.
    EXPECT_FALSE(queue.settled_through(newer));
    queue.applied(newer);
    EXPECT_TRUE(queue.settled_through(newer));
    EXPECT_EQ(queue.open(), 0u);
}

// ---- Against the service: order and the last write ---------------------------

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
    std::vector<Ask> asks;  // all asked while the first with a key is held
    std::vector<Ask> sent;  // those that are sent or, without a key, end at once
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OrderTest : public ListFetchesTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderTest, WhatIsLeftIsSentInOrderEachWithItsOwnKeyAndOnlyTheLastShows) {
    const OrderCase& c = GetParam();
    ASSERT_TRUE(run_queued(c.asks));

    // The requests that went out, in order, each with its key trimmed.
    std::vector<std::pair<std::string, std::string>> expected_sent, sent;
    for (const Ask& ask : c.sent) {
        const std::string key(trim(ask.key));
        if (!key.empty()) expected_sent.emplace_back(path_of(ask.list), key);
    }
    for (const RecordedRequest& r : service.requests()) sent.emplace_back(r.path, sent_key(r));
    EXPECT_EQ(sent, expected_sent);

    // One outcome for each fetch left, in that order, each with its own
    // message; only the last is for the result line. The voice map as each
    // voice fetch left it when its outcome was applied.
    ASSERT_EQ(applied.size(), c.sent.size());
    std::string zoe;  // the voice map as the fetches so far have left it
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
        SCOPED_TRACE(i);
        const Ask& ask = c.sent[i];
        const ListFetches::Outcome& got = applied[i];
        EXPECT_EQ(got.list, ask.list);
        EXPECT_EQ(got.newest, i + 1 == c.sent.size());
        const bool blank = trim(ask.key).empty();
        const bool good = ask.key.find("test-key") != std::string::npos;
        if (blank) {
            EXPECT_EQ(got.message, NO_KEY);
            EXPECT_FALSE(got.names.has_value());
        } else if (good) {
            EXPECT_EQ(got.message, loaded(ask.list));
            ASSERT_TRUE(got.names.has_value());
            const std::vector<std::string> names = ask.list == List::voices
                                                       ? std::vector<std::string>{"Adam", "Zoe"}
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
        // A key emptied after a good one: the good key's models never go,
        // and the emptied key's message is last.
        OrderCase{"GoodKeyThenEmptied",
                  {{List::voices, "test-key"},
                   {List::models, "test-key"},
                   {List::voices, ""},
                   {List::models, "  "}},
                  {{List::voices, "test-key"}, {List::voices, ""}, {List::models, "  "}}},
        // A good key after an empty and a wrong one: the lists load last.
        OrderCase{
            "EmptyThenWrongThenGood",
            {{List::voices, "wrong"},
             {List::voices, ""},
             {List::models, "wrong"},
             {List::voices, " test-key\t"},
             {List::models, "test-key"}},
            {{List::voices, "wrong"}, {List::voices, " test-key\t"}, {List::models, "test-key"}}},
        // A wrong key after a good one: its failure is last, the lists stay.
        OrderCase{"GoodThenWrong",
                  {{List::voices, "test-key"},
                   {List::models, "test-key"},
                   {List::voices, "tes"},
                   {List::models, "tes"}},
                  {{List::voices, "test-key"}, {List::voices, "tes"}, {List::models, "tes"}}},
        // Buttons pressed between keystrokes, the key emptied last.
        OrderCase{"ButtonsBetweenWrites",
                  {{List::models, "test-key"},
                   {List::voices, "test-key"},
                   {List::voices, "x"},
                   {List::models, "test-key"},
                   {List::voices, "test-key"},
                   {List::voices, ""}},
                  {{List::models, "test-key"}, {List::voices, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A key typed one character at a time while the first keystroke's voices
// wait to be accepted: that fetch goes on, the whole key's two go next, and
// none for a key half typed is sent after them. One connection serves all.
TEST_F(ListFetchesTest, KeystrokesWhileAFetchIsOutSendTheWholeKeyNext) {
    const std::string key = "test-key";
    std::vector<Ask> asks;
    for (std::size_t n = 1; n <= key.size(); ++n) {
        asks.push_back({List::voices, key.substr(0, n)});
        asks.push_back({List::models, key.substr(0, n)});
    }
    ASSERT_TRUE(run_queued(asks));
    std::vector<std::pair<std::string, std::string>> sent;
    for (const RecordedRequest& r : service.requests()) sent.emplace_back(r.path, sent_key(r));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"/v1/voices", "t"}, {"/v1/voices", key}, {"/v1/models", key}};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(service.connections_opened(), 1u);
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_FALSE(applied[0].newest);
    EXPECT_FALSE(applied[1].newest);
    EXPECT_TRUE(applied[2].newest);
    EXPECT_EQ(applied[2].message, loaded(List::models));
    EXPECT_EQ(voices.lookup("Adam"), "v2");
}

// Each keystroke's two fetches answered before the next keystroke: none is
// dropped, each is sent with the key as typed so far.
TEST_F(ListFetchesTest, KeystrokesAnsweredInTurnAreAllSent) {
    ListFetches& f = make();
    const std::string key = "test-key";
    for (std::size_t n = 1; n <= key.size(); ++n) {
        f.fetch(List::voices, key.substr(0, n));
        f.fetch(List::models, key.substr(0, n));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.out() == 0; }, kWaitLimit))
            << "fetches still out: " << f.out();
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2 * key.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].path, path_of(i % 2 == 0 ? List::voices : List::models));
        EXPECT_EQ(sent_key(requests[i]), key.substr(0, i / 2 + 1));
    }
    ASSERT_EQ(applied.size(), requests.size());
    for (std::size_t i = 0; i < applied.size(); ++i) {
        SCOPED_TRACE(i);
        // The voices' message would show for no time before the models'.
        EXPECT_EQ(applied[i].newest, applied[i].list == List::models);
    }
    EXPECT_EQ(applied.back().message, loaded(List::models));
}

// What must follow the outcomes asked for so far (a report to show after
// them) runs once they have shown or were dropped, and before later ones.
TEST_F(ListFetchesTest, AfterRunsOnceTheFetchesAskedBeforeItHaveShown) {
    ListFetches& f = make();
    std::vector<std::string> seen;
    const auto note = [&] { seen.push_back("after " + std::to_string(applied.size())); };
    f.after(note);  // nothing out: at once
    service.hold_handshakes(true);
    f.fetch(List::voices, "test-key");
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.handshakes_waiting() == 1; }, kWaitLimit))
        << "the fetch never began its handshake";
    f.fetch(List::models, "");
    f.after(note);                      // waits for both
    f.fetch(List::models, "test-key");  // drops the one without a key
    f.after(note);
    EXPECT_EQ(seen, std::vector<std::string>{"after 0"});
    EXPECT_EQ(f.out(), 2);
    EXPECT_EQ(f.asked(), 3u);
    service.hold_handshakes(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.out() == 0; }, kWaitLimit))
        << "fetches still out: " << f.out();
    EXPECT_EQ(seen, (std::vector<std::string>{"after 0", "after 1", "after 2"}));
}

// Destroying the fetches never waits for the one under way: it is left
// behind, and nothing queued behind it is sent.
TEST_F(ListFetchesTest, DestroyingNeitherWaitsNorSendsWhatIsQueued) {
    ASSERT_TRUE(voices_held_models_queued());
    fetches.reset();
    // Back here with the first fetch still held in its handshake.
    EXPECT_EQ(service.handshakes_waiting(), 1u);
    service.hold_handshakes(false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service.count("GET", "/v1/voices") == 1; }, kWaitLimit))
        << "the voices were never asked for";
    // A fetch of a new ListFetches goes through after it; the models queued
    // behind the left one never do.
    make().fetch(List::models, "test-key");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches->out() == 0; }, kWaitLimit))
        << "fetches still out: " << fetches->out();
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.sending(); }, kWaitLimit))
        << "the sending thread did not end";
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
    if (!QTest::qWaitFor([&] { return fetches.out() == 0; }, 60'000))
        messages.push_back("still out");
    for (const std::string& m : messages) std::fprintf(stderr, "[%s]", m.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(ListFetchesDeathTest, AThreadThatCannotBeHadIsReportedInItsTurn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        fetch_without_room(), ::testing::ExitedWithCode(0),
        "\\[Error fetching available voices: no thread could be started for list-fetch[^]]*\\]"
        "\\[Please enter your API key\\.\\]"
        "\\[Error fetching available models: no thread could be started for list-fetch");
}
#endif

}  // namespace
}  // namespace batchtool::testing
