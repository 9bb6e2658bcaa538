// The call recorder: WAV and Ogg Vorbis files read back by independent readers (our WAV
// reader, ffprobe, libvorbisfile), file naming, format switches while recording, and a
// file-size limit hit in the middle of a recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include "core/media/audio/record_wav_file.h"
#include "platform/audio/wav_file_reader.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "support/tone_wav.h"

namespace OrvaLib {
namespace {

namespace fs = std::filesystem;
using halvero::test::TempDir;

// Given to SetPathName as the format where a WAV test gives AUDIO_RECORD_WAV; files recorded with
// it end in .ogg.
constexpr int kOgg = 2;

// The phase counts from start, so blocks made with an advancing start join into one unbroken sine:
// start 160 continues exactly where a first block of 160 samples ended. The rate is fixed at 8000
// Hz, and amplitude must stay within the int16_t range for the cast to hold.
std::vector<int16_t> tone(double hz, int samples, int amplitude = 8000, int start = 0) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    out[size_t(i)] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * (start + i) / 8000.0));
  }
  return out;
}

// Write takes a length in bytes, two per sample: a block of 160 samples goes in as 320.
void write(IAudioRecorder& recorder, const std::vector<int16_t>& samples) {
  recorder.Write(reinterpret_cast<const uint8_t*>(samples.data()), int(samples.size() * 2));
}

// ok turns true only when decoding reached the end of the file without an error. After a decoding
// error the other fields keep what was read so far.
struct OggRead {
  bool ok = false;
  long channels = 0, rateHz = 0;
  int64_t totalSamples = -1;
  std::vector<float> samples;
};

OggRead readOgg(const std::string& path) {
  OggRead result;
  OggVorbis_File file;
  // A failed ov_fopen leaves nothing to release, so ov_clear is needed only on the paths after
  // this one.
  if (ov_fopen(path.c_str(), &file) != 0) return result;
  const vorbis_info* info = ov_info(&file, -1);
  result.channels = info->channels;
  result.rateHz = info->rate;
  // With -1 this is the length of the whole file as its page positions state it. It is found
  // without decoding, so a test can hold it against the number of samples really decoded.
  result.totalSamples = ov_pcm_total(&file, -1);
  int section = 0;
  for (;;) {
    float** pcm = nullptr;
    const long n = ov_read_float(&file, &pcm, 4096, &section);
    // A gap in the pages is reported as a negative value too, so a file with lost or damaged data
    // counts as unreadable even where the library could read on.
    if (n < 0) {
      ov_clear(&file);
      return result;
    }
    if (n == 0) break;
    // The buffers belong to the library and last until the next read, hence the copy. Only the
    // first channel is kept.
    result.samples.insert(result.samples.end(), pcm[0], pcm[0] + n);
  }
  ov_clear(&file);
  result.ok = true;
  return result;
}

// A file that can't be opened gives an empty vector, which the size checks in the tests then
// catch.
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pages of an Ogg file: (header type flags, packets that start on the page, first
// bytes of the page body).
struct OggPage {
  uint8_t flags;
  std::vector<uint8_t> body;
};
// Walks from page to page and stops at the first place that doesn't hold a complete one, so a
// cut-off tail is left out of the result. Page checksums are not compared.
std::vector<OggPage> oggPages(const std::vector<uint8_t>& bytes) {
  std::vector<OggPage> pages;
  size_t at = 0;
  // A page header has 27 fixed bytes, the last of which counts the entries of the segment table
  // behind it. The size test comes first so that memcmp stays inside the buffer.
  while (at + 27 <= bytes.size() && std::memcmp(bytes.data() + at, "OggS", 4) == 0) {
    const int segments = bytes[at + 26];
    if (at + 27 + size_t(segments) > bytes.size()) break;
    size_t bodyBytes = 0;
    // The body length is the sum of the table's entries, each at most 255: a body of 600 bytes is
    // listed as 255, 255 and 90.
    for (int i = 0; i < segments; ++i) bodyBytes += bytes[at + 27 + size_t(i)];
    const size_t body = at + 27 + size_t(segments);
    if (body + bodyBytes > bytes.size()) break;
    pages.push_back({bytes[at + 5], {bytes.begin() + long(body), bytes.begin() + long(body + bodyBytes)}});
    at = body + bodyBytes;
  }
  return pages;
}

// Sorted because a directory is listed in no set order. "(" sorts before ".", so a(1).wav comes
// ahead of a.wav in the expected lists.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RecordWav, ReadBackByOurReaderAndByFfprobe) {
  TempDir dir;
  CRecordWavFile recorder;
  recorder.SetPathName(dir.path().c_str(), "call", AUDIO_RECORD_WAV);
  ASSERT_EQ(1, recorder.Enable(1));
  const auto sound = tone(440, 8000);
  // Fifty blocks of 160 samples. The length of sound must be a multiple of 160, or the last block
  // would reach past its end.
  for (size_t at = 0; at < sound.size(); at += 160) write(recorder, {sound.begin() + long(at), sound.begin() + long(at + 160)});
  recorder.Enable(0);
  const std::string path = dir / "call.wav";

  halvero::audio::WavFileReader reader;
  ASSERT_TRUE(reader.open(path));
  // 8000 samples of 2 bytes make 16000 bytes of data behind a 44-byte header. The RIFF size leaves
  // out its own first 8 bytes: 16044 - 8 = 16036.
  EXPECT_EQ(16000u, reader.layout().dataBytes);
  EXPECT_EQ(44u, reader.layout().dataOffsetBytes);
  std::vector<int16_t> back(8000);
  EXPECT_EQ(16000, reader.read(reinterpret_cast<uint8_t*>(back.data()), 16000));
  EXPECT_EQ(sound, back);
  const auto bytes = fileBytes(path);
  ASSERT_EQ(16044u, bytes.size());
  uint32_t riffBytes;
  std::memcpy(&riffBytes, bytes.data() + 4, 4);
  EXPECT_EQ(16036u, riffBytes);

  // Skipping this late keeps the checks with our own reader in force on a machine without ffprobe.
  if (!halvero::test::programExists("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  halvero::test::PeerProcess probe({"ffprobe", "-v", "error", "-show_entries",
                                    "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                                    "default=noprint_wrappers=1", path},
                                   dir.path());
  ASSERT_EQ(0, probe.wait(std::chrono::seconds(20)));
  const std::string out = probe.output();
  EXPECT_NE(std::string::npos, out.find("codec_name=pcm_s16le")) << out;
  EXPECT_NE(std::string::npos, out.find("sample_rate=8000")) << out;
  EXPECT_NE(std::string::npos, out.find("channels=1")) << out;
  EXPECT_NE(std::string::npos, out.find("duration_ts=8000")) << out;
}

TEST(RecordWav, ClosedWithoutWritesIsAnEmptyValidFileAndOddBlocksArePadded) {
  TempDir dir;
  CRecordWavFile recorder;
  recorder.SetPathName(dir.path().c_str(), "a", AUDIO_RECORD_WAV);
  recorder.Enable(1);
  recorder.Close();
  EXPECT_EQ(44u, fs::file_size(dir / "a.wav"));
  halvero::audio::WavFileReader reader;
  ASSERT_TRUE(reader.open(dir / "a.wav"));
  EXPECT_EQ(0u, reader.layout().dataBytes);

  recorder.Enable(1);  // a(1).wav
  const uint8_t three[3] = {1, 2, 3};
  recorder.Write(three, 3);
  recorder.Enable(0);
  const auto bytes = fileBytes(dir / "a(1).wav");
  ASSERT_EQ(48u, bytes.size());  // 3 bytes of data and one pad byte
  uint32_t riffBytes, dataBytes;
  std::memcpy(&riffBytes, bytes.data() + 4, 4);
  std::memcpy(&dataBytes, bytes.data() + 40, 4);
  // The RIFF size counts the pad byte, 48 - 8 = 40, while the data size gives only the 3 bytes
  // written.
  EXPECT_EQ(40u, riffBytes);
  EXPECT_EQ(3u, dataBytes);
}

TEST(RecordOgg, WholeBlocksOfAnySizeReadBackWithTheExactSampleCountAndTheTone) {
  TempDir dir;
  CRecordWavFile recorder;
  recorder.SetPathName(dir.path().c_str(), "call", kOgg);
  recorder.Enable(1);
  int written = 0;
  // The sizes are uneven on purpose and add up to 8281 samples. Passing written as the start keeps
  // the sine continuous over the block borders, so a sample lost or doubled there would disturb
  // the tone.
  for (int size : {160, 2000, 37, 960, 961, 4003, 160}) {
    write(recorder, tone(440, size, 8000, written));
    written += size;
  }
  recorder.Enable(0);
  const std::string path = dir / "call.ogg";
  const OggRead read = readOgg(path);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(1, read.channels);
  EXPECT_EQ(8000, read.rateHz);
  EXPECT_EQ(written, read.totalSamples);
  ASSERT_EQ(size_t(written), read.samples.size());
  std::vector<int16_t> middle;
  // Leaves out 1000 samples at each end, keeping 6281, and scales the decoder's floats to 16 bits.
  // Vorbis is lossy, so the tone's strength is compared instead of the samples.
  for (size_t i = 1000; i + 1000 < read.samples.size(); ++i) middle.push_back(static_cast<int16_t>(read.samples[i] * 32767));
  EXPECT_GT(halvero::test::toneAmplitude(middle, 440), 7000);
  EXPECT_LT(halvero::test::toneAmplitude(middle, 1000), 200);

  const auto pages = oggPages(fileBytes(path));
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(0x02, pages[0].flags & 0x02);  // beginning of stream
  ASSERT_EQ(30u, pages[0].body.size());   // the identification header alone
  // A Vorbis header packet starts with its type, 1 for identification and 3 for the comments,
  // followed by "vorbis".
  EXPECT_EQ(0, std::memcmp(pages[0].body.data(), "\x01vorbis", 7));
  EXPECT_EQ(0, std::memcmp(pages[1].body.data(), "\x03vorbis", 7));
  EXPECT_EQ(0x04, pages.back().flags & 0x04);  // end of stream
}

TEST(RecordOgg, ClosedRightAfterOpeningEndsWithAnEndOfStreamPage) {
  TempDir dir;
  CRecordWavFile recorder;
  recorder.SetPathName(dir.path().c_str(), "empty", kOgg);
  recorder.Enable(1);
  recorder.Close();
  const auto pages = oggPages(fileBytes(dir / "empty.ogg"));
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(0x04, pages.back().flags & 0x04);
  const OggRead read = readOgg(dir / "empty.ogg");
  EXPECT_TRUE(read.ok);
  // Zero samples together with ok means the headers were complete and the first read already met
  // the end of the file.
  EXPECT_EQ(0u, read.samples.size());
}

TEST(RecordNames, NextFreeNameAndRefusedPaths) {
  TempDir dir;
  std::ofstream(dir / "a.wav") << "keep";
  std::ofstream(dir / "a(1).wav") << "keep";
  CRecordWavFile recorder;
  recorder.SetPathName(dir.path().c_str(), "a", AUDIO_RECORD_WAV);
  recorder.Enable(1);  // a(2).wav
  recorder.Enable(1);  // closes it, a(3).wav
  recorder.SetPathName(dir.path().c_str(), "a", kOgg);
  // Free names are looked for per extension: a.ogg is available although a.wav exists.
  recorder.Enable(1);  // a.ogg: the format applies from the next file
  // A 260-character base name is ignored: the previous settings stay.
  const std::string tooLong(260, 'x');
  recorder.SetPathName(dir.path().c_str(), tooLong.c_str(), AUDIO_RECORD_WAV);
  recorder.SetPathName(tooLong.c_str(), "b", AUDIO_RECORD_WAV);
  recorder.Enable(1);  // a(1).ogg
  // A path that passes 255 bytes opens nothing.
  const std::string longName(255 - dir.path().size() - 5, 'n');
  // The 5 taken off the name's length are the separator and ".wav". For a folder path of 20 bytes
  // the name has 230, and 20 + 1 + 230 + 4 = 255.
  recorder.SetPathName(dir.path().c_str(), longName.c_str(), AUDIO_RECORD_WAV);
  EXPECT_EQ(1, recorder.Enable(1));  // exactly 255 bytes: fits
  const std::string tooLongName(longName + "n");
  recorder.SetPathName(dir.path().c_str(), tooLongName.c_str(), AUDIO_RECORD_WAV);
  // Enable returns 1 here as well, so only the folder listing below shows that no file was made.
  EXPECT_EQ(1, recorder.Enable(1));
  recorder.Enable(0);
  EXPECT_EQ((std::vector<std::string>{"a(1).ogg", "a(1).wav", "a(2).wav", "a(3).wav", "a.ogg", "a.wav",
                                      longName + ".wav"}),
            namesIn(dir.path()));
  std::ifstream kept(dir / "a.wav");
  std::string text;
  kept >> text;
  EXPECT_EQ("keep", text);  // never overwritten
}

// Writes keep coming from a device thread while the owner switches the format and starts
// new files: each file keeps the kind it was opened with and reads back whole.
TEST(RecordThreads, FormatSwitchesDuringARecording) {
  TempDir dir;
  CRecordWavFile recorder;
  recorder.SetPathName(dir.path().c_str(), "r", AUDIO_RECORD_WAV);
  recorder.Enable(1);
  std::atomic<bool> stop{false};
  std::thread device([&] {
    const auto block = tone(440, 160);
    while (!stop) write(recorder, block);
  });
  for (int i = 0; i < 20; ++i) {
    recorder.SetPathName(dir.path().c_str(), "r", i % 2 == 0 ? kOgg : AUDIO_RECORD_WAV);
    // SetPathName runs on every round but a new file starts on every third, so the format also
    // changes several times while a file stays open.
    if (i % 3 == 0) recorder.Enable(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  // Joined before the recorder is turned off, so no Write can be under way while the files are
  // closed and read back.
  device.join();
  recorder.Enable(0);
  int files = 0;
  for (const std::string& name : namesIn(dir.path())) {
    SCOPED_TRACE(name);
    ++files;
    if (name.ends_with(".wav")) {
      halvero::audio::WavFileReader reader;
      EXPECT_TRUE(reader.open(dir / name));
      // Each Write carries 160 samples, or 320 bytes. A remainder would mean a block was split
      // between two files or cut short.
      EXPECT_EQ(0u, reader.layout().dataBytes % 320);
    } else {
      EXPECT_TRUE(readOgg(dir / name).ok);
    }
  }
  // The first file plus one for each i of 0, 3, 6, 9, 12, 15 and 18.
  EXPECT_EQ(8, files);
}

// A size limit hit mid-recording (as a full disk would): the file ends well-formed with
// what was written. Run in a child process, since the limit applies to the whole process.
TEST(RecordLimits, FileSizeLimitLeavesAReadableFile) {
  for (int format : {int(AUDIO_RECORD_WAV), kOgg}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child makes no test assertions; the parent judges the file it leaves. It ends with
    // _exit, which runs no destructors, so the child's copy of dir can't remove the folder before
    // the parent has read it.
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // SIGXFSZ has to be ignored first: by default it ends the process, while ignored it lets the
      // write fail with an error. The limit is odd so that it falls in the middle of a 16-bit
      // sample.
      const rlimit limit{10001, 10001};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      CRecordWavFile recorder;
      recorder.SetPathName(dir.path().c_str(), "cut", format);
      recorder.Enable(1);
      // 400 blocks are 128000 bytes of sound. As WAV they pass the limit in the 32nd block, so the
      // recorder also has to cope with many writes after the one that failed.
      for (int i = 0; i < 400; ++i) write(recorder, tone(440, 160, 8000, 160 * i));
      recorder.Enable(0);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (format == AUDIO_RECORD_WAV) {
      const std::string path = dir / "cut.wav";
      const auto bytes = fileBytes(path);
      // 10000 bytes are the 44-byte header and 9956 bytes of data, or 4978 whole samples, and both
      // header sizes must match that shortened length.
      ASSERT_EQ(10000u, bytes.size());  // the odd last byte did not hold a whole sample
      uint32_t riffBytes, dataBytes;
      std::memcpy(&riffBytes, bytes.data() + 4, 4);
      std::memcpy(&dataBytes, bytes.data() + 40, 4);
      EXPECT_EQ(bytes.size() - 8, riffBytes);
      EXPECT_EQ(bytes.size() - 44, dataBytes);
      halvero::audio::WavFileReader reader;
      EXPECT_TRUE(reader.open(path));
    } else {
      const std::string path = dir / "cut.ogg";
      EXPECT_LE(fs::file_size(path), 10001u);
      const OggRead read = readOgg(path);
      EXPECT_TRUE(read.ok);
      // More than one second of sound has to survive, so a file with little beyond its headers
      // would not pass.
      EXPECT_GT(read.samples.size(), 8000u);
    }
  }
}

}  // namespace
}  // namespace OrvaLib
