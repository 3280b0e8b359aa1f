// The voice service's client on Windows (libcurl with Schannel) against the
// HTTPS stand-in, which runs as a Linux process beside Wine on 127.0.0.1
// (tests/support/stand_in_server.cpp; scripts/test-windows.sh starts it and
// names its file in BATCHTOOL_STAND_IN_INFO). Its certificate is checked
// against the stand-in's CA file, as the build's VOICE_SERVICE_CA_FILE would
// be. Its requests go through the program's HTTPS plugin, loaded from the
// build's plugin folder (BATCHTOOL_HTTPS_PLUGIN_FOLDER, set by ctest).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "audio/audio_file.h"
#include "audio/sound_file.h"
#include "common/file_io.h"
#include "service/https_transport_loader.h"
#include "service/voice_service.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

const std::string ANNA = "\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0";

// Wine shows the machine's own files on drive Z:.
std::string windows_path(const std::string& unix_path) { return "Z:" + unix_path; }

class WindowsService : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* info_file = std::getenv("BATCHTOOL_STAND_IN_INFO");
        if (info_file == nullptr) GTEST_SKIP() << "no stand-in (run by scripts/test-windows.sh)";
        std::ifstream in(windows_path(info_file));
        std::string line;
        while (std::getline(in, line)) {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                info_[line.substr(0, equals)] = line.substr(equals + 1);
        }
        ASSERT_EQ(info_.size(), 5U) << "cannot read " << info_file;
        config_.base_url = info_.at("url");
        config_.key_header = info_.at("header");
        config_.ca_file = windows_path(info_.at("ca"));
        config_.connect_timeout = std::chrono::seconds(10);
        config_.list_timeout = std::chrono::seconds(30);
        config_.audio_timeout = std::chrono::seconds(30);
        const char* plugin_folder = std::getenv("BATCHTOOL_HTTPS_PLUGIN_FOLDER");
        ASSERT_NE(plugin_folder, nullptr);
        static const auto plugin =
            std::make_shared<HttpsTransportLoader>(std::vector{windows_path(plugin_folder)});
        config_.transport = plugin;
    }
    std::string key() const { return info_.at("key"); }

    std::map<std::string, std::string> info_;
    ServiceConfig config_;
    testing::TempFolder folder_;
};

TEST_F(WindowsService, BothListsAreFetchedWithTheKey) {
    const VoiceService service(config_);
    const Result<VoiceCatalogue> voices = service.fetch_voices(key());
    ASSERT_TRUE(voices) << voices.error();
    EXPECT_EQ(voices->voices, (VoiceIds{{ANNA, "v-anna"}, {"Bob", "v-bob"}}));
    const Result<std::vector<std::string>> models = service.fetch_models(key());
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, (std::vector<std::string>{"m-one", "m-two"}));
}

TEST_F(WindowsService, AnotherKeyIsRefused) {
    const Result<VoiceCatalogue> voices = VoiceService(config_).fetch_voices("not-the-key");
    ASSERT_FALSE(voices);
    EXPECT_NE(voices.error().find("401"), std::string::npos) << voices.error();
}

TEST_F(WindowsService, ACertificateForAnotherHostIsRefused) {
    config_.base_url = info_.at("other_url");
    const Result<VoiceCatalogue> voices = VoiceService(config_).fetch_voices(key());
    EXPECT_FALSE(voices);
}

// A text's reply becomes a 16-bit WAV at a name outside ASCII.
TEST_F(WindowsService, ATextBecomesA16BitWav) {
    const Result<std::string> audio = VoiceService(config_).text_to_speech("v-anna", key(),
                                                                           "Gr\xc3\xbc\xc3\x9f"
                                                                           "e",
                                                                           "m-one");
    ASSERT_TRUE(audio) << audio.error();
    const fs::path wav = folder_.path() / (ANNA + ".wav");
    ASSERT_TRUE(save_as_pcm16_wav(*audio, wav));
    SF_INFO info{};
    const SoundFile file = open_sound_file(wav, SFM_READ, &info);
    ASSERT_TRUE(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_GT(info.frames, 0);
}

// A take is sent from its open descriptor.
TEST_F(WindowsService, ATakeIsUploadedFromItsDescriptor) {
    DecodedAudio take{.sample_rate = 16000, .channels = 1};
    take.samples.assign(8000, 0.1);
    const fs::path wav = folder_.path() / (ANNA + "-take.wav");
    ASSERT_TRUE(write_pcm16_wav(wav, take));
    struct stat st{};
    Result<UniqueFd> fd = open_regular_file(wav, st);
    ASSERT_TRUE(fd) << fd.error();
    const Result<std::string> audio =
        VoiceService(config_).speech_to_speech("v-bob", key(), "m-one", fd->get(), "take.wav");
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_FALSE(audio->empty());
}

}  // namespace
}  // namespace batchtool
