// The stream owner on a real output stream through the test sound server:
// each of abort, stop and close acts once and only on a stream it applies
// to, and a moved-from owner holds nothing.
#include "audio/sound_stream.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <utility>
#include <vector>

#include "audio/audio_system.h"
#include "support/test_audio_system.h"

namespace batchtool {
namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;

TEST(SoundStream, EachStepActsOnceAndOnlyWhereItApplies) {
    const AudioSystem& audio = testing::test_audio_system();
    ASSERT_TRUE(audio.wait_open()) << audio.error();
    PaStream* raw = nullptr;
    {
        const auto lock = audio.lock_streams();
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        ASSERT_NE(device, paNoDevice);
        PaStreamParameters out{};
        out.device = device;
        out.channelCount = kChannels;
        out.sampleFormat = paInt16;
        out.suggestedLatency = Pa_GetDeviceInfo(device)->defaultHighOutputLatency;
        ASSERT_EQ(Pa_OpenStream(&raw, nullptr, &out, kRate, paFramesPerBufferUnspecified, paNoFlag,
                                nullptr, nullptr),
                  paNoError);
    }
    SoundStream stream(audio, raw);
    const std::vector<short> silence(static_cast<std::size_t>(kRate / 20) * kChannels, 0);
    auto play = [&](SoundStream& s) {
        ASSERT_EQ(Pa_StartStream(s.get()), paNoError);
        const PaError wrote = Pa_WriteStream(s.get(), silence.data(), kRate / 20);
        EXPECT_TRUE(wrote == paNoError || wrote == paOutputUnderflowed) << Pa_GetErrorText(wrote);
    };

    // Never started: nothing to stop or abort.
    EXPECT_EQ(stream.stop(), paNoError);
    EXPECT_EQ(stream.abort(), paNoError);

    play(stream);
    EXPECT_EQ(stream.abort(), paNoError);
    EXPECT_EQ(stream.abort(), paNoError) << "an aborted stream was aborted again";
    EXPECT_EQ(stream.stop(), paNoError) << "an aborted stream was stopped";

    play(stream);
    EXPECT_EQ(stream.stop(), paNoError);
    EXPECT_EQ(stream.stop(), paNoError) << "a stopped stream was stopped again";

    SoundStream moved = std::move(stream);
    EXPECT_FALSE(stream);
    ASSERT_TRUE(moved);
    EXPECT_EQ(stream.close(), paNoError);
    EXPECT_EQ(moved.close(), paNoError);
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.close(), paNoError) << "a closed stream was closed again";
    EXPECT_EQ(moved.stop(), paNoError);
    EXPECT_EQ(moved.abort(), paNoError);
}

}  // namespace
}  // namespace batchtool
