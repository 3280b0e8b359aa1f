// The Credential Manager store against Wine's Credential Manager: what one
// process saves another reads, under the entry name the program documents.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/credential_manager_key_store.h"
#include "settings/system_key_store.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

// A key with text outside ASCII: its bytes must come back as they were.
const std::string KEY = "sk-\xc3\xa9t\xc3\xa9-\xe6\x97\xa5-0123456789abcdef";
const std::wstring TARGET = L"Veltaris Batch Tool test/api_key";
const std::string TARGET_UTF8 = "Veltaris Batch Tool test/api_key";

fs::path probe_path() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "credential_probe.exe";
}

class CredentialStore : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(remove_credential(TARGET)); }
    void TearDown() override { (void)remove_credential(TARGET); }

    // Runs the probe as a process of its own and returns what it wrote.
    std::string probe(const std::vector<std::string>& args) {
        const fs::path out = folder_.path() / ("out" + std::to_string(++runs_) + ".txt");
        std::vector<std::wstring> words{probe_path().wstring()};
        for (const std::string& a : args) words.push_back(fs::path(a).wstring());
        words.push_back(out.wstring());
        // _wspawnv hands each word on as one argument only when quoted.
        std::vector<std::wstring> quoted;
        for (const std::wstring& w : words) quoted.push_back(L"\"" + w + L"\"");
        std::vector<const wchar_t*> argv;
        for (const std::wstring& q : quoted) argv.push_back(q.c_str());
        argv.push_back(nullptr);
        const intptr_t rc = _wspawnv(_P_WAIT, words[0].c_str(), argv.data());
        EXPECT_EQ(rc, 0) << "the probe failed";
        return testing::file_content(out);
    }

    testing::TempFolder folder_;
    int runs_ = 0;
};

TEST_F(CredentialStore, WhatOneProcessSavesAnotherLoads) {
    EXPECT_EQ(probe({"save", TARGET_UTF8, KEY}), "saved");
    EXPECT_EQ(probe({"load", TARGET_UTF8}), "key:" + KEY);
    // And this process, through the store the program uses.
    const Result<std::string> here = make_credential_manager_key_store(TARGET)->load();
    ASSERT_TRUE(here) << here.error();
    EXPECT_EQ(*here, KEY);
}

TEST_F(CredentialStore, ASaveReplacesTheKeyBefore) {
    ASSERT_TRUE(make_credential_manager_key_store(TARGET)->save("the first key"));
    EXPECT_EQ(probe({"save", TARGET_UTF8, "the second key"}), "saved");
    EXPECT_EQ(probe({"load", TARGET_UTF8}), "key:the second key");
}

TEST_F(CredentialStore, NoEntryIsAnEmptyKeyNotAFailure) {
    EXPECT_EQ(probe({"load", TARGET_UTF8}), "key:");
    ASSERT_TRUE(make_credential_manager_key_store(TARGET)->save(KEY));
    EXPECT_EQ(probe({"remove", TARGET_UTF8}), "removed");
    EXPECT_EQ(probe({"load", TARGET_UTF8}), "key:");
    // Removing what is not there is no failure either.
    EXPECT_EQ(probe({"remove", TARGET_UTF8}), "removed");
}

// The program's own entry: a generic credential under the documented name,
// holding the key's UTF-8 bytes, which other tools find by that name.
TEST_F(CredentialStore, TheProgramsEntryIsAGenericCredentialOfThatName) {
    std::unique_ptr<KeyStore> store = make_system_key_store();
    const Result<std::string> before = store->load();
    ASSERT_TRUE(before) << before.error();
    ASSERT_TRUE(store->save(KEY));
    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(L"Veltaris Batch Tool/api_key", CRED_TYPE_GENERIC, 0, &credential));
    const std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                           credential->CredentialBlobSize);
    CredFree(credential);
    EXPECT_EQ(blob, KEY);
    // What the store held before is put back.
    if (before->empty()) {
        EXPECT_TRUE(remove_credential(CREDENTIAL_TARGET));
    } else {
        EXPECT_TRUE(store->save(*before));
    }
}

}  // namespace
}  // namespace batchtool
