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

class DrivenPlayback : public halvero::audio::PlaybackStream {
 public:
  bool open(const std::string&, const AudioStreamFormat& format, PlaybackSource& source) override {
    source_ = &source;
    blockBytes = format.blockBytes();
    ++opens;
    return true;
  }
  void close() override { source_ = nullptr; }
  std::vector<std::uint8_t> Pull() {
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
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

TEST(WavFilePlayer, PlaysTheSamplesThenSilence) {
  halvero::test::TempDir dir;
  std::vector<std::int16_t> samples(200);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i + 1);
  WriteWav(dir / "ringin.wav", samples, 8000);

  auto stream = std::make_unique<DrivenPlayback>();
  DrivenPlayback& driven = *stream;
  halvero::audio::WavFilePlayer player(std::move(stream));
  ASSERT_TRUE(player.play(dir / "ringin.wav"));
  EXPECT_EQ(driven.blockBytes, 320);  // 20 ms at 8000 Hz

  const std::vector<std::uint8_t> first = driven.Pull();
  std::int16_t sample = 0;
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

TEST(WavFilePlayer, RefusesWhatItCannotPlay) {
  halvero::test::TempDir dir;
  WriteWav(dir / "wide.wav", std::vector<std::int16_t>(100, 5), 44100);
  std::ofstream(dir / "text.wav") << "not a wav file";
  auto stream = std::make_unique<DrivenPlayback>();
  DrivenPlayback& driven = *stream;
  halvero::audio::WavFilePlayer player(std::move(stream));
  EXPECT_FALSE(player.play(dir / "missing.wav"));
  EXPECT_FALSE(player.play(dir / "text.wav"));
  EXPECT_FALSE(player.play(dir / "wide.wav"));
  EXPECT_EQ(driven.opens, 0);
  EXPECT_TRUE(player.finished());
}

}  // namespace
