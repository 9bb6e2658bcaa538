// The records shared by the engine, its codecs and the camera layer.

#include <gtest/gtest.h>

#include "core/media/video/video_codec_type.h"
#include "core/media/video/video_device_info.h"
#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_packet_header.h"
#include "platform/video/bitmap_info_header.h"
#include "platform/video/video_capture_source.h"

// Compares the small lookup and size helpers of the video records with fixed tables of codes and
// results; the tests share no state. Codes outside 1 to 5 must give the default, 33 for quality.
TEST(VideoRecords, QualityCodesMapToEngineValues) {
  const struct { int code; float value; } rows[] = {
      {1, 5.0f}, {2, 15.0f}, {3, 20.0f}, {4, 33.0f}, {5, 39.0f}, {0, 33.0f}, {6, 33.0f}, {-1, 33.0f}};
  for (const auto& row : rows) EXPECT_EQ(VideoQualityValue(row.code), row.value) << row.code;
}

TEST(VideoRecords, ResolutionCodesGiveSizes) {
  // The unknown code 9 falls back to the size of code 1.
  const struct { int code, width, height; } rows[] = {
      {1, 176, 144}, {2, 352, 288}, {3, 640, 480}, {4, 800, 600}, {5, 1024, 768}, {9, 176, 144}};
  for (const auto& row : rows) {
    VideoPictureSize size = VideoResolutionSize(row.code);
    EXPECT_EQ(size.widthPixels, row.width) << row.code;
    EXPECT_EQ(size.heightPixels, row.height) << row.code;
  }
}

TEST(VideoRecords, Rgb24HeaderAndSizesIn64Bits) {
  // A negative height still gives a positive image size: 176 * 144 * 3 = 76032.
  BitmapInfoHeader header = MakeRgb24Header(176, -144);
  EXPECT_EQ(header.size, 40u);
  EXPECT_EQ(header.sizeImage, 76032u);
  // The product is 12884508675, too large for 32 bits, so both sides must be computed in 64.
  EXPECT_EQ(Rgb24FrameBytes(65535, 65535), int64_t{65535} * 65535 * 3);
  EXPECT_EQ(Rgb24FrameBytes(-4, 4), 0);
  int size = VideoCaptureSize(640, 480);
  EXPECT_EQ(VideoCaptureWidth(size), 640);
  EXPECT_EQ(VideoCaptureHeight(size), 480);
  EXPECT_TRUE(IsRtpVideoCodec(kVideoCodecH264Rtp));
  EXPECT_FALSE(IsRtpVideoCodec(kVideoCodecH264));
  // Minus 1 leaves out the terminating zero.
  EXPECT_EQ(sizeof(kVirtualCameraName) - 1, 22u);
}
