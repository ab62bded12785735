/*
 * Checks the audio level meter's static rms and target functions, then its smoothing, fed through
 * feed, which calls measure directly and then waits for the levelChanged signals. The expected
 * numbers follow one rule: each buffer moves the level a fifth of the way to its target, so level
 * = 0.8 × level + 0.2 × target. The target is four times the first channel's rms, capped at 1. The
 * last test starts the meter without an input device and is skipped on machines that have one.
 */
#include "Media/VideoProcessing/AudioEngineLevelMeter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {
std::vector<float> constant(float value, int frames = AudioEngineLevelMeter::bufferFrames, int channels = 1)
{
    // Samples are interleaved, so a buffer holds frames × channels values; the size_t casts keep
    // that product out of int arithmetic.
    return std::vector<float>(size_t(frames) * size_t(channels), value);
}

std::vector<float> sine(float amplitude, int frames = AudioEngineLevelMeter::bufferFrames)
{
    // 441 Hz sampled at 44100 Hz repeats every 100 samples, so a length that is a multiple of 100
    // gives an rms of exactly amplitude / √2.
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[size_t(i)] = amplitude * float(std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
    return s;
}

// Feeds buffers as the input thread would and collects every published level, in order.
std::vector<double> feed(AudioEngineLevelMeter& meter, const std::vector<std::vector<float>>& buffers, int channels = 1)
{
    QSignalSpy spy(&meter, &AudioEngineLevelMeter::levelChanged);
    for (const auto& b : buffers)
        meter.measure(b.data(), int(b.size()) / channels, channels);
    QElapsedTimer clock;
    clock.start();
    // Events are processed in 20 ms slices until one level per buffer has arrived or 30 s pass; a
    // shortfall returns fewer levels and fails the size checks.
    while (spy.size() < int(buffers.size()) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::vector<double> levels;
    for (const auto& args : spy)
        levels.push_back(args.at(0).toDouble());
    return levels;
}

TEST(AudioLevel, RootMeanSquareAndTarget)
{
    const auto full = sine(1.f, 4400); // whole periods of 100 samples
    EXPECT_NEAR(AudioEngineLevelMeter::rms(full.data(), int(full.size()), 1), std::sqrt(0.5), 1e-4);
    const auto tenth = constant(-0.1f);
    EXPECT_NEAR(AudioEngineLevelMeter::rms(tenth.data(), int(tenth.size()), 1), 0.1, 1e-6);
    EXPECT_EQ(AudioEngineLevelMeter::rms(nullptr, 0, 1), 0.f);

    const struct {
        float rms;
        double target;
    } cases[] = {{0.f, 0.0}, {0.05f, 0.2}, {0.1f, 0.4}, {0.25f, 1.0}, {0.9f, 1.0}, {NAN, 0.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(AudioEngineLevelMeter::target(c.rms), c.target, 1e-6) << c.rms;
}

TEST(AudioLevel, SilenceStaysAtZero)
{
    AudioEngineLevelMeter meter;
    EXPECT_EQ(meter.level(), 0.0);
    const auto levels = feed(meter, {constant(0.f), constant(0.f), constant(0.f)});
    ASSERT_EQ(levels.size(), 3u);
    for (double l : levels)
        EXPECT_EQ(l, 0.0);
    EXPECT_EQ(meter.level(), 0.0);
}

TEST(AudioLevel, AStepIsSmoothedTowardsItsTarget)
{
    AudioEngineLevelMeter meter;
    // Constant 0.1 (target 0.4): 0.08, 0.144, 0.1952, ...
    const auto levels = feed(meter, {constant(0.1f), constant(0.1f), constant(0.1f), constant(0.1f)});
    ASSERT_EQ(levels.size(), 4u);
    // Traced from 0 with target 0.4: 0.2 × 0.4 = 0.08, then 0.8 × 0.08 + 0.08 = 0.144, then 0.8 ×
    // 0.144 + 0.08 = 0.1952.
    const double expected[] = {0.08, 0.144, 0.1952, 0.23616};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(levels[i], expected[i], 1e-6) << i;
    // Then silence: the level decays by 0.8 per buffer.
    const auto after = feed(meter, {constant(0.f), constant(0.f)});
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NEAR(after[0], 0.23616 * 0.8, 1e-6);
    EXPECT_NEAR(after[1], 0.23616 * 0.64, 1e-6);
    EXPECT_NEAR(meter.level(), 0.23616 * 0.64, 1e-6);
}

TEST(AudioLevel, AFullScaleSineApproachesOneAndNeverPassesIt)
{
    AudioEngineLevelMeter meter;
    std::vector<std::vector<float>> buffers(40, sine(1.f));
    const auto levels = feed(meter, buffers);
    ASSERT_EQ(levels.size(), 40u);
    // The sine's rms of about 0.707 gives target 1, so the level goes 0.2, then 0.8 × 0.2 + 0.2 =
    // 0.36. The gap to 1 shrinks by 0.8 per buffer, and 1 − 0.8^40 > 0.99.
    EXPECT_NEAR(levels[0], 0.2, 1e-6);
    EXPECT_NEAR(levels[1], 0.36, 1e-6);
    for (size_t i = 1; i < levels.size(); ++i) {
        EXPECT_GT(levels[i], levels[i - 1]);
        EXPECT_LE(levels[i], 1.0);
    }
    EXPECT_GT(levels.back(), 0.99);
}

TEST(AudioLevel, OnlyTheFirstChannelIsMeasured)
{
    AudioEngineLevelMeter meter;
    // Left silent, right full scale.
    std::vector<float> stereo(size_t(AudioEngineLevelMeter::bufferFrames) * 2);
    // Odd indices are the right channel; the left stays 0, so the measured rms is 0.
    for (size_t i = 0; i < stereo.size(); i += 2)
        stereo[i + 1] = 1.f;
    const auto levels = feed(meter, {stereo}, 2);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0], 0.0);
}

TEST(AudioLevel, StartingWithoutAnInputDevicePrintsWhyAndKeepsZero)
{
    if (!QMediaDevices::defaultAudioInput().isNull())
        GTEST_SKIP() << "this machine has an audio input";
    AudioEngineLevelMeter meter;
    // Stdout is captured around start() only, to find the printed reason for the failure.
    testing::internal::CaptureStdout();
    meter.start();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Audio engine start failed: No audio input device\n"), std::string::npos) << out;
    EXPECT_FALSE(meter.isRunning());
    EXPECT_EQ(meter.level(), 0.0);
}
}
