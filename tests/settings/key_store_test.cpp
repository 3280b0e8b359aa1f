#include "settings/key_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

// Programs built beside this one; the build sets their paths.
namespace built_program {
extern const char* const key_store_probe;
}  // namespace built_program

namespace batchtool {
namespace {

using testing::TempFolder;

constexpr const char* ATTRIBUTES = "service 'Veltaris Batch Tool' account api_key";

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

struct CommandResult {
    int exit_code = -1;
    std::string output;
};

// Runs a shell command, feeding it `input` when given, and collects what it
// prints on standard output.
CommandResult run(const std::string& command, const std::string* input = nullptr) {
    CommandResult result;
    if (input != nullptr) {
        FILE* pipe = ::popen(command.c_str(), "w");
        if (pipe == nullptr) return result;
        std::fwrite(input->data(), 1, input->size(), pipe);
        result.exit_code = WEXITSTATUS(::pclose(pipe));
        return result;
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 512> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), n);
    }
    result.exit_code = WEXITSTATUS(::pclose(pipe));
    return result;
}

std::string secret_tool_lookup() {
    return run(std::string("secret-tool lookup ") + ATTRIBUTES + " 2>/dev/null").output;
}

int secret_tool_item_count() {
    const std::string listing =
        run(std::string("secret-tool search --all ") + ATTRIBUTES + " 2>/dev/null").output;
    int count = 0;
    for (std::size_t at = 0; (at = listing.find("\n[", at)) != std::string::npos; ++at) ++count;
    return count + (listing.starts_with("[") ? 1 : 0);
}

// ---- The real keyring -------------------------------------------------------
//
// These talk to the keyring of the private session that
// scripts/with-test-services.sh starts, and refuse to run outside it: they
// would otherwise replace the key in the user's own keyring.

class RealKeyring : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("BATCHTOOL_SERVICES_DIR") == nullptr) {
            GTEST_FAIL() << "run the tests under scripts/with-test-services.sh";
        }
        run(std::string("secret-tool clear ") + ATTRIBUTES + " 2>/dev/null");
        ASSERT_EQ(secret_tool_item_count(), 0);
    }

    std::unique_ptr<KeyStore> store = make_secret_service_key_store();
};

TEST_F(RealKeyring, EmptyStoreLoadsEmptyText) {
    auto loaded = store->load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, "");
}

TEST_F(RealKeyring, SavedKeyIsSeenByOtherClients) {
    const std::string key = "sk-test 0123 \xc3\xa4\xe2\x82\xac";
    auto saved = store->save(key);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(secret_tool_lookup(), key);
    EXPECT_EQ(secret_tool_item_count(), 1);
}

TEST_F(RealKeyring, KeyStoredByOtherClientIsLoaded) {
    const std::string key = "sk-from-secret-tool";
    ASSERT_EQ(run(std::string("secret-tool store --label=other ") + ATTRIBUTES, &key).exit_code, 0);
    auto loaded = store->load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, key);
}

TEST_F(RealKeyring, SaveReplacesPreviousKey) {
    ASSERT_TRUE(store->save("sk-first"));
    ASSERT_TRUE(store->save("sk-second"));
    auto loaded = make_secret_service_key_store()->load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, "sk-second");
    EXPECT_EQ(secret_tool_item_count(), 1);
}

// Generations started together save from their own threads.
TEST_F(RealKeyring, ConcurrentSavesLeaveOneWholeKey) {
    std::vector<std::string> keys;
    for (int i = 0; i < 6; ++i) keys.push_back("sk-thread-" + std::to_string(i) + "-abcdef");
    std::vector<Status> results(keys.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            threads.emplace_back([&, i] { results[i] = store->save(keys[i]); });
        }
    }
    for (const auto& result : results) EXPECT_TRUE(result.has_value()) << result.error();
    auto loaded = store->load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_NE(std::find(keys.begin(), keys.end(), *loaded), keys.end()) << *loaded;
    EXPECT_EQ(secret_tool_item_count(), 1);
}

// ---- Stores that cannot serve --------------------------------------------------

constexpr const char* PROBE_KEY = "sk-probe-7f3a9c1e5b";

struct BrokenStoreRow {
    const char* name;
    const char* mode;
    const char* operation;
    const char* limit_ms;
    // The line the user's result text is made from, whole.
    const char* says;
};

void PrintTo(const BrokenStoreRow& row, std::ostream* out) { *out << row.name; }

class BrokenStore : public ::testing::TestWithParam<BrokenStoreRow> {
  protected:
    // Everything the probe could write to: its working folder, its home and
    // the XDG folders under it.
    TempFolder home;

    CommandResult run_probe() {
        const auto& row = GetParam();
        const std::string h = quote(home.path().string());
        return run("cd " + h + " && HOME=" + h + " XDG_DATA_HOME=" + h +
                   "/data XDG_CONFIG_HOME=" + h + "/config XDG_CACHE_HOME=" + h + "/cache " +
                   quote(built_program::key_store_probe) + " " + row.mode + " " + row.operation +
                   " " + row.limit_ms + " " + PROBE_KEY);
    }

    std::vector<std::filesystem::path> files_holding_key() {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
            if (content.find(PROBE_KEY) != std::string::npos) found.push_back(entry.path());
        }
        return found;
    }
};

TEST_P(BrokenStore, FailsWithDescriptionAndWritesNoKey) {
    const auto& row = GetParam();
    const CommandResult result = run_probe();
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.substr(0, result.output.find('\n')), std::string("failed: ") + row.says)
        << result.output;
    EXPECT_EQ(result.output.find(PROBE_KEY), std::string::npos) << result.output;
    EXPECT_EQ(files_holding_key(), std::vector<std::filesystem::path>{});
}

// An unreachable bus fails at once with the bus's own description: the limit
// is far longer than the test's own time-out, so the row cannot pass by
// waiting for it. A store that never answers is cut off at the limit.
const BrokenStoreRow BROKEN_STORE_ROWS[] = {
    {"UnreachableLoad", "unreachable", "load", "600000",
     "credential store: Could not connect: No such file or directory"},
    {"UnreachableSave", "unreachable", "save", "600000",
     "credential store: Could not connect: No such file or directory"},
    {"SilentLoad", "silent", "load", "300",
     "credential store: no answer within 300 ms (a locked keyring may be waiting to be unlocked)"},
    {"SilentSave", "silent", "save", "300",
     "credential store: no answer within 300 ms (a locked keyring may be waiting to be unlocked)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, BrokenStore, ::testing::ValuesIn(BROKEN_STORE_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool
