/*
 * Turns encoded audio into 16-bit PCM WAV files on disk and checks both the result and what is
 * left behind when that fails. Speech fixtures supply the replies; save_audio_file() stores them
 * or rewrite_as_pcm16_wav() converts a file in place, and the outcome is read back through
 * libsndfile. The tests that write files work in a temporary folder of their own, and many end by
 * listing it, so a forgotten temporary file fails them just as wrong audio does. The
 * decode_audio() tests stay in memory and use broken bytes or headers built and altered by hand.
 */
#include "audio/audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_file.h"
#include "support/audio_fixtures.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;
using testing::AudioFormat;
using testing::entry_names;
using testing::make_speech;
using testing::make_speech_file;
using testing::read_audio_info;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kSentence = "The quick brown fox jumps over the lazy dog.";

class AudioFileTest : public ::testing::Test {
  protected:
    // Declared before folder_, which is initialised from it: members are built in declaration
    // order. googletest makes a new fixture object for each test, so the folder starts empty and
    // exact listings of it are meaningful.
    testing::TempFolder temp_;
    const fs::path folder_ = temp_.path();
};

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct ReplyCase {
    const char* name;
    AudioFormat format;
    int sample_rate;
    int channels;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ReplyCase& reply, std::ostream* out) { *out << reply.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from AudioFileTest.
class SaveReplyFormat : public AudioFileTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SaveReplyFormat, BecomesPcm16WavAtTheReplysOwnRateAndChannels) {
    const ReplyCase& reply = GetParam();
    const fs::path source =
        make_speech_file(kSentence, reply.format, reply.sample_rate, reply.channels);
    const auto source_info = read_audio_info(source);
    ASSERT_TRUE(source_info) << source_info.error();
    // Checked before saving, so that a fixture made at the wrong rate is not mistaken for a save
    // that resampled.
    ASSERT_EQ(source_info->sample_rate, reply.sample_rate) << "the fixture itself is off";

    // The name is passed without an extension; the save adds ".wav" itself, and the blank inside
    // the name stays.
    auto saved = save_audio_file(*read_file(source), folder_, "take 1");
    ASSERT_TRUE(saved) << saved.error().description;
    EXPECT_EQ(*saved, folder_ / "take 1.wav");

    const auto info = read_audio_info(*saved);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->major_format, SF_FORMAT_WAV);
    EXPECT_EQ(info->subtype, SF_FORMAT_PCM_16);
    EXPECT_EQ(info->sample_rate, reply.sample_rate);
    EXPECT_EQ(info->channels, reply.channels);
    // Every frame survives, the lossy formats' too: their encoders record the
    // exact length, which the decoder reads to the last frame.
    EXPECT_EQ(info->frames, source_info->frames);
    EXPECT_EQ(entry_names(folder_), std::vector<std::string>{"take 1.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SaveReplyFormat,
    ::testing::Values(ReplyCase{"wav_pcm16", AudioFormat::wav_pcm16, 22050, 1},
                      ReplyCase{"wav_float", AudioFormat::wav_float, 24000, 1},
                      ReplyCase{"mp3", AudioFormat::mp3, 22050, 1},
                      ReplyCase{"mp3_stereo_44100", AudioFormat::mp3, 44100, 2},
                      ReplyCase{"ogg_vorbis", AudioFormat::ogg_vorbis, 44100, 1},
                      ReplyCase{"flac", AudioFormat::flac, 16000, 1},
                      ReplyCase{"wav_stereo_22050", AudioFormat::wav_pcm16, 22050, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares samples, not file bytes, so the two headers may differ while a single changed sample
// still fails.
TEST_F(AudioFileTest, Pcm16ReplyKeepsEverySample) {
    const fs::path source = make_speech_file(kSentence, AudioFormat::wav_pcm16);
    auto saved = save_audio_file(*read_file(source), folder_, "same");
    ASSERT_TRUE(saved) << saved.error().description;

    auto read_shorts = [](const fs::path& file) {
        SF_INFO info{};
        const SoundFile handle = open_sound_file(file, SFM_READ, &info);
        // libsndfile counts items here, one per channel and frame, so the buffer needs frames
        // times channels.
        std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
        sf_read_short(handle.get(), samples.data(), std::ssize(samples));
        return samples;
    };
    EXPECT_EQ(read_shorts(*saved), read_shorts(source));
}

// In 16 bits the range is lopsided: 1.0 has to stop at 32767 while -1.0 reaches -32768. Unclipped,
// 1.5 would be 49152 steps, which wraps to -16384 in a short and turns a loud peak into one of the
// opposite sign.
TEST_F(AudioFileTest, SamplesBeyondFullScaleClipInsteadOfWrapping) {
    const fs::path file = folder_ / "loud.wav";
    ASSERT_TRUE(write_pcm16_wav(file, DecodedAudio{{1.5, -1.5, 1.0, -1.0, 0.5}, 8000, 1}));
    SF_INFO info{};
    SoundFile handle = open_sound_file(file, SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    short samples[5] = {};
    EXPECT_EQ(sf_read_short(handle.get(), samples, 5), 5);
    handle.reset();
    EXPECT_EQ(samples[0], 32767);
    EXPECT_EQ(samples[1], -32768);
    EXPECT_EQ(samples[2], 32767);
    EXPECT_EQ(samples[3], -32768);
    // One step of slack, because the exact value for 0.5 depends on the scale and rounding used.
    EXPECT_NEAR(samples[4], 16384, 1);
}

TEST_F(AudioFileTest, UndecodableReplyLeavesItsBytesInTheTarget) {
    // A JSON error body in the place where audio was expected.
    const std::string reply = R"({"detail":{"status":"quota_exceeded"}})";
    // A previous good file of the same name must give way, as any save does.
    write_file(folder_ / "clip.wav", make_speech(kSentence, AudioFormat::wav_pcm16));

    auto saved = save_audio_file(reply, folder_, "clip");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, SaveFailure::Kind::file);
    EXPECT_FALSE(saved.error().description.empty());
    // The save reports a failure and has still replaced the file. A caller must not take a failed
    // result to mean that the earlier file survived.
    EXPECT_EQ(*read_file(folder_ / "clip.wav"), reply);
    EXPECT_EQ(entry_names(folder_), std::vector<std::string>{"clip.wav"});
}

TEST_F(AudioFileTest, ExistingTargetIsReplacedWithUmaskPermissions) {
    write_file(folder_ / "old.wav", "not audio at all");
    auto saved = save_audio_file(make_speech(kSentence, AudioFormat::mp3), folder_, "old");
    ASSERT_TRUE(saved) << saved.error().description;
    EXPECT_EQ(read_audio_info(*saved)->subtype, SF_FORMAT_PCM_16);

    // The file is made through a temporary one; it must still get the
    // permissions any newly created file gets, not a private 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st{};
    ASSERT_EQ(::stat(saved->c_str(), &st), 0);
    // umask() can only be read by setting it, hence the set to 0 and the restore above. With a
    // mask of 022 the expected mode is 0666 & ~022 = 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Trimming the name would give "lead.wav", a different file from the one asked for.
TEST_F(AudioFileTest, NameIsUsedAsGivenWithLeadingBlank) {
    auto saved = save_audio_file(make_speech(kSentence, AudioFormat::flac), folder_, " lead");
    ASSERT_TRUE(saved) << saved.error().description;
    EXPECT_TRUE(fs::is_regular_file(folder_ / " lead.wav"));
}

// Three levels are missing here, so creating just the last folder would not be enough.
TEST_F(AudioFileTest, MissingOutputFoldersAreCreated) {
    const fs::path nested = folder_ / "a" / "b c" / "d";
    auto saved = save_audio_file(make_speech(kSentence, AudioFormat::wav_pcm16), nested, "x");
    ASSERT_TRUE(saved) << saved.error().description;
    EXPECT_EQ(*saved, nested / "x.wav");
    EXPECT_TRUE(read_audio_info(*saved));
}

TEST_F(AudioFileTest, OutputFolderThatCannotExistIsAFolderFailure) {
    write_file(folder_ / "plain-file", "x");
    // Good audio, so the failures below can come only from the folder.
    const std::string reply = make_speech(kSentence, AudioFormat::wav_pcm16);
    // An empty path, a path already taken by a plain file, and a path below a plain file: none of
    // them can be made into a folder. The failure kind must tell this apart from trouble with the
    // target file.
    for (const fs::path& folder :
         {fs::path(), folder_ / "plain-file", folder_ / "plain-file" / "sub"}) {
        SCOPED_TRACE(folder.string());
        auto saved = save_audio_file(reply, folder, "x");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, SaveFailure::Kind::output_folder);
        EXPECT_FALSE(saved.error().description.empty());
    }
    EXPECT_EQ(entry_names(folder_), std::vector<std::string>{"plain-file"});
}

// A file cannot be renamed over a folder, so the last step of a save fails here. The good reply
// and the junk one take different ways through the save, and both have to clean up and leave the
// folder in place.
TEST_F(AudioFileTest, TargetThatIsAFolderFailsWithoutLeftovers) {
    fs::create_directory(folder_ / "busy.wav");
    for (const std::string& reply :
         {make_speech(kSentence, AudioFormat::wav_pcm16), std::string("junk")}) {
        auto saved = save_audio_file(reply, folder_, "busy");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, SaveFailure::Kind::file);
        EXPECT_TRUE(fs::is_directory(folder_ / "busy.wav"));
        EXPECT_EQ(entry_names(folder_), std::vector<std::string>{"busy.wav"});
    }
}

TEST_F(AudioFileTest, ConcurrentSavesOfOneNameEndAsOneWholeReply) {
    // Two replies that differ in rate and channels, so the survivor shows
    // which one won and a mix of the two cannot pass.
    const std::string mono = make_speech(kSentence, AudioFormat::wav_pcm16, 22050, 1);
    const std::string stereo = make_speech(kSentence, AudioFormat::mp3, 44100, 2);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Holds each thread until both have arrived, so that the saves overlap as far as possible.
        // A latch cannot be reused, so each round makes a new one.
        std::latch start(2);
        auto save = [&](const std::string& reply) {
            start.arrive_and_wait();
            auto saved = save_audio_file(reply, folder_, "same");
            EXPECT_TRUE(saved) << saved.error().description;
        };
        // std::cref keeps the thread from copying the reply into its own storage; both strings
        // outlive the threads.
        std::jthread first(save, std::cref(mono));
        std::jthread second(save, std::cref(stereo));
        // Joined by hand because the file is read next; the jthread destructors would join only at
        // the end of the round, after the checks.
        first.join();
        second.join();

        const auto info = read_audio_info(folder_ / "same.wav");
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->subtype, SF_FORMAT_PCM_16);
        EXPECT_TRUE((info->sample_rate == 22050 && info->channels == 1) ||
                    (info->sample_rate == 44100 && info->channels == 2));
        EXPECT_EQ(entry_names(folder_), std::vector<std::string>{"same.wav"});
    }
}

TEST_F(AudioFileTest, RewriteTurnsAnMp3NamedWavIntoPcm16) {
    const fs::path file = folder_ / "converted.wav";
    // The name says WAV while the bytes are MP3, so the format has to be recognised from the
    // content.
    fs::copy_file(make_speech_file(kSentence, AudioFormat::mp3, 22050, 2), file);
    ASSERT_TRUE(rewrite_as_pcm16_wav(file));
    const auto info = read_audio_info(file);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->major_format, SF_FORMAT_WAV);
    EXPECT_EQ(info->subtype, SF_FORMAT_PCM_16);
    EXPECT_EQ(info->sample_rate, 22050);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(entry_names(folder_), std::vector<std::string>{"converted.wav"});
}

// Unlike a save, a rewrite that fails changes nothing: undecodable content stays as it was and a
// missing file is not created. Both errors name the file concerned.
TEST_F(AudioFileTest, RewriteFailuresLeaveTheFileAlone) {
    write_file(folder_ / "text.wav", "plain text");
    auto undecodable = rewrite_as_pcm16_wav(folder_ / "text.wav");
    ASSERT_FALSE(undecodable);
    EXPECT_NE(undecodable.error().find("text.wav"), std::string::npos) << undecodable.error();
    EXPECT_EQ(*read_file(folder_ / "text.wav"), "plain text");

    auto missing = rewrite_as_pcm16_wav(folder_ / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing.wav"), std::string::npos) << missing.error();
    EXPECT_EQ(entry_names(folder_), std::vector<std::string>{"text.wav"});
}

TEST(DecodeAudio, NonAudioFailsWithLibsndfilesReason) {
    // No bytes, a WAV cut off after its first 12 bytes, and an HTML page. The explicit length
    // matters: the literal holds zero bytes, and without it the view would end after five
    // characters.
    for (std::string_view bytes : {std::string_view(), std::string_view("RIFF\x10\0\0\0WAVE", 12),
                                   std::string_view("<html>502 Bad Gateway</html>")}) {
        auto decoded = decode_audio(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_FALSE(decoded.error().empty());
    }
}

// Appends the lowest byte first, as WAV headers need: 8000 is 0x1F40, so four bytes come out as 40
// 1F 00 00. At most four bytes may be asked for, since shifting a 32-bit value by 32 is undefined.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 16-bit PCM WAV header claiming `channels`, followed by `frames` frames of
// silence.
std::string wav_claiming_channels(std::uint32_t channels, std::uint32_t frames) {
    const std::uint32_t data = frames * channels * 2;
    std::string wav = "RIFF";
    // The RIFF size leaves out its own eight leading bytes, so the 44-byte header counts as 36.
    // Ten frames of eight channels are 160 data bytes, which makes 196 here.
    put_le(wav, 36 + data, 4);
    wav += "WAVEfmt ";
    put_le(wav, 16, 4);
    put_le(wav, 1, 2);  // PCM
    put_le(wav, channels, 2);
    put_le(wav, 8000, 4);
    // Bytes per second, then bytes per frame: eight channels give 128000 and 16. Both must agree
    // with the channel count, or the header would be inconsistent for a reason this test is not
    // about.
    put_le(wav, 8000 * channels * 2, 4);
    put_le(wav, channels * 2, 2);
    put_le(wav, 16, 2);
    wav += "data";
    put_le(wav, data, 4);
    wav.append(data, '\0');
    return wav;
}

// Headers are claims: a channel count beyond any recording is refused, and a
// frame count is never taken as a size to allocate.
TEST(DecodeAudio, AbsurdChannelCountsAreRefused) {
    // The limit itself is accepted and one more is refused, which pins the boundary exactly.
    const struct {
        std::uint32_t channels;
        bool accepted;
    } cases[] = {{8, true}, {kMostChannels, true}, {kMostChannels + 1, false}, {1024, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        auto decoded = decode_audio(wav_claiming_channels(c.channels, 10));
        if (c.accepted) {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded->channels, static_cast<int>(c.channels));
            // Samples are interleaved and counted per channel: ten frames of eight channels are
            // 80.
            EXPECT_EQ(decoded->samples.size(), 10u * c.channels);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_NE(decoded.error().find(std::to_string(c.channels) + " channels"),
                      std::string::npos)
                << decoded.error();
        }
    }
}

TEST(DecodeAudio, AFrameCountClaimedByTheHeaderIsNotReserved) {
    std::string flac = make_speech("short", AudioFormat::flac, 16000, 2);
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    // The low seven bits of byte 4 are the type of the first metadata block, the top bit only
    // marks the last block. The offsets patched below hold only if that block is STREAMINFO, type
    // 0.
    ASSERT_EQ(static_cast<unsigned char>(flac[4]) & 0x7F, 0) << "STREAMINFO first";
    const auto real = decode_audio(flac);
    ASSERT_TRUE(real) << real.error();
    // STREAMINFO's 36-bit total sample count: low 4 bits of byte 21, then
    // bytes 22 to 25. Claim 2^31 - 1 frames of two channels, 32 GiB as doubles.
    flac[21] = static_cast<char>(static_cast<unsigned char>(flac[21]) & 0xF0);
    flac[22] = '\x7F';
    flac[23] = flac[24] = flac[25] = '\xFF';

    // Starts as a failure, so the check after the call cannot pass unless decode_audio() really
    // assigned a result.
    Result<DecodedAudio> decoded = failure("not run");
    ASSERT_NO_THROW(decoded = decode_audio(flac));
    ASSERT_TRUE(decoded) << decoded.error();
    // The length comes from the frames actually decoded, so the false claim neither adds samples
    // nor loses any.
    EXPECT_EQ(decoded->samples.size(), real->samples.size());
}

TEST_F(AudioFileTest, ARewriteBeyondTheWavSizeLimitStopsAndLeavesTheFile) {
    const fs::path file = folder_ / "long.wav";
    fs::copy_file(make_speech_file(kSentence, AudioFormat::flac, 22050, 1), file);
    const auto before = read_file(file);
    ASSERT_TRUE(before) << before.error();

    // The second argument, left out in the other calls, lowers the size limit so that a short clip
    // exceeds it and no file of gigabytes is needed.
    const auto rewritten = rewrite_as_pcm16_wav(file, 1000);

    ASSERT_FALSE(rewritten);
    EXPECT_NE(rewritten.error().find("too long for a WAV file"), std::string::npos)
        << rewritten.error();
    EXPECT_EQ(*read_file(file), *before);
    EXPECT_EQ(entry_names(folder_), std::vector<std::string>{"long.wav"});
    // WAV sizes are 32-bit fields. The real limit stays 4096 below the largest value, which leaves
    // room for the header that the RIFF size also counts.
    EXPECT_EQ(kWavDataLimit + 4096, 0xFFFFFFFFull);
}

}  // namespace
}  // namespace batchtool
