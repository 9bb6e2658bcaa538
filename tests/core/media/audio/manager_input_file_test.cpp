// A WAV file sent in place of the microphone, with its three end modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/core/media/audio/manager_fixture.h"
#include "tests/platform/audio/wav_bytes.h"

namespace OrvaLib {
namespace {

using halvero::test::ManualEngine;
using halvero::test::sampleAt;
using halvero::test::WavBytes;

// These tests check which samples the engine sends while a capture file is set. The fixture's
// engine captures a constant level, and each test writes a small WAV file, hands its path to the
// manager, ticks the capture clock and reads the sent blocks back. The file's values rise by one
// per sample, so a sent value shows the position it was read from, and the constant shows that the
// microphone is back.
constexpr int16_t kMicrophone = 7;

class ManagerInputFile : public ::testing::Test {
 protected:
  ManagerInputFile()
      : engine_([](uint8_t* data, int length) {
          // length counts bytes, so a block holds length / 2 samples.
          for (int i = 0; i < length / 2; ++i) std::memcpy(data + 2 * i, &kMicrophone, 2);
        }) {}

  void SetUp() override { ASSERT_TRUE(engine_.open()); }
  void TearDown() override {
    for (const auto& f : files_) std::filesystem::remove(f);
  }

  // A tiny file: 100 samples (less than one 160-sample block) valued 1..100.
  std::string tinyFile() {
    std::vector<int16_t> samples;
    for (int16_t v = 1; v <= 100; ++v) samples.push_back(v);
    return write(WavBytes().pcm(samples).build());
  }
  std::string write(const std::vector<uint8_t>& bytes) {
    // The process id keeps parallel runs apart, and the count of files so far keeps one test's
    // files apart: 0, 1, 2 and so on. This works because write() adds each path to files_ only
    // after naming it.
    std::string path = std::filesystem::temp_directory_path() /
                       ("halvero_input_" + std::to_string(::getpid()) + "_" + std::to_string(files_.size()) + ".wav");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  // The samples of the n-th block sent (the engine sends PCM unchanged).
  int16_t sent(size_t block, int sample) { return sampleAt(engine_.sent.blocks.at(block).bytes.data(), sample); }

  ManualEngine engine_;
  std::vector<std::string> files_;
};

TEST_F(ManagerInputFile, RewindLoopsTheFileWithoutAGap) {
  ASSERT_EQ(1, engine_.manager->SetCaptureInputFile(tinyFile().c_str(), 1, WAVE_FILE_END_REWIND));
  engine_.captureClock.tick(3);
  ASSERT_EQ(3u, engine_.sent.count());
  EXPECT_EQ(1, sent(0, 0));
  EXPECT_EQ(100, sent(0, 99));
  EXPECT_EQ(1, sent(0, 100));
  // Sample i of the stream is i % 100 + 1: 159 gives 60, 160 opens the second block with 61, and
  // 320 opens the third with 21.
  EXPECT_EQ(60, sent(0, 159));
  EXPECT_EQ(61, sent(1, 0));  // the next block goes on where the last one stopped
  EXPECT_EQ(21, sent(2, 0));
}

TEST_F(ManagerInputFile, StopKeepsTheLastBytesThenTheMicrophone) {
  ASSERT_EQ(1, engine_.manager->SetCaptureInputFile(tinyFile().c_str(), 1, WAVE_FILE_END_STOP));
  engine_.captureClock.tick(2);
  EXPECT_EQ(100, sent(0, 99));
  // A rewind would give 1 here, so 7 can only be the microphone filling the rest of the block.
  EXPECT_EQ(kMicrophone, sent(0, 100));
  EXPECT_EQ(kMicrophone, sent(1, 0));
}

TEST_F(ManagerInputFile, SilenceSendsOneSilentBlockThenTheMicrophone) {
  ASSERT_EQ(1, engine_.manager->SetCaptureInputFile(tinyFile().c_str(), 1, WAVE_FILE_END_SILENCE));
  engine_.captureClock.tick(3);
  // The file's 100 samples are not heard at all in this mode.
  for (int i = 0; i < 160; ++i) ASSERT_EQ(0, sent(0, i));
  EXPECT_EQ(kMicrophone, sent(1, 0));
  EXPECT_EQ(kMicrophone, sent(2, 159));
  // Clearing the file succeeds even after it has run out.
  EXPECT_EQ(1, engine_.manager->SetCaptureInputFile(nullptr, 0, 0));
}

TEST_F(ManagerInputFile, OtherFormatsAreRefusedAndTheMicrophoneStays) {
  const std::string refused[] = {
      write(WavBytes().channels(2).pcm({1, 2}).build()),
      write(WavBytes().rate(16000).pcm({1, 2}).build()),
      write(WavBytes().magic("RIFX").pcm({1, 2}).build()),
      write(std::vector<uint8_t>(400, 1)),  // raw PCM, no RIFF header
      "/nonexistent/halvero/input.wav",
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(0, engine_.manager->SetCaptureInputFile(path.c_str(), 1, WAVE_FILE_END_REWIND));
  }
  engine_.captureClock.tick();
  EXPECT_EQ(kMicrophone, sent(0, 0));
}

TEST_F(ManagerInputFile, SurvivesCloseAndOpen) {
  ASSERT_EQ(1, engine_.manager->SetCaptureInputFile(tinyFile().c_str(), 1, WAVE_FILE_END_REWIND));
  engine_.manager->CloseCapture();
  ASSERT_TRUE(engine_.open());
  engine_.captureClock.tick();
  // No tick ran before the close, so this is the file's first sample.
  EXPECT_EQ(1, sent(0, 0));
}

}  // namespace
}  // namespace OrvaLib
