// Integer sources of 16 bits or less take a rewrite path of their own that
// never goes through floating point. It must give exactly the bytes that the
// decode-to-float path gives for the same input; floating-point sources must
// still be rounded and clipped the float way.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/sound_file.h"
#include "support/audio_fixtures.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;
using testing::AudioFormat;
using testing::file_content;

// Every 16-bit value in turn, so both extremes and every step are there.
std::vector<short> every_sample_value(int channels) {
    std::vector<short> samples;
    // The counter is an int because a short could never exceed INT16_MAX, and the loop would not
    // end.
    for (int v = INT16_MIN; v <= INT16_MAX; ++v) {
        // Odd channels carry the mirrored value, so swapped channels show up. -1 - v stays in
        // range for each v, with -32768 becoming 32767, whereas -v would not fit there.
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<short>(c % 2 ? -1 - v : v));
    }
    return samples;
}

// Fractions of a 16-bit step and values beyond full scale, which only the
// float path rounds and clips the way it does.
std::vector<double> beyond_full_scale() {
    std::vector<double> samples;
    // Steps of 0.75 of a 16-bit step: i = 1 gives 0.75 and i = 2 gives 1.5, a tie for rounding.
    // The ends lie at 52500 steps, about 1.6 times full scale, so both directions clip.
    for (int i = -70000; i <= 70000; ++i) samples.push_back(i * 0.75 / 32768.0);
    return samples;
}

// Returns void because ASSERT_NE needs that, and a fatal failure leaves only this function; the
// caller has to ask HasFatalFailure() before going on.
void write_source(const fs::path& file, int format, int sample_rate, int channels) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    SoundFile handle = open_sound_file(file, SFM_WRITE, &info);
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
        const std::vector<double> samples = beyond_full_scale();
        EXPECT_EQ(sf_write_double(handle.get(), samples.data(), std::ssize(samples)),
                  std::ssize(samples));
    } else {
        // For the 8-bit formats libsndfile narrows these shorts as it writes.
        const std::vector<short> samples = every_sample_value(channels);
        EXPECT_EQ(sf_write_short(handle.get(), samples.data(), std::ssize(samples)),
                  std::ssize(samples));
    }
    // Closed by hand to see the result; the caller reads the file back by name, so everything must
    // be written out by then.
    EXPECT_EQ(close_sound_file(handle), 0);
}

struct SourceCase {
    const char* name;
    int format;  // 0: espeak-ng speech as a 16-bit WAV file
    int sample_rate;
    int channels;
};

void PrintTo(const SourceCase& source, std::ostream* out) { *out << source.name; }

class IntegerPcmRewrite : public ::testing::TestWithParam<SourceCase> {
  protected:
    testing::TempFolder temp_;
};

// One input goes three ways: saved from memory, rewritten in place, and decoded to floating point
// and then written. The last is the yardstick, and the other two must match it byte for byte.
TEST_P(IntegerPcmRewrite, GivesTheFloatPathsBytes) {
    const SourceCase& source = GetParam();
    const fs::path input = temp_ / "input";
    if (source.format == 0) {
        fs::copy_file(
            testing::make_speech_file("Sixteen bits in, sixteen bits out.", AudioFormat::wav_pcm16,
                                      source.sample_rate, source.channels),
            input);
    } else {
        write_source(input, source.format, source.sample_rate, source.channels);
        if (HasFatalFailure()) return;
    }
    const std::string reply = file_content(input);
    ASSERT_FALSE(reply.empty());

    auto saved = save_audio_file(reply, temp_.path(), "integer");
    ASSERT_TRUE(saved) << saved.error().description;
    const fs::path rewritten = temp_ / "rewritten.wav";
    // The rewrite replaces the file it is given, so it works on a copy.
    fs::copy_file(input, rewritten);
    ASSERT_TRUE(rewrite_as_pcm16_wav(rewritten));

    auto decoded = decode_audio(reply);
    ASSERT_TRUE(decoded) << decoded.error();
    const fs::path through_float = temp_ / "float.wav";
    ASSERT_TRUE(write_pcm16_wav(through_float, *decoded));

    const std::string expected = file_content(through_float);
    // 44 bytes is a plain WAV header, so more than that means there are samples to compare and not
    // just two equal headers.
    ASSERT_GT(expected.size(), 44u);
    // Compared as whole files, header included; a mismatch reports where.
    const std::string by_save = file_content(*saved);
    EXPECT_EQ(by_save.size(), expected.size());
    // A plain comparison in EXPECT_TRUE keeps a failure from printing both binary files. The
    // mismatch search is given both ends, so it stops safely when one file is shorter.
    EXPECT_TRUE(by_save == expected)
        << "first difference at byte "
        << std::mismatch(by_save.begin(), by_save.end(), expected.begin(), expected.end()).first -
               by_save.begin();
    EXPECT_TRUE(file_content(rewritten) == expected);

    // Equal bytes alone would also pass if all three ways shared a mistake, so format, rate and
    // channels are checked against the source as well.
    const auto info = testing::read_audio_info(*saved);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->major_format, SF_FORMAT_WAV);
    EXPECT_EQ(info->subtype, SF_FORMAT_PCM_16);
    EXPECT_EQ(info->sample_rate, source.sample_rate);
    EXPECT_EQ(info->channels, source.channels);
}

// The sources differ in what an integer path must handle: byte order in AIFF, the offset of
// unsigned 8-bit samples, signed 8-bit ones, and interleaving up to six channels. The last one
// holds doubles and must not take that path at all.
INSTANTIATE_TEST_SUITE_P(
    Sources, IntegerPcmRewrite,
    ::testing::Values(
        SourceCase{"speech_wav16_mono_22050", 0, 22050, 1},
        SourceCase{"speech_wav16_stereo_44100", 0, 44100, 2},
        SourceCase{"every_value_wav16_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2},
        SourceCase{"every_value_aiff16_big_endian", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16000, 1},
        SourceCase{"every_value_wav_unsigned8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1},
        SourceCase{"every_value_aiff_signed8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 11025, 2},
        SourceCase{"every_value_wav16_six_channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6},
        SourceCase{"beyond_full_scale_wav_double_goes_the_float_way",
                   SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// make is a plain function pointer, so the lambdas given for it cannot capture; all they get is
// the path to create.
struct NonRegularCase {
    const char* name;
    void (*make)(const fs::path&);
};

void PrintTo(const NonRegularCase& c, std::ostream* out) { *out << c.name; }

class RewriteOfNonRegularFile : public ::testing::TestWithParam<NonRegularCase> {
  protected:
    testing::TempFolder temp_;
};

// Only regular files are read: anything else fails at once, and stays.
TEST_P(RewriteOfNonRegularFile, FailsWithoutWaitingAndLeavesItAlone) {
    const fs::path entry = temp_ / "reply.wav";
    GetParam().make(entry);
    // symlink_status() looks at the entry without opening it, which matters for a FIFO.
    const auto type = fs::symlink_status(entry).type();
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a rewrite that simply opened its input would hang the test.
    auto rewritten = rewrite_as_pcm16_wav(entry);
    ASSERT_FALSE(rewritten);
    EXPECT_NE(rewritten.error().find("reply.wav"), std::string::npos) << rewritten.error();
    EXPECT_EQ(fs::symlink_status(entry).type(), type);
    // The failed rewrite must not leave a temporary file beside the entry either.
    EXPECT_EQ(testing::entry_names(temp_.path()), std::vector<std::string>{"reply.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RewriteOfNonRegularFile,
    ::testing::Values(NonRegularCase{"folder", [](const fs::path& p) { fs::create_directory(p); }},
                      NonRegularCase{
                          "fifo_with_no_writer",
                          [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool
