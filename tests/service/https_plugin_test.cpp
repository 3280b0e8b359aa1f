// The HTTPS plugin as the program finds and loads it: where it is looked for,
// what a request says when it cannot be had, and the first requests of many
// threads at once.
#include "support/https_plugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "service/https_transport_loader.h"
#include "service/voice_service.h"
#include "support/stand_in_service.h"
#include "support/temp_folder.h"

// Set by the build (tests/service/CMakeLists.txt).
namespace built_program {
extern const char* const BatchGen;
}  // namespace built_program
namespace built_plugin {
extern const char* const bin_dir;
extern const char* const install_dir;
}  // namespace built_plugin

namespace batchtool {
namespace {

namespace fs = std::filesystem;
using testing::StandInService;
using testing::TempFolder;

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A Qt plugin that is not this program's: one of Qt's own image readers,
// which every Qt has.
fs::path another_qt_plugin() {
    const QDir readers(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/imageformats");
    const QStringList files = readers.entryList(QDir::Files);
    return files.isEmpty() ? fs::path() : fs::path(readers.filePath(files.first()).toStdString());
}

// A failed request's text; empty for a success.
template <class T>
std::string failure_of(const Result<T>& reply) {
    return reply ? std::string() : reply.error();
}

ServiceConfig config_with(const StandInService& stand_in,
                          std::shared_ptr<HttpsTransportLoader> loader) {
    ServiceConfig config = stand_in.config();
    config.transport = std::move(loader);
    return config;
}

// Where a program's plugin is looked for: beside BatchGen in this build tree,
// and as the installed package lays it out (program and plugin copied into a
// prefix of the test's own).
TEST(HttpsPlugin, IsFoundWhereTheProgramLooksForIt) {
    TempFolder prefix;
    const fs::path installed_bin = prefix / built_plugin::bin_dir;
    const fs::path installed_plugins = prefix / built_plugin::install_dir;
    fs::create_directories(installed_bin);
    fs::create_directories(installed_plugins);
    fs::copy_file(
        fs::path(testing::built_https_plugin_folder()) / testing::built_https_plugin_file_name(),
        installed_plugins / testing::built_https_plugin_file_name());
    const struct {
        const char* name;
        fs::path program_folder;
    } layouts[] = {{"build tree", fs::path(built_program::BatchGen).parent_path()},
                   {"installed", installed_bin}};

    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        StandInService stand_in;
        const auto loader = std::make_shared<HttpsTransportLoader>(
            HttpsTransportLoader::folders_of(layout.program_folder.string()));

        const auto voices = VoiceService(config_with(stand_in, loader)).fetch_voices("test-key");

        ASSERT_TRUE(voices.has_value()) << voices.error();
        EXPECT_EQ(stand_in.count("GET", "/v1/voices"), 1u);
    }
}

// The running program's own loader looks beside the program, wherever it is
// started from: here this test program, which has no plugin beside it.
TEST(HttpsPlugin, TheProgramsLoaderLooksBesideTheRunningProgram) {
    TempFolder elsewhere;
    const fs::path started_in = fs::current_path();
    fs::current_path(elsewhere.path());
    int argc = 1;
    char name[] = "https_plugin_test";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);

    const auto transport = HttpsTransportLoader::beside_program()->transport();
    fs::current_path(started_in);

    ASSERT_FALSE(transport.has_value());
    const fs::path program_folder = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_TRUE(contains(transport.error(), (program_folder / "plugins").string()))
        << transport.error();
}

// A plugin that cannot be had fails each request as a request failure whose
// text names what is missing; nothing is sent.
TEST(HttpsPlugin, ThatCannotBeHadFailsTheRequestNamingWhatIsMissing) {
    TempFolder folder;
    const fs::path plugin_file = folder / testing::built_https_plugin_file_name();
    const fs::path empty = folder / "empty";
    const fs::path not_a_library = folder / "not-a-library";
    const fs::path another_plugin = folder / "another-plugin";
    for (const auto& f : {empty, not_a_library, another_plugin}) fs::create_directories(f);
    testing::write_file(not_a_library / plugin_file.filename(), "not a library\n");
    const fs::path qt_plugin = another_qt_plugin();
    ASSERT_FALSE(qt_plugin.empty()) << "Qt has no image reader plugin";
    fs::copy_file(qt_plugin, another_plugin / plugin_file.filename());
    const struct {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::string> says;
    } cases[] = {
        {"no folder to look in", {}, {"HTTPS plugin batchtool_https is missing", "not known"}},
        {"not in its folders",
         {empty.string(), (folder / "gone").string()},
         {"HTTPS plugin batchtool_https is missing", empty.string(), (folder / "gone").string()}},
        {"not a library",
         {not_a_library.string()},
         {(not_a_library / plugin_file.filename()).string(), "cannot be loaded"}},
        {"another program's plugin",
         {another_plugin.string()},
         {(another_plugin / plugin_file.filename()).string(), "is not this program's"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInService stand_in;
        const VoiceService service(
            config_with(stand_in, std::make_shared<HttpsTransportLoader>(c.folders)));
        const fs::path wav = folder / "in.wav";
        testing::write_file(wav, "RIFF");
        const UniqueFd recording(::open(wav.c_str(), O_RDONLY | O_CLOEXEC));

        const std::vector<std::pair<const char*, std::string>> failures = {
            {"voices", failure_of(service.fetch_voices("test-key"))},
            {"tts", failure_of(service.text_to_speech("voice-1", "test-key", "text", "tts-m"))},
            {"sts", failure_of(service.speech_to_speech("voice-1", "test-key", "sts-m",
                                                        recording.get(), "in.wav"))},
        };

        for (const auto& [request, error] : failures) {
            ASSERT_FALSE(error.empty()) << request << " did not fail";
            for (const auto& part : c.says) {
                EXPECT_TRUE(contains(error, part)) << request << ": " << error;
            }
        }
        EXPECT_TRUE(stand_in.requests().empty());
    }
}

// The first requests of several threads at once: each waits for the one
// load, and all go through the same transport.
TEST(HttpsPlugin, FirstRequestsOfManyThreadsShareOneLoad) {
    StandInService stand_in;
    const auto loader =
        std::make_shared<HttpsTransportLoader>(std::vector{testing::built_https_plugin_folder()});
    const VoiceService service(config_with(stand_in, loader));
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<Result<std::string>> replies(kThreads);
    std::vector<HttpsTransport*> transports(kThreads, nullptr);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                replies[i] = service.text_to_speech("voice-1", "test-key", "hi", "tts-m");
                transports[i] = loader->transport().value_or(nullptr);
            });
        }
    }

    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(replies[i].has_value()) << i << ": " << replies[i].error();
        EXPECT_NE(transports[i], nullptr);
        EXPECT_EQ(transports[i], transports[0]);
    }
    EXPECT_EQ(stand_in.count("POST", "/v1/text-to-speech/voice-1"), std::size_t{kThreads});
}

}  // namespace
}  // namespace batchtool
