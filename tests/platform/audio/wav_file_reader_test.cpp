/*
 * Checks the WAV reading at two levels. The header parser is run on byte vectors in memory, where
 * a table gives for each header whether it parses, whether the engine can take its format and
 * where the sound starts. The reader is then run on real temporary files, which a fixture writes
 * and deletes, to check that it stays within the data chunk, copes with a wrong length and refuses
 * what it cannot use. In both, the bytes come from a builder that spoils one detail at a time.
 */
#include "platform/audio/wav_file_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/audio/wav_bytes.h"

namespace halvero::audio {
namespace {

using test::WavBytes;

TEST(WavHeader, AcceptsOnlyWellFormedHeaders) {
  struct Case {
    const char* scenario;
    std::vector<uint8_t> bytes;
    bool parses;
    // Parsing and being usable are separate answers: the stereo, 16000 Hz, 8-bit and A-law rows
    // have sound headers but not the engine's format.
    bool engineFormat;
    // The plain header is 12 bytes of RIFF, 24 of fmt and 8 of data header, 44 in all. A LIST
    // chunk of 10 adds 8 + 10, giving 62; a chunk of 3 adds 8 + 3 and a padding byte, giving 56.
    uint64_t dataOffset;
  } cases[] = {
      {"plain 44-byte header", WavBytes().pcm({1, 2, 3}).build(), true, true, 44},
      {"LIST chunk before data", WavBytes().extraChunk("LIST", 10).pcm({1}).build(), true, true, 62},
      {"odd chunk padded to even", WavBytes().extraChunk("junk", 3).pcm({1}).build(), true, true, 56},
      {"stereo", WavBytes().channels(2).pcm({1}).build(), true, false, 44},
      {"16000 Hz", WavBytes().rate(16000).pcm({1}).build(), true, false, 44},
      {"8-bit", WavBytes().bits(8).pcm({1}).build(), true, false, 44},
      {"A-law tag", WavBytes().tag(6).pcm({1}).build(), true, false, 44},
      {"no RIFF", WavBytes().magic("RIFX").pcm({1}).build(), false, false, 0},
      {"not WAVE", WavBytes().form("AVI ").pcm({1}).build(), false, false, 0},
      {"data before fmt", WavBytes().dataFirst().pcm({1}).build(), false, false, 0},
      {"fmt chunk too short", WavBytes().fmtSize(14).pcm({1}).build(), false, false, 0},
      {"chunk larger than the head", WavBytes().extraChunk("LIST", 0x7fffffff, 4).pcm({1}).build(), false, false, 0},
      {"only the RIFF header", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, false, 0},
      {"empty", {}, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto layout = parseWavHeader(c.bytes);
    ASSERT_EQ(c.parses, layout.has_value());
    // Rejected rows have no layout, so their last two columns are only fillers.
    if (!layout) continue;
    EXPECT_EQ(c.engineFormat, isEngineFormat(layout->format));
    EXPECT_EQ(c.dataOffset, layout->dataOffsetBytes);
  }
}

class WavFileReaderTest : public ::testing::Test {
 protected:
  std::string write(const std::vector<uint8_t>& bytes) {
    // The process id keeps parallel test runs apart, and the count of files written so far keeps
    // the files of one test apart.
    std::string path = std::filesystem::temp_directory_path() /
                       ("halvero_wav_" + std::to_string(::getpid()) + "_" + std::to_string(files_.size()) + ".wav");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  // Runs after the test body has returned, so a reader local to the test is already destroyed when
  // its file is removed.
  void TearDown() override {
    for (const auto& f : files_) std::filesystem::remove(f);
  }
  std::vector<std::string> files_;
};

TEST_F(WavFileReaderTest, ReadsOnlyTheDataChunkAndRewinds) {
  // A trailing chunk after the audio must never be read as sound.
  WavFileReader reader;
  ASSERT_TRUE(reader.open(write(WavBytes().extraChunk("LIST", 6).pcm({10, 20, 30}).trailer("JUNKJUNK").build())));
  uint8_t buffer[16] = {};
  // Three samples are 6 bytes. The read stops there although the buffer has room for 16 and the
  // trailer follows in the file.
  ASSERT_EQ(6, reader.read(buffer, sizeof buffer));
  EXPECT_EQ(10, buffer[0]);
  // Samples are little-endian, so byte 4 is the low byte of the third one.
  EXPECT_EQ(30, buffer[4]);
  EXPECT_EQ(0, reader.read(buffer, sizeof buffer));
  ASSERT_TRUE(reader.rewind());
  EXPECT_EQ(4, reader.read(buffer, 4));
  EXPECT_EQ(10, buffer[0]);
}

TEST_F(WavFileReaderTest, StopsAtTheFileEndWhenTheHeaderOverstates) {
  WavFileReader reader;
  // The header claims 1000 bytes but only two samples, 4 bytes, follow it. The read returns what
  // exists, and the next one returns 0 as at a normal end.
  ASSERT_TRUE(reader.open(write(WavBytes().pcm({1, 2}).dataSize(1000).build())));
  uint8_t buffer[64] = {};
  EXPECT_EQ(4, reader.read(buffer, sizeof buffer));
  EXPECT_EQ(0, reader.read(buffer, sizeof buffer));
}

TEST_F(WavFileReaderTest, RefusesOtherFormatsAndMissingFiles) {
  WavFileReader reader;
  // This file is well formed and WavFilePlayer would play its rate; the reader takes the engine's
  // format only.
  EXPECT_FALSE(reader.open(write(WavBytes().rate(11025).pcm({1}).build())));
  EXPECT_FALSE(reader.isOpen());
  EXPECT_FALSE(reader.open(write({'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'})));
  EXPECT_FALSE(reader.open("/nonexistent/halvero/none.wav"));
}

}  // namespace
}  // namespace halvero::audio
