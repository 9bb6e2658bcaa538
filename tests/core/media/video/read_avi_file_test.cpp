// The AVI source on a clock driven by hand: files refused at open, pacing of a 25 fps
// file under a 10 fps capture, the jump after a stall, loop and end, I420 converted to
// bottom-up BGR24, and the picture scaled to the capture size.

#include "core/media/video/read_avi_file.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "core/media/video/avi_test_file.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using avitest::Bytes;
using halvero::test::ManualClock;
using halvero::test::TempDir;

namespace {

constexpr int kWidth = 4;
constexpr int kHeight = 2;
constexpr int kFrameBytes = kWidth * kHeight * 3;

// Frame i of the builder's files starts with the byte i * 16.
int FrameNumber(const Bytes& frame) { return frame[0] / 16; }

class ReadAviFileTest : public ::testing::Test {
protected:
  std::string WriteFile(const avitest::Spec& spec, const char* name = "file.avi") {
    std::string path = dir_ / name;
    avitest::Write(path, avitest::Build(spec));
    return path;
  }
  // -1 when the frame was left as it was.
  int Shown() {
    Bytes frame(kFrameBytes, 0xFF);
    if (source_.ReadFrame(frame.data(), kFrameBytes, kWidth, kHeight) == 0) return -1;
    return FrameNumber(frame);
  }
  TempDir dir_;
  ManualClock clock_;
  CReadAVIFile source_{clock_};
};

TEST_F(ReadAviFileTest, OpenRefusesWhatItCannotPlay) {
  avitest::Spec good;
  EXPECT_EQ(source_.Open(WriteFile(good, "upper.AVI").c_str(), 0), 1);
  struct Case {
    const char* name;
    avitest::Spec spec;
    const char* fileName;
  };
  avitest::Spec zeroRate = good, fastRate = good, wide = good, oddYuv = good, mjpeg = good, flat = good;
  zeroRate.scale = 0;
  fastRate.rate = 1001;
  wide.width = 4097;
  oddYuv.compression = 0x30323449;  // "I420"
  oddYuv.width = 3;
  oddYuv.handler = "I420";
  mjpeg.handler = "MJPG";
  flat.height = 0;
  const Case cases[] = {
      {"not an .avi name", good, "file.mp4"},      {"frame rate 0", zeroRate, "a.avi"},
      {"above 1000 fps", fastRate, "a.avi"},       {"wider than 4096", wide, "a.avi"},
      {"I420 of odd width", oddYuv, "a.avi"},      {"MJPG", mjpeg, "a.avi"},
      {"no height", flat, "a.avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(source_.Open(WriteFile(c.spec, c.fileName).c_str(), 0), 0);
    EXPECT_EQ(Shown(), -1) << "a refused file gives no picture";
  }
  EXPECT_EQ(source_.Open((dir_ / "missing.avi").c_str(), 0), 0);
}

TEST_F(ReadAviFileTest, A25FpsFileUnderA10FpsCaptureKeepsTheFilesTime) {
  avitest::Spec spec;
  spec.frames = 10;  // 16 distinct first bytes at most
  ASSERT_EQ(source_.Open(WriteFile(spec).c_str(), 0), 1);
  EXPECT_EQ(Shown(), 0);
  int last = 0;
  for (int step = 1; step <= 3; ++step) {
    clock_.Advance(100);
    int shown = Shown();
    // 100 ms of capture is 2.5 frames of the file.
    EXPECT_GE(shown, step * 100 / 40 - 1) << "step " << step;
    EXPECT_LE(shown, step * 100 / 40) << "step " << step;
    EXPECT_GT(shown, last);
    last = shown;
  }
  clock_.Advance(10);  // not yet time for a new frame: the same picture again
  EXPECT_EQ(Shown(), last);
}

TEST_F(ReadAviFileTest, AStallJumpsToNowInsteadOfCatchingUpThenTheFileEndsOrLoops) {
  avitest::Spec spec;
  spec.frames = 4;
  ASSERT_EQ(source_.Open(WriteFile(spec).c_str(), 0), 1);
  EXPECT_EQ(Shown(), 0);
  clock_.Advance(60000);
  EXPECT_EQ(Shown(), 1) << "one frame after a minute's stall, not 1500";
  clock_.Advance(41);
  EXPECT_EQ(Shown(), 2);
  clock_.Advance(41);
  EXPECT_EQ(Shown(), 3);
  clock_.Advance(41);
  EXPECT_EQ(Shown(), -1) << "ended";
  clock_.Advance(1000);
  EXPECT_EQ(Shown(), -1) << "stays ended";

  ASSERT_EQ(source_.Open(WriteFile(spec).c_str(), 1), 1);
  std::vector<int> seen;
  for (int i = 0; i < 7; ++i) {
    seen.push_back(Shown());
    clock_.Advance(41);
  }
  // At the end the last picture is kept once while the file rewinds.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 3, 0, 1}));
  source_.Close();
  EXPECT_EQ(Shown(), -1);
}

TEST_F(ReadAviFileTest, I420IsConvertedToBottomUpBgr24AndScaled) {
  avitest::Spec spec;
  spec.width = 4;
  spec.height = 4;
  spec.handler = "IYUV";
  spec.compression = 0x30323449;  // "I420"
  // Top half white, bottom half black, no colour.
  Bytes yuv(4 * 4 * 3 / 2, 128);
  for (int i = 0; i < 16; ++i) yuv[static_cast<size_t>(i)] = i < 8 ? 235 : 16;
  spec.frameData = {yuv};
  ASSERT_EQ(source_.Open(WriteFile(spec).c_str(), 0), 1);
  Bytes frame(4 * 4 * 3, 0x55);
  ASSERT_EQ(source_.ReadFrame(frame.data(), static_cast<int>(frame.size()), 4, 4), 48);
  EXPECT_LE(frame[0], 2) << "the first stored row is the picture's bottom";
  EXPECT_GE(frame[47], 253) << "the last stored row is the picture's top";

  Bytes large(8 * 8 * 3, 0x55);
  clock_.Advance(1);
  ASSERT_EQ(source_.ReadFrame(large.data(), static_cast<int>(large.size()), 8, 8), 192);
  EXPECT_LE(large[0], 2);
  EXPECT_GE(large[191], 253);
  Bytes tooShort(8 * 8 * 3 - 1, 0x55);
  EXPECT_EQ(source_.ReadFrame(tooShort.data(), static_cast<int>(tooShort.size()), 8, 8), 0);
  EXPECT_EQ(tooShort[0], 0x55);
}

TEST_F(ReadAviFileTest, AFrameOfTheWrongLengthLeavesTheCaptureFrameAlone) {
  avitest::Spec spec;
  spec.frameData = {avitest::FrameBytes(spec, 0), Bytes(10, 0x20)};
  ASSERT_EQ(source_.Open(WriteFile(spec).c_str(), 0), 1);
  EXPECT_EQ(Shown(), 0);
  clock_.Advance(41);
  EXPECT_EQ(Shown(), -1);
  clock_.Advance(41);
  EXPECT_EQ(Shown(), 0) << "the third frame is the first one's contents again";
}

// Pictures from headers that do not match their frames never go out, in part or as
// black: each call either shows a whole file frame or leaves the camera's frame alone,
// and the file goes on past the frames that do not fit.
TEST_F(ReadAviFileTest, FramesThatDoNotFitTheHeaderLeaveTheCameraFrame) {
  avitest::Spec smallHeader;  // 4 x 2 announced, 8 x 4 frames
  smallHeader.frames = 8;
  smallHeader.frameData = {Bytes(8 * 4 * 3, 0x30)};
  avitest::Spec largeHeader;  // 8 x 8 announced, 4 x 2 frames
  largeHeader.width = 8;
  largeHeader.height = 8;
  largeHeader.frames = 8;
  largeHeader.frameData = {Bytes(kFrameBytes, 0x30)};
  avitest::Spec mixed;  // good, too long, good, too short, ...
  mixed.frames = 8;
  mixed.frameData = {avitest::FrameBytes(mixed, 1), Bytes(8 * 4 * 3, 0x30), avitest::FrameBytes(mixed, 3),
                     Bytes(10, 0x30)};
  const struct {
    const char* name;
    avitest::Spec spec;
    std::vector<int> shown;  // per file frame: its number, or -1 for the camera's
  } cases[] = {
      {"header smaller than its frames", smallHeader, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"header larger than its frames", largeHeader, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"good frames between bad ones", mixed, {1, -1, 3, -1, 1, -1, 3, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(source_.Open(WriteFile(c.spec).c_str(), 1), 1);
    // The file, the period in which it rewinds (its last picture stays), the file again.
    std::vector<int> periods = c.shown;
    periods.push_back(c.shown.back());
    periods.insert(periods.end(), c.shown.begin(), c.shown.end());
    for (size_t i = 0; i < periods.size(); ++i) {
      SCOPED_TRACE(i);
      // Three captured frames in each 40 ms file frame, the first 1 ms after its start.
      for (int call = 0; call < 3; ++call) {
        Bytes frame(kFrameBytes, 0xFF);
        const int written = source_.ReadFrame(frame.data(), kFrameBytes, kWidth, kHeight);
        if (periods[i] < 0) {
          EXPECT_EQ(written, 0);
          EXPECT_EQ(frame, Bytes(kFrameBytes, 0xFF)) << "the camera's frame is left alone";
        } else {
          EXPECT_EQ(written, kFrameBytes);
          EXPECT_EQ(FrameNumber(frame), periods[i]);
        }
        clock_.Advance(call < 2 ? 13 : (i == 0 ? 15 : 14));
      }
    }
  }
}

// What libav's log gets while a test runs (process-wide, as in the core).
class LogLines {
public:
  LogLines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    av_log_set_callback(&LogLines::Record);
  }
  ~LogLines() { av_log_set_callback(av_log_default_callback); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  static void Record(void*, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::lock_guard lock(mutex_);
    lines_ += line;
  }
  static inline std::mutex mutex_;
  static inline std::string lines_;
};

// libavformat's raw BGR files store the top row first and say so with a negative height:
// they play upright, and what is refused is said in the log.
TEST_F(ReadAviFileTest, ATopDownPicturePlaysUprightAndRefusalsAreLogged) {
  avitest::Spec topDown;
  topDown.height = -kHeight;
  topDown.frames = 1;
  topDown.compression = 0;
  topDown.handler = "\0\0\0\0";
  Bytes rows(kFrameBytes, 0x10);                                  // top row 0x10
  std::fill(rows.begin() + kWidth * 3, rows.end(), uint8_t{0x20});  // bottom row 0x20
  topDown.frameData = {rows};
  ASSERT_EQ(source_.Open(WriteFile(topDown).c_str(), 0), 1);
  Bytes frame(kFrameBytes, 0xFF);
  ASSERT_EQ(source_.ReadFrame(frame.data(), kFrameBytes, kWidth, kHeight), kFrameBytes);
  EXPECT_EQ(frame[0], 0x20) << "the captured frame is bottom-up: its first row is the picture's bottom";
  EXPECT_EQ(frame[kFrameBytes - 1], 0x10);

  LogLines log;
  avitest::Spec mjpeg;
  mjpeg.handler = "MJPG";
  mjpeg.compression = 0x47504A4D;
  const std::string refused = WriteFile(mjpeg, "camera.avi");
  EXPECT_EQ(source_.Open(refused.c_str(), 0), 0);
  EXPECT_NE(log.text().find(refused), std::string::npos) << log.text();
  EXPECT_EQ(source_.Open((dir_ / "missing.avi").c_str(), 0), 0);
  EXPECT_NE(log.text().find("missing.avi"), std::string::npos) << log.text();
}

}  // namespace
