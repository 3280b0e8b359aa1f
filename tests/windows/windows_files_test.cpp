// Files by names outside ASCII on Windows: the program hands the C runtime
// and libsndfile UTF-8 names (std::string from Qt) and wide ones (from
// std::filesystem::path), and reads and writes every file as bytes.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "audio/audio_file.h"
#include "audio/sound_file.h"
#include "common/csv_reader.h"
#include "common/file_io.h"
#include "rename/batch_rename.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

// German, Japanese and a name from the Cyrillic alphabet, as UTF-8.
const std::string FOLDER = "Stimmen-\xe6\x97\xa5\xe6\x9c\xac";
const std::string CSV_NAME =
    "gr\xc3\xbc\xc3\x9f"
    "e.csv";
const std::string VOICE = "\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0";

class WindowsFiles : public ::testing::Test {
  protected:
    // As the window makes it: a UTF-8 text that becomes a path.
    fs::path folder() const { return folder_.path() / fs::path(FOLDER); }
    void SetUp() override { fs::create_directories(folder()); }
    testing::TempFolder folder_;
};

TEST(WindowsProcess, TheManifestSetsTheUtf8CodePage) { EXPECT_EQ(GetACP(), 65001U); }

// Written and read back byte for byte: no "\r\n" for "\n", no end at ^Z.
TEST_F(WindowsFiles, AReplacementFileIsWrittenAsBytesOverTheOldFile) {
    const fs::path target = folder() / CSV_NAME;
    testing::write_file(target, "old");
    const std::string bytes = std::string("a,\"b\"\n") + VOICE + ",c\r\n\x1a" + "end\n";
    auto file = ReplacementFile::create(target, ReplaceOptions{.keep_permissions = true});
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->append(bytes));
    ASSERT_TRUE(file->commit());
    const Result<std::string> read = read_whole_file(target);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, bytes);
    EXPECT_EQ(testing::entry_names(folder()), std::vector<std::string>{CSV_NAME});
}

TEST_F(WindowsFiles, ACsvByANameOutsideAsciiIsRead) {
    const fs::path csv = folder() / CSV_NAME;
    testing::write_file(csv, "Zeile eins," + VOICE + "\nzwei,drei\n");
    const Result<CsvRows> rows = read_csv_file(csv);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ((*rows)[0][1], VOICE);
}

TEST_F(WindowsFiles, AMissingFileIsNamedInItsFailure) {
    const Result<std::string> read = read_whole_file(folder() / CSV_NAME);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(FOLDER + "\\" + CSV_NAME), std::string::npos) << read.error();
}

// libsndfile writes through a descriptor the program opened by the wide name.
TEST_F(WindowsFiles, AWavIsWrittenAndDecodedAtANameOutsideAscii) {
    DecodedAudio tone{.sample_rate = 24000, .channels = 1};
    for (int i = 0; i < 2400; ++i) tone.samples.push_back(((i % 48) - 24) / 32.0);
    const fs::path wav = folder() / (VOICE + ".wav");
    ASSERT_TRUE(write_pcm16_wav(wav, tone));
    const Result<std::string> bytes = read_whole_file(wav);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->substr(0, 4), "RIFF");
    const Result<DecodedAudio> decoded = decode_audio(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, 24000);
    ASSERT_EQ(decoded->samples.size(), tone.samples.size());
    for (std::size_t i = 0; i < tone.samples.size(); ++i) {
        ASSERT_NEAR(decoded->samples[i], tone.samples[i], 1.0 / 32768) << i;
    }
}

// Playback opens a sound file by its name.
TEST_F(WindowsFiles, ASoundFileIsOpenedByANameOutsideAscii) {
    DecodedAudio tone{.sample_rate = 16000, .channels = 2};
    tone.samples.assign(3200, 0.25);
    const fs::path wav = folder() / (VOICE + "-" + CSV_NAME + ".wav");
    ASSERT_TRUE(write_pcm16_wav(wav, tone));
    SF_INFO info{};
    const SoundFile file = open_sound_file(wav, SFM_READ, &info);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 1600);
}

// The upload reads the take by offset from its descriptor (pread), and the
// descriptor's own position stays where it was.
TEST_F(WindowsFiles, AFileIsReadByOffset) {
    const fs::path take = folder() / (VOICE + ".wav");
    testing::write_file(take, "0123456789");
    struct stat info{};
    Result<UniqueFd> fd = open_regular_file(take, info);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_EQ(info.st_size, 10);
    char buffer[4];
    ASSERT_EQ(::pread(fd->get(), buffer, sizeof buffer, 6), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    ASSERT_EQ(::pread(fd->get(), buffer, 2, 1), 2);
    EXPECT_EQ(std::string(buffer, 2), "12");
    EXPECT_EQ(::pread(fd->get(), buffer, sizeof buffer, 10), 0);
}

// The batch rename lists the folder and renames by the names in it.
TEST_F(WindowsFiles, TheBatchRenameWorksWithNamesOutsideAscii) {
    testing::write_file(folder() / (VOICE + ".wav"), "A");
    const fs::path csv = folder_.path() / CSV_NAME;
    testing::write_file(csv, VOICE +
                                 ",\xc3\x9c"
                                 "bung\n");
    const Status renamed = batch_rename(folder(), csv, 1, 2);
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(testing::entry_names(folder()), std::vector<std::string>{"\xc3\xbc"
                                                                       "bung.wav"});
    EXPECT_EQ(testing::file_content(folder() / "\xc3\xbc"
                                               "bung.wav"),
              "A");
}

// Never over an entry that is there.
TEST_F(WindowsFiles, TheBatchRenameReplacesNothing) {
    testing::write_file(folder() / (VOICE + ".wav"), "A");
    testing::write_file(folder() / "taken.wav", "T");
    const fs::path csv = folder_.path() / CSV_NAME;
    testing::write_file(csv, VOICE + ",taken\n");
    const Status renamed = batch_rename(folder(), csv, 1, 2);
    ASSERT_FALSE(renamed);
    EXPECT_NE(renamed.error().find("an entry of that name exists"), std::string::npos)
        << renamed.error();
    EXPECT_EQ(testing::file_content(folder() / (VOICE + ".wav")), "A");
    EXPECT_EQ(testing::file_content(folder() / "taken.wav"), "T");
}

}  // namespace
}  // namespace batchtool
