#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "service/failure_text.h"
#include "service/voice_service.h"
#include "support/stand_in_service.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

using testing::Misbehaviour;
using testing::StandInService;

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Characters, not bytes: "…" is one.
std::size_t character_count(const std::string& utf8) {
    // Counts the bytes that are not UTF-8 continuation bytes, whose top two bits are 10. The
    // ellipsis is E2 80 A6: E2 is counted, 80 and A6 are skipped.
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

class VoiceServiceClient : public ::testing::Test {
  protected:
    StandInService stand_in;
    VoiceService service{stand_in.config()};
};

TEST_F(VoiceServiceClient, VoiceListIsFetchedWithTheKeyAndOrdered) {
    // Nova appears twice with different IDs: the catalogue must list it once and keep B2, the
    // later one.
    stand_in.set_voices({{"adam", "id-1"},
                         {"Zoe", "id-2"},
                         {"Male Narrator", "id-3"},
                         {"Nova", "A1"},
                         {"Nova", "B2"}});

    const auto catalogue = service.fetch_voices("test-key");

    ASSERT_TRUE(catalogue.has_value()) << catalogue.error();
    EXPECT_EQ(catalogue->ordered_names,
              (std::vector<std::string>{"Male Narrator", "Nova", "Zoe", "adam"}));
    EXPECT_EQ(catalogue->voices.at("Nova"), "B2");
    const auto requests = stand_in.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/voices");
    EXPECT_EQ(sent_key(requests[0]), "test-key");
}

TEST_F(VoiceServiceClient, ModelListKeepsReplyOrderAndDuplicates) {
    stand_in.set_models({"tts-b", "sts-a", "tts-b"});

    const auto models = service.fetch_models("test-key");

    ASSERT_TRUE(models.has_value()) << models.error();
    EXPECT_EQ(*models, (std::vector<std::string>{"tts-b", "sts-a", "tts-b"}));
    EXPECT_EQ(stand_in.count("GET", "/v1/models"), 1u);
}

TEST_F(VoiceServiceClient, TextToSpeechSendsTheExactJsonBodyAndReturnsTheReplyBytes) {
    // The explicit length keeps the zero byte after RIFF, where a plain literal would end. The 17
    // written bytes and the literal's closing zero make 18.
    const std::string audio("RIFF\0\x01\x02 any bytes", 18);
    stand_in.set_audio_reply(audio);

    const auto reply = service.text_to_speech("voice-7", "test-key",
                                              "Say \"caf\xC3\xA9\"\n\xF0\x9F\x98\x80", "tts-m");

    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, audio);
    const auto requests = stand_in.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/text-to-speech/voice-7");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(sent_key(requests[0]), "test-key");
    EXPECT_EQ(
        requests[0].body,
        R"({"text": "Say \"caf\u00e9\"\n\ud83d\ude00", "model_id": "tts-m", "format": "wav", )"
        R"("sample_rate": "44100", "bit_depth": "16"})");
}

using testing::TempFolder;

TEST_F(VoiceServiceClient, SpeechToSpeechSendsThreePartsInOrder) {
    TempFolder folder;
    const auto wav = folder.path() / "STS_Inputs" / "input_20240101_120000.wav";
    std::filesystem::create_directories(wav.parent_path());
    const std::string wav_bytes("RIFF\x24\0\0\0WAVE recorded bytes \xff\x00", 30);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading below.
    std::ofstream(wav, std::ios::binary) << wav_bytes;

    const UniqueFd recording(::open(wav.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(recording.valid());

    const auto reply = service.speech_to_speech("voice-9", "test-key", "sts-m", recording.get(),
                                                wav.filename().string());

    ASSERT_TRUE(reply.has_value()) << reply.error();
    const auto requests = stand_in.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/speech-to-speech/voice-9");
    // Only the start is compared, because a multipart content type goes on with its boundary.
    EXPECT_TRUE(requests[0].headers.at("content-type").starts_with("multipart/form-data"));
    const auto& parts = requests[0].parts;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "model_id");
    // The two text parts carry neither a file name nor a content type; only the audio part has
    // both.
    EXPECT_EQ(parts[0].filename, "");
    EXPECT_EQ(parts[0].content_type, "");
    EXPECT_EQ(parts[0].content, "sts-m");
    EXPECT_EQ(parts[1].name, "voice_settings");
    EXPECT_EQ(parts[1].filename, "");
    EXPECT_EQ(parts[1].content_type, "");
    EXPECT_EQ(
        parts[1].content,
        R"({"stability": 0.5, "similarity_boost": 1.0, "style": 0.0, "use_speaker_boost": false})");
    // The length pins the number format as well: writing 1.0 and 0.0 as 1 and 0 would give 81
    // bytes instead of 85.
    EXPECT_EQ(parts[1].content.size(), 85u);
    EXPECT_EQ(parts[2].name, "audio");
    // A descriptor carries no name, so this one comes from the last argument of the call.
    EXPECT_EQ(parts[2].filename, "input_20240101_120000.wav");
    EXPECT_EQ(parts[2].content_type, "audio/wav");
    EXPECT_EQ(parts[2].content, wav_bytes);
}

TEST_F(VoiceServiceClient, SpeechToSpeechWithoutARecordingFileFailsBeforeSending) {
    TempFolder folder;
    const UniqueFd a_folder(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(a_folder.valid());
    // A folder opens without error yet cannot be uploaded, and -1 is what a failed open() returns.
    // Both must be caught locally, with the reason after the name the caller passed in.
    const struct {
        const char* name;
        int recording;
        std::string reason;
    } cases[] = {{"a folder", a_folder.get(), "it is not a regular file"},
                 {"no descriptor", -1, std::strerror(EBADF)}};

    for (const auto& c : cases) {
        const auto reply =
            service.speech_to_speech("voice-9", "test-key", "sts-m", c.recording, "missing.wav");

        ASSERT_FALSE(reply.has_value()) << c.name;
        EXPECT_EQ(reply.error(), "cannot read the recording missing.wav: " + c.reason) << c.name;
    }
    EXPECT_TRUE(stand_in.requests().empty());
}

// The space inside the key must arrive unchanged. The description joins the status and the
// service's own text: "HTTP 401: " and then "Invalid API key".
TEST_F(VoiceServiceClient, KeyIsSentAsGivenAndARejectedKeyCarriesTheServiceText) {
    const auto voices = service.fetch_voices("wrong key");

    ASSERT_FALSE(voices.has_value());
    EXPECT_EQ(voices.error(), "HTTP 401: Invalid API key");
    ASSERT_EQ(stand_in.requests().size(), 1u);
    EXPECT_EQ(sent_key(stand_in.requests()[0]), "wrong key");
}

// One row per way the service can let a request down; the description must
// say what happened, with the status and the service's own text when it has one.
struct MisbehaviourCase {
    const char* name;
    Misbehaviour misbehaviour;
    const char* request;  // "voices", "models" or "tts"
    // Each part must occur in the description. The dropped-connection rows leave this empty, as no
    // reply exists to quote; for them any non-empty description will do.
    std::vector<std::string> says;
};

void PrintTo(const MisbehaviourCase& c, std::ostream* os) { *os << c.name; }

class ServiceMisbehaviour : public ::testing::TestWithParam<MisbehaviourCase> {
  protected:
    StandInService stand_in;
    VoiceService service{stand_in.config()};

    // Returns an empty string when the request succeeds, which the test treats as a missing
    // failure. Any name other than "voices" or "models" makes a text-to-speech request.
    std::string failure_of(const std::string& request) {
        if (request == "voices") {
            auto r = service.fetch_voices("test-key");
            return r ? std::string() : r.error();
        }
        if (request == "models") {
            auto r = service.fetch_models("test-key");
            return r ? std::string() : r.error();
        }
        auto r = service.text_to_speech("voice-1", "test-key", "text", "tts-m");
        return r ? std::string() : r.error();
    }
};

TEST_P(ServiceMisbehaviour, IsAFailureWithAReadableDescription) {
    const MisbehaviourCase& c = GetParam();
    stand_in.set_misbehaviour(c.misbehaviour);

    const std::string error = failure_of(c.request);

    ASSERT_FALSE(error.empty()) << "the request should have failed";
    for (const auto& part : c.says) EXPECT_TRUE(contains(error, part)) << error;
    // Exactly one recorded request also shows that the client does not try again after a failure,
    // even when the connection was dropped.
    EXPECT_EQ(stand_in.requests().size(), 1u);
}

// A success status is not enough for a success: 204 fails for speech and lists alike, and a 200
// with an empty body fails for speech. The list rows for bad JSON expect the parser's own wording
// to reach the caller. Both an oversized reply and one without an end must stop at the same 16 MiB
// cap.
INSTANTIATE_TEST_SUITE_P(
    Replies, ServiceMisbehaviour,
    ::testing::Values(
        MisbehaviourCase{"UnauthorizedVoices",
                         Misbehaviour::unauthorized,
                         "voices",
                         {"HTTP 401", "Invalid API key"}},
        MisbehaviourCase{"ServerErrorModels",
                         Misbehaviour::server_error,
                         "models",
                         {"HTTP 500", "The voice service is overloaded"}},
        MisbehaviourCase{
            "ServerErrorSpeech", Misbehaviour::server_error, "tts", {"HTTP 500", "overloaded"}},
        MisbehaviourCase{"VoicesNotJson", Misbehaviour::not_json, "voices", {"not JSON"}},
        MisbehaviourCase{"ModelsNotJson", Misbehaviour::not_json, "models", {"not JSON"}},
        MisbehaviourCase{
            "VoicesMemberMissing", Misbehaviour::missing_member, "voices", {"\"voices\""}},
        MisbehaviourCase{
            "ModelIdMissing", Misbehaviour::missing_member, "models", {"\"model_id\""}},
        MisbehaviourCase{"VoicesWrongShape", Misbehaviour::wrong_shape, "voices", {"not an array"}},
        MisbehaviourCase{
            "ModelsWrongShape", Misbehaviour::wrong_shape, "models", {"not a JSON array"}},
        MisbehaviourCase{"DroppedConnection", Misbehaviour::drop_connection, "voices", {}},
        MisbehaviourCase{"DroppedDuringSpeech", Misbehaviour::drop_connection, "tts", {}},
        MisbehaviourCase{
            "HugeVoiceList", Misbehaviour::huge_body, "voices", {"reply larger than 16 MiB"}},
        MisbehaviourCase{
            "EndlessModelList", Misbehaviour::endless_body, "models", {"reply larger than 16 MiB"}},
        MisbehaviourCase{"NoContentSpeech", Misbehaviour::no_content, "tts", {"HTTP 204"}},
        MisbehaviourCase{"NoContentVoices", Misbehaviour::no_content, "voices", {"HTTP 204"}},
        MisbehaviourCase{"EmptySpeech", Misbehaviour::empty_body, "tts", {"HTTP 200", "empty"}},
        MisbehaviourCase{
            "RedirectedSpeech", Misbehaviour::redirect, "tts", {"HTTP 302", "not followed"}},
        MisbehaviourCase{
            "RedirectedModels", Misbehaviour::redirect, "models", {"HTTP 302", "not followed"}}),
    [](const ::testing::TestParamInfo<MisbehaviourCase>& info) {
        // gtest accepts only letters, digits and underscores here, and each name must be unique
        // within the suite.
        return std::string(info.param.name);
    });

// The caps differ by kind: 17 MiB is too much for a list but an ordinary
// size for a long audio reply.
TEST_F(VoiceServiceClient, ReplyCapDependsOnWhatIsAskedFor) {
    // Set without a path prefix, so the list request and the speech request both get the oversized
    // body.
    stand_in.set_misbehaviour(Misbehaviour::huge_body);

    const auto voices = service.fetch_voices("test-key");
    const auto audio = service.text_to_speech("voice-1", "test-key", "text", "tts-m");

    ASSERT_FALSE(voices.has_value());
    EXPECT_EQ(voices.error(), "reply larger than 16 MiB");
    ASSERT_TRUE(audio.has_value()) << audio.error();
    // The full size must arrive: a reply under its cap is not cut short.
    EXPECT_EQ(audio->size(), stand_in.huge_body_size());
}

TEST_F(VoiceServiceClient, EndlessAudioReplyEndsAtItsCap) {
    stand_in.set_misbehaviour(Misbehaviour::endless_body);
    ServiceConfig config = stand_in.config();
    // Lowered to 1 << 20 = 1,048,576 bytes so that little data has to flow before the cap ends the
    // reply. The error names the configured limit, hence 1 MiB and not the default 256.
    config.audio_reply_limit = std::size_t{1} << 20;

    const auto audio = VoiceService(config).text_to_speech("voice-1", "test-key", "t", "tts-m");

    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error(), "reply larger than 1 MiB");
}

TEST(VoiceServiceLimits, CapsStandFarAboveRealReplies) {
    const ServiceConfig config;
    // 16 << 20 is 16,777,216 bytes, the 16 MiB that the list errors above quote.
    EXPECT_EQ(config.list_reply_limit, std::size_t{16} << 20);
    EXPECT_EQ(config.audio_reply_limit, std::size_t{256} << 20);
}

TEST_F(VoiceServiceClient, EchoedKeyNeverReachesTheDescription) {
    const std::string key = "SECRET-KEY-123";
    for (const auto& [name, request] :
         std::vector<std::pair<const char*, std::function<std::string()>>>{
             {"voices", [&] { return service.fetch_voices(key).error(); }},
             {"tts", [&] { return service.text_to_speech("v", key, "t", "m").error(); }},
         }) {
        SCOPED_TRACE(name);
        stand_in.set_misbehaviour(Misbehaviour::echo_key);

        const std::string error = request();

        // Looks for the first part of the key only, so a key cut off midway would be caught too.
        EXPECT_FALSE(contains(error, "SECRET")) << error;
        // The echoed key is replaced by an ellipsis while the service's words around it stay. A
        // second ellipsis ends the description, because the long text was shortened.
        EXPECT_TRUE(error.starts_with("HTTP 401: Invalid API key '\u2026' Check it")) << error;
        EXPECT_TRUE(error.ends_with("\u2026")) << error;
        // The limit is in characters and covers the whole description, status included; the extra
        // 1 is for the closing ellipsis.
        EXPECT_LE(character_count(error), kLongestServiceText + 1) << error;
    }
}

TEST_F(VoiceServiceClient, RedirectIsNeverFollowed) {
    stand_in.set_misbehaviour(Misbehaviour::redirect);

    EXPECT_FALSE(service.text_to_speech("voice-1", "test-key", "text", "tts-m").has_value());
    EXPECT_FALSE(service.fetch_voices("test-key").has_value());

    // Both methods are counted because an HTTP client that follows a 302 may turn a POST into a
    // GET. Following it would also send the key to whatever address the reply names.
    EXPECT_EQ(stand_in.count("POST", "/moved"), 0u);
    EXPECT_EQ(stand_in.count("GET", "/moved"), 0u);
    EXPECT_EQ(stand_in.requests().size(), 2u);
}

TEST(VoiceServiceCertificate, ACertificateForAnotherHostIsRefusedBeforeTheKeyIsSent) {
    StandInService elsewhere(testing::Certificate::other_host);

    const auto voices = VoiceService(elsewhere.config()).fetch_voices("test-key");

    ASSERT_FALSE(voices.has_value());
    // An error beginning with HTTP would mean a reply had been received, which is too late: the
    // key travels with the request.
    EXPECT_FALSE(voices.error().starts_with("HTTP")) << voices.error();
    EXPECT_TRUE(contains(voices.error(), "127.0.0.1")) << voices.error();
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(VoiceServiceClient, MisbehaviourAppliesOnlyToItsPathPrefix) {
    stand_in.set_misbehaviour(Misbehaviour::server_error, "/v1/models");

    EXPECT_TRUE(service.fetch_voices("test-key").has_value());
    EXPECT_FALSE(service.fetch_models("test-key").has_value());
}

TEST_F(VoiceServiceClient, UnrepliedRequestTimesOut) {
    stand_in.set_misbehaviour(Misbehaviour::never_reply);
    ServiceConfig config = stand_in.config();
    // Without a shorter limit the test would wait out the configured list timeout, since no reply
    // ever comes.
    config.list_timeout = std::chrono::milliseconds(500);

    const auto voices = VoiceService(config).fetch_voices("test-key");

    ASSERT_FALSE(voices.has_value());
    EXPECT_TRUE(contains(voices.error(), "timed out")) << voices.error();
}

// A certificate the client does not trust must stop the request during the
// handshake, before the key leaves the machine.
TEST_F(VoiceServiceClient, CertificateProblemsFailBeforeAnyRequestIsSent) {
    struct Row {
        const char* name;
        std::string ca_file;
    };
    for (const Row& row :
         {Row{"SystemTrustStore", ""}, Row{"MissingCaFile", "/nonexistent/ca.pem"}}) {
        SCOPED_TRACE(row.name);
        ServiceConfig config = stand_in.config();
        config.ca_file = row.ca_file;

        const auto voices = VoiceService(config).fetch_voices("test-key");

        ASSERT_FALSE(voices.has_value());
        EXPECT_FALSE(voices.error().empty());
        EXPECT_FALSE(voices.error().starts_with("HTTP")) << voices.error();
    }
    EXPECT_TRUE(stand_in.requests().empty());
}

TEST(VoiceServiceWithoutAddress, EveryRequestFailsAtOnceNamingTheBuildSetting) {
    ServiceConfig config;  // base_url left empty, as in a build without VOICE_SERVICE_URL
    const VoiceService service(config);
    TempFolder folder;
    const auto wav = folder.path() / "in.wav";
    // A real recording is supplied so that the speech-to-speech failure can only come from the
    // empty address, not from an unreadable file.
    std::ofstream(wav) << "RIFF";
    const UniqueFd recording(::open(wav.c_str(), O_RDONLY | O_CLOEXEC));

    const std::vector<std::pair<const char*, std::string>> failures = {
        {"voices", service.fetch_voices("k").error()},
        {"models", service.fetch_models("k").error()},
        {"tts", service.text_to_speech("v", "k", "t", "m").error()},
        {"sts", service.speech_to_speech("v", "k", "m", recording.get(), "in.wav").error()},
    };
    for (const auto& [request, error] : failures) {
        EXPECT_TRUE(contains(error, "VOICE_SERVICE_URL")) << request << ": " << error;
    }
}

TEST_F(VoiceServiceClient, ConsecutiveRequestsOfAThreadShareOneConnection) {
    // Fresh threads, so no connection cached by earlier tests takes part.
    const auto five_fetches = [&] {
        for (int i = 0; i < 5; ++i) {
            const auto voices = service.fetch_voices("test-key");
            EXPECT_TRUE(voices.has_value()) << voices.error();
        }
    };
    // Joined before the counts are read, so all five requests are finished by then.
    std::thread(five_fetches).join();
    EXPECT_EQ(stand_in.count("GET", "/v1/voices"), 5u);
    EXPECT_EQ(stand_in.connections_opened(), 1u);

    // Handles belong to threads: another thread opens its own connection.
    std::thread(five_fetches).join();
    // The count is cumulative: one connection from the first thread and one from the second.
    EXPECT_EQ(stand_in.connections_opened(), 2u);
}

// The POST sits between GETs on purpose: it must leave the connection usable for the voice fetch
// that follows. A new thread is used so that the count of 1 covers exactly these four requests.
TEST_F(VoiceServiceClient, RequestsOfDifferentKindsReuseTheConnectionToo) {
    std::thread([&] {
        EXPECT_TRUE(service.fetch_voices("test-key").has_value());
        EXPECT_TRUE(service.fetch_models("test-key").has_value());
        EXPECT_TRUE(service.text_to_speech("voice-1", "test-key", "hi", "tts-m").has_value());
        EXPECT_TRUE(service.fetch_voices("test-key").has_value());
    }).join();
    EXPECT_EQ(stand_in.requests().size(), 4u);
    EXPECT_EQ(stand_in.connections_opened(), 1u);
}

}  // namespace
}  // namespace batchtool
