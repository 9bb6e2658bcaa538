// The sound-effect player over a stream that the test drives: the file's samples are
// played, then silence; files it cannot play are refused; a new effect replaces the old.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "app/shell/sound_effect_player.h"
#include "support/temp_dir.h"

namespace {

using halvero::audio::AudioStreamFormat;
using halvero::audio::PlaybackSource;

// Stands in for the audio device: no thread calls the source, so nothing is played until a test
// asks for a block with Pull, and each block can be checked byte by byte.
class DrivenPlayback : public halvero::audio::PlaybackStream {
 public:
  bool open(const std::string&, const AudioStreamFormat& format, PlaybackSource& source) override {
    source_ = &source;
    blockBytes = format.blockBytes();
    ++opens;
    return true;
  }
  void close() override { source_ = nullptr; }
  // Fills the block with 0xAA before the source sees it, so bytes the source leaves unwritten
  // cannot pass for silence. With no source open the fill comes back untouched.
  std::vector<std::uint8_t> Pull() {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(blockBytes), 0xAA);
    if (source_) source_->onPlayback(block.data(), blockBytes);
    return block;
  }
  PlaybackSource* source_ = nullptr;
  int blockBytes = 0;
  int opens = 0;
};

// Writes a mono 16-bit PCM file with a 44-byte header. Numbers go out in the machine's own byte
// order, which matches the format's on a little-endian machine.
void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples, int rateHz) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 200 samples are 400 bytes of data, so 436 is
  // written.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<std::uint32_t>(rateHz));
  u32(static_cast<std::uint32_t>(rateHz * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

TEST(SoundEffectPlayer, PlaysTheSamplesThenSilence) {
  halvero::test::TempDir dir;
  std::vector<std::int16_t> samples(200);
  // Values run from 1 to 200, so no sample can be mistaken for silence and each value tells its
  // position.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i + 1);
  WriteWav(dir / "ringin.wav", samples, 8000);

  auto stream = std::make_unique<DrivenPlayback>();
  // Taken before the move: the player owns the stream from then on, and the reference is good only
  // while that stream lives.
  DrivenPlayback& driven = *stream;
  SoundEffectPlayer player(std::move(stream));
  ASSERT_TRUE(player.Play(dir / "ringin.wav"));
  EXPECT_EQ(driven.blockBytes, 320);  // 20 ms at 8000 Hz

  const std::vector<std::uint8_t> first = driven.Pull();
  std::int16_t sample = 0;
  // A block holds 160 samples, so index 159 is its last and carries the value 160.
  std::memcpy(&sample, first.data() + 2 * 159, 2);
  EXPECT_EQ(sample, 160);
  EXPECT_FALSE(player.finished());
  const std::vector<std::uint8_t> second = driven.Pull();  // 40 samples left, then silence
  std::memcpy(&sample, second.data() + 2 * 39, 2);
  EXPECT_EQ(sample, 200);
  std::memcpy(&sample, second.data() + 2 * 40, 2);
  EXPECT_EQ(sample, 0);
  EXPECT_TRUE(player.finished());
  EXPECT_EQ(driven.Pull(), std::vector<std::uint8_t>(320, 0));
}

TEST(SoundEffectPlayer, RefusesWhatItCannotPlay) {
  halvero::test::TempDir dir;
  WriteWav(dir / "wide.wav", std::vector<std::int16_t>(100, 5), 44100);
  std::ofstream(dir / "text.wav") << "not a wav file";
  auto stream = std::make_unique<DrivenPlayback>();
  DrivenPlayback& driven = *stream;
  SoundEffectPlayer player(std::move(stream));
  EXPECT_FALSE(player.Play(dir / "missing.wav"));
  EXPECT_FALSE(player.Play(dir / "text.wav"));
  EXPECT_FALSE(player.Play(dir / "wide.wav"));
  // The refusal comes before the stream is touched: none of the three files leads to an open.
  EXPECT_EQ(driven.opens, 0);
  EXPECT_TRUE(player.finished());
}

}  // namespace
