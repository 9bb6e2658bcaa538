// The AVI reader over files laid out byte by byte (each index form, damaged sizes and
// offsets, the error codes) and over files ffmpeg writes, read frame by frame beside
// libavformat's own demuxer.

#include "core/media/video/avi_reader.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/media/video/avi_test_file.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

using avitest::Bytes;
using avitest::Index;
using halvero::test::TempDir;

namespace {

// Each test lays out a file, has the reader open it from a temporary directory, and compares
// frames and error codes with what was put in. Most inputs start from avitest::Build, whose
// default is three 4x2 frames of 24 bytes with a 6-byte sound chunk before each; damage is then
// patched in at computed offsets. This helper writes to the same name each time, so a later call
// in the same directory replaces the earlier file. The error code is read without a reader, since
// a failed open returns none, and so it has to be checked before the next call that could change
// it.
AviReaderPtr OpenBytes(const TempDir& dir, const Bytes& bytes, bool buildIndex = true) {
  std::string path = dir / "file.avi";
  avitest::Write(path, bytes);
  return AviReaderPtr(AviReader_open(path.c_str(), buildIndex));
}

// One way of recording where the chunks lie, with or without a sound stream between the frames.
struct IndexCase {
  const char* name;
  Index index;
  bool audio;
};

TEST(AviReader, EveryIndexFormGivesTheFramesInOrder) {
  const IndexCase cases[] = {
      {"idx1 absolute", Index::kIdx1Absolute, true},
      {"idx1 relative", Index::kIdx1Relative, true},
      {"idx1 absolute, no audio", Index::kIdx1Absolute, false},
      {"no index: movi scan", Index::kNone, true},
      {"OpenDML indexes", Index::kOpenDml, true},
      {"OpenDML count, no index: reconstructed", Index::kOpenDmlNoIndex, true},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    avitest::Spec spec;
    spec.index = c.index;
    spec.audio = c.audio;
    // One more than the default, so both key and non-key frames occur twice in the OpenDML case.
    spec.frames = 4;
    AviReaderPtr reader = OpenBytes(dir, avitest::Build(spec));
    ASSERT_NE(reader, nullptr) << AviReader_errorMessage(AviReader_errorCode());
    EXPECT_EQ(AviReader_frameCount(reader.get()), 4);
    EXPECT_EQ(AviReader_width(reader.get()), 4);
    EXPECT_EQ(AviReader_height(reader.get()), 2);
    EXPECT_DOUBLE_EQ(AviReader_frameRate(reader.get()), 25.0);
    EXPECT_EQ(AviReader_compressor(reader.get()), "DIB ");
    ASSERT_EQ(reader->audio.size(), c.audio ? 1u : 0u);
    // With OpenDML the built file carries a standard index for the video stream only, so there are
    // no sound chunks to expect.
    if (c.audio && c.index != Index::kOpenDml) {
      EXPECT_EQ(reader->audio[0].chunks.size(), 4u);
      EXPECT_EQ(reader->audio[0].rateHz, 8000);
      // Each entry is the total before its chunk: four chunks of 6 bytes give 0, 6, 12, 18.
      EXPECT_EQ(reader->audio[0].runningTotalBytes.back(), 18u);
    }
    // The second pass proves that rewind returns to the first frame after the end was reached.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < 4; ++i) {
        // Larger than a frame, so the returned 24 (4 * 2 * 3) must be the chunk's length and not
        // the buffer's.
        Bytes frame(64, 0xEE);
        int key = -1;
        long n = AviReader_readFrame(reader.get(), frame.data(), frame.size(), &key);
        ASSERT_EQ(n, 24) << "frame " << i;
        frame.resize(24);
        EXPECT_EQ(frame, avitest::FrameBytes(spec, i)) << "frame " << i;
        // Only this form is built with alternating key flags: odd frames carry the top bit of the
        // size field, which marks a frame that is not a key frame.
        if (c.index == Index::kOpenDml) {
          EXPECT_EQ(key, i % 2 ? 0 : 1);
        }
      }
      EXPECT_EQ(AviReader_readFrame(reader.get(), nullptr, 0, nullptr), -1) << "past the last frame";
      EXPECT_EQ(AviReader_rewind(reader.get()), 0);
    }
  }
}

TEST(AviReader, StreamHeaderRateAndYuvCompressor) {
  TempDir dir;
  avitest::Spec spec;
  spec.rate = 30000;
  spec.scale = 1001;
  // With four zero bytes as the handler, the name must come from the compression field of the
  // stream format instead.
  spec.handler = "\0\0\0\0";
  // Stored little-endian, so the low byte 0x49, the letter I, comes first in the file.
  spec.compression = 0x30323449;  // "I420"
  AviReaderPtr reader = OpenBytes(dir, avitest::Build(spec));
  ASSERT_NE(reader, nullptr);
  EXPECT_NEAR(AviReader_frameRate(reader.get()), 29.97, 0.001);
  EXPECT_EQ(AviReader_compressor(reader.get()), "I420");
  // A zero scale would be a division by zero; the file must still open and report a rate of 0.
  spec.scale = 0;
  reader = OpenBytes(dir, avitest::Build(spec));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(AviReader_frameRate(reader.get()), 0.0);
}

TEST(AviReader, ReadFrameRefusesAChunkLongerThanTheBufferWithoutConsumingIt) {
  TempDir dir;
  avitest::Spec spec;
  AviReaderPtr reader = OpenBytes(dir, avitest::Build(spec));
  ASSERT_NE(reader, nullptr);
  // One byte short of the 24-byte frame.
  Bytes small(23);
  EXPECT_EQ(AviReader_readFrame(reader.get(), small.data(), small.size(), nullptr), -1);
  EXPECT_EQ(AviReader_errorCode(), kAviReadFailed);
  Bytes frame(24);
  // Returns frame 0, which shows that the refused read did not move on to the next frame.
  EXPECT_EQ(AviReader_readFrame(reader.get(), frame.data(), frame.size(), nullptr), 24);
  EXPECT_EQ(frame, avitest::FrameBytes(spec, 0));
}

// Where a size or offset from the file points outside it.
TEST(AviReader, DamagedSizesAndOffsetsStayInsideTheFile) {
  TempDir dir;
  avitest::Spec spec;
  Bytes good = avitest::Build(spec);
  // The index is the last chunk: an 8-byte header and six entries of 16 bytes, a sound and a video
  // entry for each of three frames. It therefore starts 104 bytes before the end.
  size_t idx1 = good.size() - 8 - 16 * 6;
  ASSERT_EQ(std::string(good.begin() + idx1, good.begin() + idx1 + 4), "idx1");

  {
    SCOPED_TRACE("a frame's idx1 size runs past the end of the file");
    Bytes b = good;
    // Entries alternate sound and video, so number 3 is the second frame. Within an entry the
    // offset is at byte 8 and the size at byte 12.
    avitest::Set32(b, idx1 + 8 + 16 * 3 + 12, 0x7FFFFFF0);  // second video entry
    AviReaderPtr reader = OpenBytes(dir, b);
    ASSERT_NE(reader, nullptr);
    Bytes frame(1 << 16);
    // The damage does not stop the file from opening, and the frame before the bad entry still
    // reads.
    EXPECT_EQ(AviReader_readFrame(reader.get(), frame.data(), frame.size(), nullptr), 24);
    EXPECT_EQ(AviReader_readFrame(reader.get(), frame.data(), frame.size(), nullptr), -1);
    EXPECT_EQ(AviReader_errorCode(), kAviReadFailed);
  }
  {
    SCOPED_TRACE("idx1 offsets that fit neither form: the movi list is scanned");
    Bytes b = good;
    for (int e = 0; e < 6; ++e) avitest::Set32(b, idx1 + 8 + 16 * e + 8, 0xFFFFFF00u + e);
    AviReaderPtr reader = OpenBytes(dir, b);
    ASSERT_NE(reader, nullptr);
    Bytes frame(24);
    // All three frames are found although every index offset is useless.
    EXPECT_EQ(AviReader_frameCount(reader.get()), 3);
    EXPECT_EQ(AviReader_readFrame(reader.get(), frame.data(), frame.size(), nullptr), 24);
    EXPECT_EQ(frame, avitest::FrameBytes(spec, 0));
  }
  {
    SCOPED_TRACE("the movi list claims more than the file holds: what is there plays");
    Bytes b = good;
    // Removes the index as well as the last 10 bytes of the final frame, so the reader has to scan
    // and finds two whole frames.
    b.resize(idx1 - 10);  // the last frame is cut
    AviReaderPtr reader = OpenBytes(dir, b);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(AviReader_frameCount(reader.get()), 2);
  }
  {
    SCOPED_TRACE("the header list claims 4 GiB");
    Bytes b = good;
    // Byte 16 is the size of the first list, right after the 12-byte RIFF header. Added to a
    // position in 32 bits this value would wrap: 20 + 0xFFFFFFF0 becomes 4, which looks like a
    // place inside the file.
    avitest::Set32(b, 16, 0xFFFFFFF0u);
    EXPECT_EQ(OpenBytes(dir, b), nullptr);
    EXPECT_EQ(AviReader_errorCode(), kAviNoHeaderList);
  }
  {
    SCOPED_TRACE("an OpenDML super index pointing past the file: no frame can be read");
    avitest::Spec odml;
    odml.index = Index::kOpenDml;
    Bytes b = avitest::Build(odml);
    for (size_t at = 0; at + 4 <= b.size(); ++at) {
      if (std::memcmp(b.data() + at, "indx", 4) == 0) {
        // Skips the 8-byte chunk header and 24 fixed bytes to reach the low half of the entry's
        // 64-bit offset.
        avitest::Set32(b, at + 8 + 24, 0xFFFFFF00u);
        break;
      }
    }
    AviReaderPtr reader = OpenBytes(dir, b);
    ASSERT_NE(reader, nullptr);
    // Unlike bad idx1 offsets, this case does not end in readable frames: the file opens but
    // reading reports a missing index.
    EXPECT_EQ(AviReader_readFrame(reader.get(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(AviReader_errorCode(), kAviNeedsIndex);
  }
}

TEST(AviReader, ErrorCodesAndMessages) {
  TempDir dir;
  avitest::Spec spec;
  Bytes good = avitest::Build(spec);
  // The search starts behind the RIFF header, so 0 can only mean that the id was not found.
  auto hdrlAt = [&] {
    for (size_t at = 12; at + 4 <= good.size(); ++at) {
      if (std::memcmp(good.data() + at, "hdrl", 4) == 0) return at;
    }
    return size_t{0};
  };
  // Overwrites four bytes in place, so all sizes and offsets stay correct and the changed id is
  // the only damage.
  auto with = [&](size_t at, const char* id) {
    Bytes b = good;
    std::memcpy(b.data() + at, id, 4);
    return b;
  };
  auto vidsAt = [&] {
    for (size_t at = 12; at + 4 <= good.size(); ++at) {
      if (std::memcmp(good.data() + at, "vids", 4) == 0) return at;
    }
    return size_t{0};
  };
  Bytes noVideoInIdx1 = good;
  // Visits the six index entries and renames the video ones to stream 2. The movi list still holds
  // the frames under their old id, yet the open is expected to fail instead of scanning.
  for (size_t at = good.size() - 16 * 6; at < good.size(); at += 16) {
    if (std::memcmp(noVideoInIdx1.data() + at, "00db", 4) == 0) std::memcpy(noVideoInIdx1.data() + at, "02db", 4);
  }
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
  } cases[] = {
      {"shorter than the RIFF header", Bytes(good.begin(), good.begin() + 11), kAviReadFailed},
      {"not RIFF", with(0, "RIFX"), kAviNotAvi},
      {"not AVI", with(8, "WAVE"), kAviNotAvi},
      {"no header list", with(hdrlAt(), "hdrX"), kAviNoHeaderList},
      {"no movi list", {}, kAviNoMoviList},
      {"no video stream header", with(vidsAt(), "txts"), kAviNoVideo},
      {"idx1 without a video entry", noVideoInIdx1, kAviNoVideo},
  };
  // The movi-less file: the header list alone, whatever its length.
  {
    // The list's own id and size stand in the 8 bytes before its type.
    size_t listAt = hdrlAt() - 8;
    uint32_t listSize = static_cast<uint32_t>(good[listAt + 4] | (good[listAt + 5] << 8) | (good[listAt + 6] << 16));
    // Row 4 was left empty in the table and is filled by position, so a row inserted above it must
    // move this index along. The cut falls right behind the header list, before movi begins.
    cases[4].bytes = Bytes(good.begin(), good.begin() + static_cast<long>(listAt + 8 + listSize));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenBytes(dir, c.bytes), nullptr);
    EXPECT_EQ(AviReader_errorCode(), c.code) << AviReader_errorMessage(AviReader_errorCode());
  }
  EXPECT_EQ(AviReader_open((dir / "missing.avi").c_str(), true), nullptr);
  EXPECT_EQ(AviReader_errorCode(), kAviOpenFailed);

  // Without an index the file opens and can be inspected, but no frame can be read.
  AviReaderPtr unindexed = OpenBytes(dir, good, false);
  ASSERT_NE(unindexed, nullptr);
  EXPECT_EQ(AviReader_readFrame(unindexed.get(), nullptr, 0, nullptr), -1);
  EXPECT_EQ(AviReader_errorCode(), kAviNeedsIndex);

  // The texts are compared letter for letter, spelling included. Codes from 14 upward and negative
  // ones share the last message.
  EXPECT_STREQ(AviReader_errorMessage(0), "avilib - No Error");
  EXPECT_STREQ(AviReader_errorMessage(9), "avilib - Not an AVI file");
  EXPECT_STREQ(AviReader_errorMessage(13), "avilib - operation needs an index");
  EXPECT_STREQ(AviReader_errorMessage(14), "avilib - Unkown Error");
  EXPECT_STREQ(AviReader_errorMessage(99), "avilib - Unkown Error");
  EXPECT_STREQ(AviReader_errorMessage(-1), "avilib - Unkown Error");
}

// Every video packet libavformat's demuxer finds, in order.
std::vector<Bytes> DemuxVideo(const std::string& path) {
  std::vector<Bytes> frames;
  AVFormatContext* format = nullptr;
  // An empty result on failure makes the caller's check for 15 frames fail.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return frames;
  avformat_find_stream_info(format, nullptr);
  // A negative result, meaning no video stream, matches no packet's index and also gives an empty
  // list.
  int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) == 0) {
    if (packet->stream_index == video) frames.emplace_back(packet->data, packet->data + packet->size);
    // The packet is reused, so its data must be copied out before the reference is dropped here.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return frames;
}

TEST(AviReader, FilesWrittenByFfmpegMatchLibavformatsDemuxerFrameByFrame) {
  if (!halvero::test::programExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* pixelFormat;
    // The four zero bytes mark the case whose compressor is not compared below.
    const char* compressor;
  } cases[] = {{"bgr24", "\0\0\0\0"}, {"yuv420p", "I420"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixelFormat);
    TempDir dir;
    std::string path = dir / "ffmpeg.avi";
    halvero::test::PeerProcess ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i", "sine=r=8000", "-t", "1.5",
                                       "-c:v", "rawvideo", "-pix_fmt", c.pixelFormat, "-c:a", "pcm_s16le", path},
                                      dir.path());
    ASSERT_EQ(ffmpeg.wait(std::chrono::seconds(30)), 0) << ffmpeg.output();
    std::vector<Bytes> expected = DemuxVideo(path);
    // 1.5 seconds at 10 frames per second. Checking this first keeps two empty lists from passing
    // as equal.
    ASSERT_EQ(expected.size(), 15u);
    AviReaderPtr reader(AviReader_open(path.c_str(), true));
    ASSERT_NE(reader, nullptr) << AviReader_errorMessage(AviReader_errorCode());
    EXPECT_EQ(AviReader_width(reader.get()), 64);
    // ffmpeg stores raw RGB top-down (a negative height); the reader reports what is stored.
    EXPECT_EQ(std::abs(AviReader_height(reader.get())), 48);
    EXPECT_DOUBLE_EQ(AviReader_frameRate(reader.get()), 10.0);
    if (c.compressor[0] != 0) {
      EXPECT_EQ(AviReader_compressor(reader.get()), c.compressor);
    }
    ASSERT_EQ(AviReader_frameCount(reader.get()), 15);
    ASSERT_EQ(reader->audio.size(), 1u);
    EXPECT_EQ(reader->audio[0].rateHz, 8000);
    for (size_t i = 0; i < expected.size(); ++i) {
      // Room for the larger format: 64 * 48 * 3 = 9216 bytes for bgr24, while yuv420p needs half
      // of that, 4608.
      Bytes frame(64 * 48 * 3);
      long n = AviReader_readFrame(reader.get(), frame.data(), frame.size(), nullptr);
      ASSERT_EQ(n, static_cast<long>(expected[i].size())) << "frame " << i;
      frame.resize(static_cast<size_t>(n));
      EXPECT_EQ(frame, expected[i]) << "frame " << i;
    }
  }
}

}  // namespace
