// The video recorder on a clock driven by hand, with a writer that logs what it is
// given: the black lead, the frame schedule for pictures that come faster or slower
// than 5 per second and after a long gap (one encode each time), the record picture
// for each mode, the file names, and a second Enable finishing the first file.

#include "core/media/video/video_record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/media/video/video_frame_callbacks.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using halvero::test::ManualClock;
using halvero::test::TempDir;

namespace {

// One AddVideoFrame call: the picture as given, written `frames` times.
struct Encode {
  std::vector<uint8_t> picture;
  int frames = 0;
};

// One log is shared by the test, the writer factory and each writer made, so it outlives the
// writers. Counts and encodes add up over all recordings of a test unless the test clears them.
struct WriterLog {
  int opened = 0;
  int closed = 0;
  int closedBeforeNextOpen = 0;  // closes that came before the next writer was made
  WaveFormatEx sound;
  BitmapInfoHeader format;
  AviCompressOptions options;
  std::vector<Encode> encodes;
  std::vector<int> audioBytes;
};

class FakeWriter : public AviWriter {
public:
  // Takes over fd: the destructor closes it, while Close only counts. A closed count therefore
  // proves that the recorder called Close, not merely that it dropped the writer.
  FakeWriter(int fd, std::shared_ptr<WriterLog> log) : fd_(fd), log_(std::move(log)) {}
  ~FakeWriter() override { ::close(fd_); }
  int SetVideoFormat(const BitmapInfoHeader& format, const AviCompressOptions* options) override {
    log_->format = format;
    // Without options the log keeps what an earlier writer stored.
    if (options != nullptr) log_->options = *options;
    return kAviWriterOk;
  }
  int AddVideoFrame(const uint8_t* picture, int lengthBytes, int frames) override {
    // Copies the bytes, since the pointer need not outlive the call. One entry is pushed per call
    // whatever `frames` says, so encodes.size() counts encodes and not frames.
    log_->encodes.push_back({std::vector<uint8_t>(picture, picture + lengthBytes), frames});
    return kAviWriterOk;
  }
  int AddAudio(const void*, int lengthBytes) override {
    log_->audioBytes.push_back(lengthBytes);
    return kAviWriterOk;
  }
  int Close() override {
    ++log_->closed;
    return kAviWriterOk;
  }

private:
  int fd_;
  std::shared_ptr<WriterLog> log_;
};

constexpr int kW = kVideoRecordWidthPixels;
constexpr int kH = kVideoRecordHeightPixels;

// The members stand in the byte order of an RGB24 pixel in memory, blue first.
struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};
constexpr Bgr kRed{0, 0, 250};
constexpr Bgr kBlue{250, 0, 0};
constexpr Bgr kBlack{0, 0, 0};

// Rows are packed without padding, so 176 x 144 gives 76032 bytes. With a single colour the row
// order of the input does not matter.
std::vector<uint8_t> Filled(int width, int height, Bgr colour) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < frame.size(); i += 3) {
    frame[i] = colour.b;
    frame[i + 1] = colour.g;
    frame[i + 2] = colour.r;
  }
  return frame;
}

// The pixel at (x, y) counted from the top-left corner of a bottom-up record picture.
// Scaling by area may lose a level to truncation.
testing::AssertionResult Near(Bgr actual, Bgr expected) {
  // Takes ints, so a difference below zero does not wrap: 248 against 250 gives -2 and 2, which is
  // still near.
  auto near = [](int a, int b) { return a - b <= 2 && b - a <= 2; };
  if (near(actual.b, expected.b) && near(actual.g, expected.g) && near(actual.r, expected.r)) {
    return testing::AssertionSuccess();
  }
  // The int{} conversions print numbers; a uint8_t would be streamed as a character.
  return testing::AssertionFailure() << "BGR " << int{actual.b} << "," << int{actual.g} << "," << int{actual.r};
}

// Row 0 of the view is the last row in memory: (0, 0) is pixel 287 * 352 = 101024, byte 303072 of
// 304128. Nothing is range-checked, so the picture must have the full record size.
Bgr PixelAt(const std::vector<uint8_t>& picture, int x, int y) {
  const size_t at = (static_cast<size_t>(kH - 1 - y) * kW + x) * 3;
  return {picture[at], picture[at + 1], picture[at + 2]};
}

class VideoRecordTest : public ::testing::Test {
protected:
  // Members are built in the order of their declaration, so log_ exists before the factory
  // captures it. The capture is a copy of the shared pointer, not of the log.
  VideoRecordTest()
      : log_(std::make_shared<WriterLog>()),
        record_(clock_, [log = log_](int fd, const WaveFormatEx* sound) -> std::unique_ptr<AviWriter> {
          // Taken before the new writer exists: if the recorder opened the next file before
          // closing the last one, this would be one too low.
          log->closedBeforeNextOpen = log->closed;
          ++log->opened;
          if (sound != nullptr) log->sound = *sound;
          return std::make_unique<FakeWriter>(fd, log);
        }) {}

  // Also used while a recording runs, where Enable(1) ends the old file and begins a new one. The
  // ASSERT leaves only this helper on failure, not the test that called it.
  void Start(int mode) {
    record_.SetPathName(dir_.path().c_str(), "call", mode);
    ASSERT_EQ(record_.Enable(1), 1);
  }
  // The picture is a quarter of the record size, so the recorder has to scale it up. The buffer is
  // gone when the call returns.
  void Remote(Bgr colour) {
    const auto frame = Filled(176, 144, colour);
    record_.PutRemoteFrame(frame.data(), static_cast<int>(frame.size()), 176, 144);
  }
  void Local(Bgr colour) {
    const auto frame = Filled(176, 144, colour);
    record_.PutLocalFrame(frame.data(), static_cast<int>(frame.size()), 176, 144);
  }
  void Sound20Ms() {
    // 320 bytes are 160 samples of 16 bits, which is 20 ms at 8000 samples per second. The clock
    // is not moved by this; tests advance it themselves.
    const std::vector<uint8_t> pcm(320, 1);
    record_.WriteAudio(pcm.data(), static_cast<int>(pcm.size()));
  }

  TempDir dir_;
  // Starts far from zero, so the expected frame counts hold only when time is measured from the
  // start of the recording.
  ManualClock clock_{50000};
  std::shared_ptr<WriterLog> log_;
  // Declared last and so destroyed first, while the clock, the log and the folder still exist.
  CVideoRecord record_;
};

TEST_F(VideoRecordTest, SoundASecondAheadOfThePictureGivesABlackLeadThenThePicture) {
  Start(kVideoRecordRemote);
  EXPECT_EQ(log_->sound.formatTag, 1);
  EXPECT_EQ(log_->sound.channels, 1);
  EXPECT_EQ(log_->sound.samplesPerSecond, 8000u);
  EXPECT_EQ(log_->sound.averageBytesPerSecond, 16000u);
  EXPECT_EQ(log_->sound.blockAlignBytes, 2);
  EXPECT_EQ(log_->sound.bitsPerSample, 16);
  EXPECT_EQ(log_->format.width, 352);
  EXPECT_EQ(log_->format.height, 288);
  EXPECT_EQ(log_->format.bitCount, 24);
  EXPECT_EQ(log_->format.sizeImage, 304128u);
  EXPECT_EQ(log_->options.handler, AviFourCc("msvc"));
  EXPECT_EQ(log_->options.quality, -1);

  Sound20Ms();  // the clock starts here
  clock_.Advance(1000);
  Remote(kRed);
  // One call makes two encodes here. At 200 ms a frame, three black frames cover 600 of the 1000
  // ms, and one frame of the picture brings the file to 800 ms.
  ASSERT_EQ(log_->encodes.size(), 2u);
  EXPECT_EQ(log_->encodes[0].frames, 3);
  EXPECT_EQ(PixelAt(log_->encodes[0].picture, 0, 0), kBlack);
  EXPECT_EQ(PixelAt(log_->encodes[0].picture, 200, 150), kBlack);
  EXPECT_EQ(log_->encodes[1].frames, 1);
  EXPECT_EQ(PixelAt(log_->encodes[1].picture, 200, 150), kRed);
  EXPECT_EQ(log_->audioBytes, std::vector<int>{320});

  // Black only leads: a later gap is filled with the picture.
  clock_.Advance(1000);
  Remote(kBlue);
  ASSERT_EQ(log_->encodes.size(), 3u);
  // 2000 ms have passed and 800 are written, so the file is 1200 ms behind. Five frames bring it
  // to 1800 ms, again one frame short of the clock.
  EXPECT_EQ(log_->encodes[2].frames, 5);
  EXPECT_EQ(PixelAt(log_->encodes[2].picture, 200, 150), kBlue);
}

// Pictures at the given times (ms after the first, which starts the clock): how many
// frames each call writes. Every call encodes at most once, however many frames it
// writes.
TEST_F(VideoRecordTest, FramesFollowTheClockInWholeStepsWhateverThePictureRate) {
  struct Case {
    const char* name;
    int intervalMs;
    // The length of the list also sets how many calls are made.
    std::vector<int> framesPerCall;
  };
  // The counts leave the file 100 or 200 ms behind the clock. At 500 ms steps, call 1 writes 2
  // frames (400 ms), call 2 is 600 ms behind and writes 2 (800 ms), call 3 is 700 ms behind and
  // writes 3 (1400 ms).
  const Case cases[] = {
      {"every 100 ms", 100, {0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {"every 500 ms", 500, {0, 2, 2, 3, 2, 3, 2, 3}},
      {"a 60 s gap", 60000, {0, 299, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kVideoRecordLocal);
    // Drops the encodes of the case before, whose recording was ended by Start.
    log_->encodes.clear();
    for (size_t call = 0; call < c.framesPerCall.size(); ++call) {
      // Call 0 comes without a step because it starts the clock, which is why each list begins
      // with 0.
      if (call > 0) clock_.Advance(static_cast<uint64_t>(c.intervalMs));
      // Blue changes with each call, so a repeated older picture is noticed. The longest list has
      // 12 calls, so the value stays at or below 88.
      const Bgr colour{static_cast<uint8_t>(call * 8), 100, 7};
      const size_t before = log_->encodes.size();
      Local(colour);
      const size_t encodes = log_->encodes.size() - before;
      SCOPED_TRACE(testing::Message() << "call " << call);
      ASSERT_EQ(encodes, c.framesPerCall[call] > 0 ? 1u : 0u);
      if (encodes == 1) {
        EXPECT_EQ(log_->encodes.back().frames, c.framesPerCall[call]);
        EXPECT_EQ(PixelAt(log_->encodes.back().picture, 10, 10), colour) << "the newest picture";
      }
    }
  }
}

TEST_F(VideoRecordTest, RecordPictureShowsTheModesPictures) {
  struct Case {
    int mode;
    // The last two points lie just outside the inset, at x = 223 and y = 191, so an inset that is
    // shifted or too large by one pixel fails.
    Bgr topLeft, insetTopLeft, insetBottomRight, leftOfInset, aboveInset;
  };
  // Mode 3: the remote picture fills 352 x 288, the local one is 128 x 96 at (224, 192).
  const Case cases[] = {
      {kVideoRecordLocal, kBlue, kBlue, kBlue, kBlue, kBlue},
      {kVideoRecordRemote, kBlue, kBlue, kBlue, kBlue, kBlue},
      {kVideoRecordBoth, kRed, kBlue, kBlue, kRed, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    Start(c.mode);
    Remote(kRed);
    Local(kBlue);  // in modes 1 and 2 the last picture given is the whole picture
    // The first picture started the clock; 300 ms later one frame is due, so the next call writes.
    // In mode 3 the red remote picture given earlier must still be there as background.
    clock_.Advance(300);
    Local(kBlue);
    ASSERT_FALSE(log_->encodes.empty());
    const auto& picture = log_->encodes.back().picture;
    // Stops the test before PixelAt could read beyond a picture of the wrong size.
    ASSERT_EQ(picture.size(), 304128u);
    EXPECT_TRUE(Near(PixelAt(picture, 0, 0), c.topLeft));
    EXPECT_TRUE(Near(PixelAt(picture, 224, 192), c.insetTopLeft));
    EXPECT_TRUE(Near(PixelAt(picture, 351, 287), c.insetBottomRight));
    EXPECT_TRUE(Near(PixelAt(picture, 223, 250), c.leftOfInset));
    EXPECT_TRUE(Near(PixelAt(picture, 300, 191), c.aboveInset));
  }
}

TEST_F(VideoRecordTest, FileNamesNeverClashAndAPathThatDoesNotFitIsRefused) {
  const std::string base = dir_.path();
  // A name that makes the path exactly 259 characters with ".avi".
  const std::string longName(259 - base.size() - 1 - 4, 'n');
  struct Case {
    const char* name;
    std::string folder;
    std::string fileName;
    std::vector<std::string> existing;
    std::string expected;  // empty: refused, nothing made
  };
  // Numbers are tried upwards from 1 and the first free one is taken. With the long name taken,
  // "(1)" would add 3 characters to 259, so the recorder must refuse instead of cutting the name.
  const Case cases[] = {
      {"free name", base, "call", {}, "call.avi"},
      {"two taken", base, "call", {"call.avi", "call(1).avi"}, "call(2).avi"},
      {"a gap is not filled", base, "gap", {"gap.avi", "gap(2).avi"}, "gap(1).avi"},
      {"259 characters fit", base, longName, {}, longName + ".avi"},
      {"the number would not fit", base, longName, {longName + ".avi"}, ""},
      {"260 characters", base, longName + "x", {}, ""},
      {"a folder far too long", base + "/" + std::string(300, 'f'), "call", {}, ""},
      {"no such folder", base + "/missing", "call", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(base)) std::filesystem::remove(entry.path());
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before Enable looks for it.
    for (const std::string& name : c.existing) std::ofstream(base + "/" + name) << "keep";
    record_.SetPathName(c.folder.c_str(), c.fileName.c_str(), kVideoRecordRemote);
    const int opened = record_.Enable(1);
    if (c.expected.empty()) {
      EXPECT_EQ(opened, 0);
      EXPECT_FALSE(record_.IsEnabled());
      EXPECT_EQ(record_.PathName(), "");
    } else {
      EXPECT_EQ(opened, 1);
      EXPECT_EQ(record_.PathName(), base + "/" + c.expected);
    }
    // Ends the recording before the folder is listed, and before the next case empties it.
    record_.Enable(0);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
      ++files;
      const std::string name = entry.path().filename().string();
      // For a refused case the expected name is empty and matches no file, so each file found must
      // still hold its old text.
      if (name != c.expected) {
        std::ifstream in(entry.path());
        std::string text;
        in >> text;
        EXPECT_EQ(text, "keep") << name << " was not left as it was";
      }
    }
    // The count catches what the text check cannot: a file left behind by a refused Enable, or an
    // existing one that vanished.
    EXPECT_EQ(files, c.existing.size() + (c.expected.empty() ? 0 : 1));
  }
}

TEST_F(VideoRecordTest, EnableWhileRecordingFinishesTheFileBeforeTheNextStarts) {
  Start(kVideoRecordRemote);
  const std::string first = record_.PathName();
  Sound20Ms();
  clock_.Advance(500);
  Remote(kRed);
  // Both recordings write to the same log, so this marks where the second one's encodes begin.
  const size_t firstEncodes = log_->encodes.size();
  EXPECT_GT(firstEncodes, 0u);

  // There is no Enable(0) in between; ending the first file is left to this call.
  ASSERT_EQ(record_.Enable(1), 1);
  EXPECT_EQ(log_->opened, 2);
  EXPECT_EQ(log_->closedBeforeNextOpen, 1) << "the first file was finished before the second was made";
  EXPECT_NE(record_.PathName(), first);
  EXPECT_EQ(record_.PathName(), dir_ / "call(1).avi");

  // The new recording restarts the clock and its black lead.
  Sound20Ms();
  // Two black frames cover 400 of the 700 ms and one frame of the picture follows. Had the clock
  // run on from the first recording, the counts would be different.
  clock_.Advance(700);
  Remote(kBlue);
  ASSERT_EQ(log_->encodes.size(), firstEncodes + 2);
  EXPECT_EQ(log_->encodes[firstEncodes].frames, 2);  // black: 700 ms behind -> 300 ms
  EXPECT_EQ(PixelAt(log_->encodes[firstEncodes].picture, 5, 5), kBlack);
  EXPECT_EQ(log_->encodes[firstEncodes + 1].frames, 1);
  EXPECT_EQ(PixelAt(log_->encodes[firstEncodes + 1].picture, 5, 5), kBlue);

  record_.Enable(0);
  // One close for each of the two writers.
  EXPECT_EQ(log_->closed, 2);
  Sound20Ms();
  Remote(kRed);
  // The two entries are one block from each recording; the block given after Enable(0) must not
  // add a third.
  EXPECT_EQ(log_->audioBytes.size(), 2u) << "nothing reaches a closed recording";
}

}  // namespace
