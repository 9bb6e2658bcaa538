// The WAV player over a stream that the test drives: the file's samples are
// played, then silence; files it cannot play are refused; a new effect replaces the old.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/audio/wav_file_player.h"
#include "platform/audio/wav_bytes.h"
#include "support/temp_dir.h"

namespace {

using halvero::audio::AudioStreamFormat;
using halvero::audio::PlaybackSource;

// Stands in for the sound device. Opening only records the source and the block size; no sound
// moves until the test calls Pull, which plays the device's part by asking the source for exactly
// one block. That lets each test check the player block by block without timing.
class DrivenPlayback : public halvero::audio::PlaybackStream {
 public:
  bool open(const std::string&, const AudioStreamFormat& format, PlaybackSource& source) override {
    // The source is borrowed, not owned. It is dropped again on close, after which Pull no longer
    // calls into it.
    source_ = &source;
    blockBytes = format.blockBytes();
    ++opens;
    return true;
  }
  void close() override { source_ = nullptr; }
  std::vector<std::uint8_t> Pull() {
    // The block starts as 0xAA bytes rather than zeros, so a player that left part of it unwritten
    // would not pass for one that wrote silence.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(blockBytes), 0xAA);
    if (source_) source_->onPlayback(block.data(), blockBytes);
    return block;
  }
  PlaybackSource* source_ = nullptr;
  int blockBytes = 0;
  int opens = 0;
};

void WriteWav(const std::string& path, std::vector<std::int16_t> samples, std::uint32_t rateHz) {
  const std::vector<std::uint8_t> bytes = halvero::test::WavBytes().rate(rateHz).pcm(std::move(samples)).build();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // is complete before a player opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

TEST(WavFilePlayer, PlaysTheSamplesThenSilence) {
  halvero::test::TempDir dir;
  std::vector<std::int16_t> samples(200);
  // Values run from 1 to 200, so the sample at index i is i + 1 and none is 0. A zero in a block
  // can then only be silence.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i + 1);
  WriteWav(dir / "ringin.wav", samples, 8000);

  auto stream = std::make_unique<DrivenPlayback>();
  // The reference is taken before the move, which hands over ownership but leaves the object where
  // it is. The test drives the stream through it while the player lives.
  DrivenPlayback& driven = *stream;
  halvero::audio::WavFilePlayer player(std::move(stream));
  ASSERT_TRUE(player.play(dir / "ringin.wav"));
  EXPECT_EQ(driven.blockBytes, 320);  // 20 ms at 8000 Hz

  const std::vector<std::uint8_t> first = driven.Pull();
  std::int16_t sample = 0;
  // 320 bytes hold 160 samples, so index 159 is the last of the first block and has the value 160.
  // 40 samples are still to come, hence the player is not finished.
  std::memcpy(&sample, first.data() + 2 * 159, 2);
  EXPECT_EQ(sample, 160);
  EXPECT_FALSE(player.finished());
  const std::vector<std::uint8_t> second = driven.Pull();  // 40 samples left, then silence
  std::memcpy(&sample, second.data() + 2 * 39, 2);
  EXPECT_EQ(sample, 200);
  std::memcpy(&sample, second.data() + 2 * 40, 2);
  EXPECT_EQ(sample, 0);
  // The player counts as finished once the block holding the last sample has been handed out.
  // Later pulls still get full blocks, all silence.
  EXPECT_TRUE(player.finished());
  EXPECT_EQ(driven.Pull(), std::vector<std::uint8_t>(320, 0));
}

TEST(WavFilePlayer, RefusesWhatItCannotPlay) {
  halvero::test::TempDir dir;
  // Each file gets the same 100 samples, so what sets one apart from another is the header field
  // that its call below changes.
  const auto write = [&](const char* name, halvero::test::WavBytes wav) {
    const std::vector<std::uint8_t> bytes = wav.pcm(std::vector<std::int16_t>(100, 5)).build();
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("deep.wav", halvero::test::WavBytes().bits(24));
  write("float.wav", halvero::test::WavBytes().tag(3).bits(32));
  write("silent.wav", halvero::test::WavBytes().channels(0));
  // At 500 Hz there is less than one sample per millisecond.
  write("slow.wav", halvero::test::WavBytes().rate(500));
  std::ofstream(dir / "text.wav") << "not a wav file";
  auto stream = std::make_unique<DrivenPlayback>();
  DrivenPlayback& driven = *stream;
  halvero::audio::WavFilePlayer player(std::move(stream));
  EXPECT_FALSE(player.play(dir / "missing.wav"));
  EXPECT_FALSE(player.play(dir / "text.wav"));
  for (const char* name : {"deep.wav", "float.wav", "silent.wav", "slow.wav"}) EXPECT_FALSE(player.play(dir / name)) << name;
  // A refusal comes before the stream is opened, so the device is not touched for a file that
  // cannot play.
  EXPECT_EQ(driven.opens, 0);
  // A player that has not started anything reports finished, so waiting on it would not hang.
  EXPECT_TRUE(player.finished());
}

// Any 8- or 16-bit PCM file plays at its own rate, its channels mixed into one.
TEST(WavFilePlayer, PlaysEightAndSixteenBitMonoAndStereoAtTheirRates) {
  halvero::test::TempDir dir;
  const struct {
    const char* name;
    std::uint16_t bits;
    std::uint16_t channels;
    std::uint32_t rateHz;
    std::vector<std::int16_t> data;  // as the file stores it, two bytes per entry
    std::vector<std::int16_t> played;
    // Whole samples per millisecond, times 2 bytes, times 20 ms. The fraction is dropped: 11025 Hz
    // counts as 11 samples, giving 440 bytes. Stereo does not double the size, because the block
    // holds the mixed single channel.
    int blockBytes;
  } cases[] = {
      // 8-bit samples are unsigned around 128: 0x80 0xC0 -> 0, 64 * 256.
      {"8-bit mono 11025 Hz", 8, 1, 11025, {static_cast<std::int16_t>(0xC080)}, {0, 16384}, 11 * 2 * 20},
      // Left 1000, right 3000 -> 2000; left -400, right -600 -> -500.
      {"16-bit stereo 44100 Hz", 16, 2, 44100, {1000, 3000, -400, -600}, {2000, -500}, 44 * 2 * 20},
      // Left 0x10 right 0x90 (unsigned) -> (-112 + 16) * 256 / 2.
      {"8-bit stereo 22050 Hz", 8, 2, 22050, {static_cast<std::int16_t>(0x9010)}, {-12288}, 22 * 2 * 20},
      {"16-bit mono 48000 Hz", 16, 1, 48000, {7, -7}, {7, -7}, 48 * 2 * 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes =
        halvero::test::WavBytes().bits(c.bits).channels(c.channels).rate(c.rateHz).pcm(c.data).build();
    std::ofstream(dir / "effect.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto stream = std::make_unique<DrivenPlayback>();
    DrivenPlayback& driven = *stream;
    halvero::audio::WavFilePlayer player(std::move(stream));
    ASSERT_TRUE(player.play(dir / "effect.wav"));
    EXPECT_EQ(driven.blockBytes, c.blockBytes);
    const std::vector<std::uint8_t> block = driven.Pull();
    for (std::size_t i = 0; i < c.played.size(); ++i) {
      std::int16_t sample = 0;
      std::memcpy(&sample, block.data() + 2 * i, 2);
      EXPECT_EQ(sample, c.played[i]) << i;
    }
    // Starts at 1 so that the 0 expected below has to come from the block.
    std::int16_t after = 1;
    std::memcpy(&after, block.data() + 2 * c.played.size(), 2);
    EXPECT_EQ(after, 0) << "silence after the file";
    // One pull is enough here: each case has at most two played samples, far fewer than its block
    // holds.
    EXPECT_TRUE(player.finished());
  }
}

}  // namespace
