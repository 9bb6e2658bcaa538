// Recordings written to real files and read back: by libavformat and libavcodec (stream
// parameters, the sound's sample count, the mode-3 inset's colours, a long gap's frames
// as one repeated packet), by ffprobe, and frame by frame by our own AVI reader beside
// libavformat's demuxer; the writer's refusals; a second Enable leaving the first file
// whole; and the recorder fed from the capture, receiver and audio threads at once.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/media/video/avi_reader.h"
#include "core/media/video/avi_writer.h"
#include "core/media/video/read_avi_file.h"
#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_record.h"
#include "support/peer_process.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using halvero::test::ManualClock;
using halvero::test::TempDir;

namespace {

// Runs while the program's globals are initialised, before any test, and keeps libav's messages
// below error level out of the output. The comma expression only gives the constant a value.
const int kQuietLibav = (av_log_set_level(AV_LOG_ERROR), 0);

using Bytes = std::vector<uint8_t>;

struct Bgr {
  uint8_t b, g, r;
};
// 250 becomes 31 in five bits and comes back as 248, so the colour checks ask for at least 232 and
// at most 16, two five-bit steps of slack.
constexpr Bgr kRed{0, 0, 250};
constexpr Bgr kBlue{250, 0, 0};
constexpr Bgr kGreen{0, 250, 0};

// Rows are packed without padding. That fits the bitmap layout for the widths used here, as 176 *
// 3 = 528 is a multiple of four.
Bytes Filled(int width, int height, Bgr colour) {
  Bytes frame(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < frame.size(); i += 3) {
    frame[i] = colour.b;
    frame[i + 1] = colour.g;
    frame[i + 2] = colour.r;
  }
  return frame;
}

// Every byte differs from its neighbours and from the other picture's: a flipped,
// shifted or mixed-up frame shows.
Bytes Pattern(int seed) {
  Bytes picture(static_cast<size_t>(Rgb24FrameBytes(kVideoRecordWidthPixels, kVideoRecordHeightPixels)));
  // Neighbours in a row differ by 7. A row is 352 * 3 = 1056 bytes, so the byte one row on differs
  // by 1056 * 7 + 1, which is 225 modulo 256. Seeds 1 and 2 differ by 101 at every position.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + i / 1056 + seed * 101);
  return picture;
}

struct Packet {
  int stream = 0;
  Bytes data;
  bool key = false;
};

// What libavformat finds in a file.
struct Demuxed {
  // Set last, after the packets have been read. If opening or probing fails it stays false, the
  // indexes stay -1 and the parameter pointers stay null, so tests check it before using the rest.
  bool opened = false;
  int videoStream = -1;
  int audioStream = -1;
  AVCodecParameters* video = nullptr;  // owned by `context`
  AVCodecParameters* audio = nullptr;
  AVRational frameRate{0, 1};
  std::vector<Packet> packets;
  AVFormatContext* context = nullptr;

  // Reads the whole file at once. An early return still leaves a constructed object, so the
  // destructor closes whatever had been opened.
  explicit Demuxed(const std::string& path) {
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(context, nullptr) < 0) return;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      AVStream* stream = context->streams[i];
      // The first stream of each kind is kept and later ones are passed over.
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && videoStream < 0) {
        videoStream = static_cast<int>(i);
        video = stream->codecpar;
        frameRate = stream->avg_frame_rate;
      } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && audioStream < 0) {
        audioStream = static_cast<int>(i);
        audio = stream->codecpar;
      }
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      // The bytes are copied because av_packet_unref gives up the packet's buffer before the next
      // read.
      packets.push_back(
          {packet->stream_index, Bytes(packet->data, packet->data + packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    opened = true;
  }
  // Also right after a failed open: libavformat then leaves the context null, and closing a null
  // context does nothing.
  ~Demuxed() { avformat_close_input(&context); }
  // A copy would hold the same context pointer and close it a second time.
  Demuxed(const Demuxed&) = delete;
  Demuxed& operator=(const Demuxed&) = delete;

  // Gives the stream's packets in file order, which DecodeLast relies on.
  std::vector<Bytes> Of(int stream) const {
    std::vector<Bytes> out;
    for (const Packet& p : packets) {
      if (p.stream == stream) out.push_back(p.data);
    }
    return out;
  }
  size_t BytesOf(int stream) const {
    size_t total = 0;
    for (const Packet& p : packets) total += p.stream == stream ? p.data.size() : 0;
    return total;
  }
};

// Decodes every video packet in turn and keeps the last picture (top row first).
struct DecodedPicture {
  // Stays at NONE until a frame is decoded, so a check of the format also catches a file that gave
  // no picture.
  int format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  int lineBytes = 0;
  Bytes data;

  // (red, green, blue) at (x, y) from the top-left corner, for RGB555 pictures.
  Bgr At(int x, int y) const {
    // The low byte comes first; blue is bits 0 to 4, green 5 to 9 and red 10 to 14. Pure red is 31
    // << 10 = 0x7C00, which gives r = 248 and b = g = 0. The offset uses lineBytes because
    // libavcodec may pad its rows.
    const uint16_t v = static_cast<uint16_t>(data[static_cast<size_t>(y) * lineBytes + x * 2] |
                                             data[static_cast<size_t>(y) * lineBytes + x * 2 + 1] << 8);
    return {static_cast<uint8_t>((v & 31) << 3), static_cast<uint8_t>(((v >> 5) & 31) << 3),
            static_cast<uint8_t>(((v >> 10) & 31) << 3)};
  }
};

// The file must have a video stream, as its parameters are read at once. A decoder that will not
// open gives the empty picture.
DecodedPicture DecodeLast(const Demuxed& file) {
  DecodedPicture result;
  const AVCodec* codec = avcodec_find_decoder(file.video->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  // Size and pixel depth are in the file's header and not in the packets, so the decoder has to
  // get them from the demuxer.
  avcodec_parameters_to_context(decoder, file.video);
  if (avcodec_open2(decoder, codec, nullptr) < 0) {
    avcodec_free_context(&decoder);
    return result;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Later packets may leave blocks unchanged from the picture before, so the last picture comes
  // out right only if all of them are decoded in order.
  for (const Bytes& data : file.Of(file.videoStream)) {
    // av_new_packet adds the zeroed padding that libavcodec needs behind its input; the vector's
    // own buffer has none.
    av_new_packet(packet, static_cast<int>(data.size()));
    std::memcpy(packet->data, data.data(), data.size());
    if (avcodec_send_packet(decoder, packet) >= 0) {
      while (avcodec_receive_frame(decoder, frame) >= 0) {
        result.format = frame->format;
        result.width = frame->width;
        result.height = frame->height;
        result.lineBytes = frame->linesize[0];
        // Copied before the unref gives the frame's buffer back; each new picture replaces the one
        // before.
        result.data.assign(frame->data[0], frame->data[0] + static_cast<size_t>(frame->linesize[0]) * frame->height);
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  return result;
}

class VideoRecordFileTest : public ::testing::Test {
protected:
  void Remote(CVideoRecord& record, Bgr colour) {
    const Bytes frame = Filled(176, 144, colour);
    record.PutRemoteFrame(frame.data(), static_cast<int>(frame.size()), 176, 144);
  }
  void Local(CVideoRecord& record, Bgr colour) {
    const Bytes frame = Filled(176, 144, colour);
    record.PutLocalFrame(frame.data(), static_cast<int>(frame.size()), 176, 144);
  }
  // 20 ms of sound whose samples count up from `first`.
  static Bytes Sound20Ms(int first) {
    // 160 samples at 8000 Hz are 20 ms, and at two bytes each they make 320 bytes.
    Bytes pcm(320);
    for (int i = 0; i < 160; ++i) {
      const auto sample = static_cast<int16_t>(first + i);
      pcm[2 * i] = static_cast<uint8_t>(sample);
      // Low byte first, as in PCM files. The cast to unsigned keeps the sign out of the shift.
      pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
    }
    return pcm;
  }
  // Two seconds of a call: sound every 20 ms, both pictures every 100 ms.
  void RecordCall(CVideoRecord& record) {
    for (int ms = 0; ms < 2000; ms += 20) {
      // Eight samples pass per millisecond, so each block goes on where the last one ended: the
      // block at 20 ms starts at 160. The highest sample is 15999, well within 16 bits.
      const Bytes pcm = Sound20Ms(ms * 8);
      record.WriteAudio(pcm.data(), static_cast<int>(pcm.size()));
      if (ms % 100 == 0) {
        Remote(record, kRed);
        Local(record, kBlue);
      }
      // The clock moves after the block and pictures are handed over, so they arrive at the time
      // that ms names.
      clock_.Advance(20);
    }
  }
  // O_EXCL makes an existing name fail instead of being written over. The descriptor goes straight
  // to AviWriter_open; the tests keep no copy to close.
  int CreateFile(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }

  TempDir dir_;
  // Time passes only when a test advances it, so the frame counts below can be exact.
  ManualClock clock_{70000};
};

TEST_F(VideoRecordFileTest, BothPicturesRecordingReadsBackInLibavformatAndFfprobe) {
  CVideoRecord record(clock_);
  record.SetPathName(dir_.path().c_str(), "call", kVideoRecordBoth);
  ASSERT_EQ(record.Enable(1), 1);
  // Read after Enable, because a further Enable moves on to another name.
  const std::string path = record.PathName();
  RecordCall(record);
  record.Enable(0);
  // Pictures at 0, 100, ..., 1900 ms of a clock started at 0: 9 whole steps past the first.
  constexpr int kFrames = 9;

  Demuxed file(path);
  ASSERT_TRUE(file.opened);
  ASSERT_GE(file.videoStream, 0);
  ASSERT_GE(file.audioStream, 0);
  EXPECT_EQ(file.video->codec_id, AV_CODEC_ID_MSVIDEO1);
  EXPECT_EQ(file.video->codec_tag, AviFourCc("msvc"));
  EXPECT_EQ(file.video->width, 352);
  EXPECT_EQ(file.video->height, 288);
  EXPECT_EQ(av_cmp_q(file.frameRate, AVRational{5, 1}), 0);
  // At 5 frames a second a frame lasts 200 ms. The last picture comes at 1900 ms, and 1900 / 200
  // gives 9 whole frames.
  EXPECT_EQ(file.Of(file.videoStream).size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(file.audio->codec_id, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(file.audio->sample_rate, 8000);
  EXPECT_EQ(file.audio->ch_layout.nb_channels, 1);
  EXPECT_EQ(file.BytesOf(file.audioStream) / 2, 16000u) << "every sample of 2 s of sound";
  Bytes sound;
  // The blocks are joined first, since the demuxer need not return packets of the sizes that were
  // written.
  for (const Bytes& block : file.Of(file.audioStream)) sound.insert(sound.end(), block.begin(), block.end());
  ASSERT_GE(sound.size(), 640u);
  EXPECT_EQ(Bytes(sound.begin() + 320, sound.begin() + 640), Sound20Ms(160)) << "the blocks in order";

  // The remote picture fills the frame; the local one is the 128 x 96 inset at (224, 192).
  const DecodedPicture picture = DecodeLast(file);
  ASSERT_EQ(picture.width, 352);
  ASSERT_EQ(picture.height, 288);
  ASSERT_EQ(picture.format, AV_PIX_FMT_RGB555LE);
  struct Spot {
    int x, y;
    bool blue;
  };
  // The spots lie close to the inset's edges: (220, 250) is just left of x = 224 and (300, 188)
  // just above y = 192, while (226, 194) and (350, 286) are just inside opposite corners. Both
  // edges fall on multiples of four, the codec's block size, so no block mixes the two colours.
  for (const Spot& spot : {Spot{10, 10, false}, Spot{220, 250, false}, Spot{300, 188, false}, Spot{226, 194, true},
                           Spot{288, 240, true}, Spot{350, 286, true}}) {
    SCOPED_TRACE(testing::Message() << "(" << spot.x << ", " << spot.y << ")");
    const Bgr pixel = picture.At(spot.x, spot.y);
    EXPECT_GE(spot.blue ? pixel.b : pixel.r, 232);
    EXPECT_LE(spot.blue ? pixel.r : pixel.b, 16);
    EXPECT_LE(pixel.g, 16);
  }

  // Skipping ends the test, so this stands after the libav checks, which run with or without the
  // program.
  if (!halvero::test::programExists("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  halvero::test::PeerProcess probe({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                    "stream=codec_name,width,height,avg_frame_rate,nb_read_frames,sample_rate,"
                                    "channels,bits_per_sample",
                                    "-of", "default=noprint_wrappers=1", path},
                                   dir_.path());
  ASSERT_EQ(probe.wait(std::chrono::seconds(30)), 0) << probe.output();
  const std::string out = probe.output();
  // A string of several lines also ties its values to one stream, since ffprobe prints each
  // stream's fields together.
  for (const char* line :
       {"codec_name=msvideo1\nwidth=352\nheight=288\n", "avg_frame_rate=5/1\n", "nb_read_frames=9\n",
        "codec_name=pcm_s16le\n", "sample_rate=8000\nchannels=1\nbits_per_sample=16\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << "no \"" << line << "\" in:\n" << out;
  }
}

// After a minute without pictures the frames are one packet written 299 times: a second
// encode of the same picture would give a different (all-skip) packet.
TEST_F(VideoRecordFileTest, LongGapIsOnePacketRepeated) {
  CVideoRecord record(clock_);
  record.SetPathName(dir_.path().c_str(), "gap", kVideoRecordRemote);
  ASSERT_EQ(record.Enable(1), 1);
  const std::string path = record.PathName();
  // The first picture writes no frame; it only starts the time from which frames are counted.
  Remote(record, kRed);
  clock_.Advance(300);
  Remote(record, kBlue);  // 1 frame
  clock_.Advance(59900);
  // 59900 / 200 gives 299 whole frames. The 100 ms left over from the first gap is not carried on,
  // or the file would hold 301 frames in place of 300.
  Remote(record, kGreen);  // 299 frames
  record.Enable(0);

  Demuxed file(path);
  ASSERT_TRUE(file.opened);
  const std::vector<Bytes> frames = file.Of(file.videoStream);
  ASSERT_EQ(frames.size(), 300u);
  // Starts at 2 because packet 0 belongs to the blue picture and packet 1 is the first of the
  // repeated run.
  for (size_t i = 2; i < frames.size(); ++i) ASSERT_EQ(frames[i], frames[1]) << "frame " << i;
  EXPECT_NE(frames[0], frames[1]);
  const DecodedPicture picture = DecodeLast(file);
  ASSERT_EQ(picture.format, AV_PIX_FMT_RGB555LE);
  // Green shows that the gap is filled with the picture that ends it, not with the blue one
  // before.
  EXPECT_GE(picture.At(100, 100).g, 232);
}

// Uncompressed pictures go into the file as they are, bottom row first: our reader and
// libavformat's demuxer give back the same bytes, frame by frame, and libavcodec shows
// the picture's top row on top.
TEST_F(VideoRecordFileTest, UncompressedFramesReadBackByOurReaderAndLibavformat) {
  const std::string path = dir_ / "raw.avi";
  const WaveFormatEx sound = VideoRecordSoundFormat();
  auto writer = AviWriter_open(CreateFile(path), &sound);
  ASSERT_TRUE(writer);
  const BitmapInfoHeader format = VideoRecordVideoFormat();
  // Without compression options the frames are stored uncompressed.
  ASSERT_EQ(writer->SetVideoFormat(format, nullptr), kAviWriterOk);
  const Bytes a = Pattern(1);
  const Bytes b = Pattern(2);
  const Bytes pcm = Sound20Ms(0);
  ASSERT_EQ(writer->AddVideoFrame(a.data(), static_cast<int>(a.size()), 1), kAviWriterOk);
  ASSERT_EQ(writer->AddAudio(pcm.data(), 320), kAviWriterOk);
  // The last argument is how many frames the picture fills, so the two calls make 1 + 3 = 4
  // frames.
  ASSERT_EQ(writer->AddVideoFrame(b.data(), static_cast<int>(b.size()), 3), kAviWriterOk);
  ASSERT_EQ(writer->AddAudio(pcm.data(), 320), kAviWriterOk);
  ASSERT_EQ(writer->Close(), kAviWriterOk);
  writer.reset();
  const std::vector<Bytes> written = {a, b, b, b};

  AviReaderPtr reader(AviReader_open(path.c_str(), true));
  ASSERT_TRUE(reader) << AviReader_errorMessage(AviReader_errorCode());
  EXPECT_EQ(AviReader_frameCount(reader.get()), 4);
  EXPECT_EQ(AviReader_width(reader.get()), 352);
  EXPECT_EQ(AviReader_height(reader.get()), 288);
  EXPECT_DOUBLE_EQ(AviReader_frameRate(reader.get()), 5.0);
  ASSERT_EQ(reader->audio.size(), 1u);
  EXPECT_EQ(reader->audio[0].rateHz, 8000);
  EXPECT_EQ(reader->audio[0].bits, 16);

  Demuxed file(path);
  ASSERT_TRUE(file.opened);
  EXPECT_EQ(file.video->codec_id, AV_CODEC_ID_RAWVIDEO);
  const std::vector<Bytes> demuxed = file.Of(file.videoStream);
  ASSERT_EQ(demuxed.size(), written.size());
  EXPECT_EQ(file.BytesOf(file.audioStream), 640u);
  // Larger than a picture, so the length returned must come from the frame and not from the
  // buffer's size.
  Bytes frame(a.size() + 16);
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    int key = 0;
    ASSERT_EQ(AviReader_readFrame(reader.get(), frame.data(), frame.size(), &key), static_cast<long>(a.size()));
    // Every uncompressed frame stands alone, so the repeats are key frames too.
    EXPECT_EQ(key, 1);
    EXPECT_TRUE(std::equal(written[i].begin(), written[i].end(), frame.begin()));
    EXPECT_EQ(demuxed[i], written[i]);
  }
  // Four frames have been read, and a fifth read reports the end.
  EXPECT_EQ(AviReader_readFrame(reader.get(), frame.data(), frame.size(), nullptr), -1);

  // A recording plays again as the camera's picture, frame by frame on its clock.
  halvero::test::ManualClock clock;
  // The camera has a clock of its own, not yet advanced at the first read, which therefore gives
  // frame 0.
  CReadAVIFile camera(clock);
  ASSERT_EQ(camera.Open(path.c_str(), 0), 1);
  Bytes shown(a.size());
  ASSERT_NE(camera.ReadFrame(shown.data(), static_cast<int>(shown.size()), 352, 288), 0);
  EXPECT_EQ(shown, a);
  clock.Advance(300);  // frames 1 to 3 are all b
  ASSERT_NE(camera.ReadFrame(shown.data(), static_cast<int>(shown.size()), 352, 288), 0);
  EXPECT_EQ(shown, b);

  // The decoder's first row is the picture's top row, which is stored last.
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  // The raw decoder learns size, depth and row order from these parameters alone.
  avcodec_parameters_to_context(decoder, file.video);
  ASSERT_GE(avcodec_open2(decoder, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, static_cast<int>(a.size()));
  std::memcpy(packet->data, a.data(), a.size());
  AVFrame* decoded = av_frame_alloc();
  ASSERT_GE(avcodec_send_packet(decoder, packet), 0);
  ASSERT_GE(avcodec_receive_frame(decoder, decoded), 0);
  const size_t rowBytes = 352 * 3;
  // Compares one row only, so the check does not depend on the decoder's line size or its sign.
  EXPECT_TRUE(std::equal(a.end() - static_cast<ptrdiff_t>(rowBytes), a.end(), decoded->data[0]));
  av_frame_free(&decoded);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
}

// The order of calls is part of the test: one writer goes through refusals and accepted calls in
// turn, and the file must hold just the accepted ones.
TEST_F(VideoRecordFileTest, WriterRefusesWhatItCannotWrite) {
  const WaveFormatEx sound = VideoRecordSoundFormat();
  const BitmapInfoHeader format = VideoRecordVideoFormat();
  const AviCompressOptions msvc = VideoRecordCompressOptions();
  const Bytes pcm = Sound20Ms(0);
  const Bytes picture = Pattern(3);

  auto writer = AviWriter_open(CreateFile(dir_ / "refusals.avi"), &sound);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->AddVideoFrame(picture.data(), static_cast<int>(picture.size()), 1), kAviWriterNoStream)
      << "no stream before the format";
  ASSERT_EQ(writer->SetVideoFormat(format, &msvc), kAviWriterOk);
  EXPECT_EQ(writer->SetVideoFormat(format, &msvc), kAviWriterCompressor) << "the streams exist";
  struct Case {
    const char* name;
    const void* data;
    int lengthBytes;
    int result;
  };
  const Case sounds[] = {
      {"no data", nullptr, 320, kAviWriterBadParam},
      {"empty", pcm.data(), 0, kAviWriterBadParam},
      {"half a sample", pcm.data(), 321, kAviWriterBadParam},
      {"whole samples", pcm.data(), 320, kAviWriterOk},
  };
  // Sound is 16-bit mono, so a block must have an even length; 321 bytes would split a sample. The
  // good block comes last to show that the refusals did not stop the writer.
  for (const Case& c : sounds) EXPECT_EQ(writer->AddAudio(c.data, c.lengthBytes), c.result) << c.name;
  // One byte short of a whole picture is refused, and so is a whole picture that would fill no
  // frames.
  EXPECT_EQ(writer->AddVideoFrame(picture.data(), static_cast<int>(picture.size()) - 1, 1), kAviWriterBadParam);
  EXPECT_EQ(writer->AddVideoFrame(picture.data(), static_cast<int>(picture.size()), 0), kAviWriterBadParam);
  EXPECT_EQ(writer->AddVideoFrame(picture.data(), static_cast<int>(picture.size()), 2), kAviWriterOk);
  EXPECT_EQ(writer->Close(), kAviWriterOk);
  writer.reset();
  {
    Demuxed file(dir_ / "refusals.avi");
    ASSERT_TRUE(file.opened);
    // One accepted call with a count of 2 makes the two frames.
    EXPECT_EQ(file.Of(file.videoStream).size(), 2u);
    EXPECT_EQ(file.BytesOf(file.audioStream), 320u) << "refused blocks leave the stream going on";
  }

  // A codec there is none of sets the error flag: no video, no more sound.
  auto unknown = AviWriter_open(CreateFile(dir_ / "unknown.avi"), &sound);
  ASSERT_TRUE(unknown);
  const AviCompressOptions other{AviFourCc("xxxx"), -1};
  // The same code as for a second SetVideoFormat above, but here it lasts: the good sound block
  // and the known codec that follow are both refused with kAviWriterError.
  EXPECT_EQ(unknown->SetVideoFormat(format, &other), kAviWriterCompressor);
  EXPECT_EQ(unknown->AddAudio(pcm.data(), 320), kAviWriterError);
  EXPECT_EQ(unknown->AddVideoFrame(picture.data(), static_cast<int>(picture.size()), 1), kAviWriterNoStream);
  EXPECT_EQ(unknown->SetVideoFormat(format, &msvc), kAviWriterError);
  unknown.reset();

  auto silent = AviWriter_open(CreateFile(dir_ / "silent.avi"), nullptr);
  ASSERT_TRUE(silent);
  ASSERT_EQ(silent->SetVideoFormat(format, &msvc), kAviWriterOk);
  // This writer was opened without a sound format, so it has no sound stream and refuses even a
  // well-formed block.
  EXPECT_EQ(silent->AddAudio(pcm.data(), 320), kAviWriterBadFormat);
  // -1 is what a failed open returns, so a failure in CreateFile shows up here as a null writer.
  EXPECT_EQ(AviWriter_open(-1, &sound), nullptr);
}

TEST_F(VideoRecordFileTest, EnableWhileRecordingLeavesTheFirstFileWhole) {
  CVideoRecord record(clock_);
  record.SetPathName(dir_.path().c_str(), "call", kVideoRecordBoth);
  ASSERT_EQ(record.Enable(1), 1);
  const std::string first = record.PathName();
  RecordCall(record);
  // There is no Enable(0) in between: this call has to finish the first file before it starts the
  // next.
  ASSERT_EQ(record.Enable(1), 1);
  const std::string second = record.PathName();
  // The first file holds the plain name, so the new one gets a number.
  EXPECT_EQ(second, dir_ / "call(1).avi");
  RecordCall(record);
  record.Enable(0);

  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    Demuxed file(path);
    ASSERT_TRUE(file.opened);
    // The clock ran on from the first recording, yet the count is 9 again: frame timing starts
    // afresh with each file. The sound is 100 blocks of 320 bytes.
    EXPECT_EQ(file.Of(file.videoStream).size(), 9u);
    EXPECT_EQ(file.BytesOf(file.audioStream), 32000u);
    AviReaderPtr reader(AviReader_open(path.c_str(), true));
    ASSERT_TRUE(reader) << AviReader_errorMessage(AviReader_errorCode());
    EXPECT_EQ(AviReader_frameCount(reader.get()), 9) << "the header's counts were written at the end";
    EXPECT_TRUE(reader->hasVideoIndex);
  }
}

// The capture, receiver and audio threads feed one recording while the adapter's thread
// changes the mode and starts new files; every file is whole at the end.
TEST_F(VideoRecordFileTest, FramesSoundAndRestartsFromTheirOwnThreads) {
  // Uses the recorder's default clock, so frame counts depend on timing and are not checked. The
  // object is declared before the threads that refer to it and outlives them.
  CVideoRecord record;
  record.SetPathName(dir_.path().c_str(), "threads", kVideoRecordBoth);
  ASSERT_EQ(record.Enable(1), 1);
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    while (!stop) Local(record, kBlue);
  });
  std::thread receiver([&] {
    while (!stop) Remote(record, kRed);
  });
  std::thread audio([&] {
    const Bytes pcm = Sound20Ms(0);
    while (!stop) record.WriteAudio(pcm.data(), static_cast<int>(pcm.size()));
  });
  for (int i = 0; i < 12; ++i) {
    // The mode runs through 1, 2 and 3, and is set while the file before is still being fed.
    record.SetPathName(dir_.path().c_str(), "threads", 1 + i % 3);
    // EXPECT and not ASSERT: returning here would destroy threads that are still running, and that
    // ends the whole program.
    EXPECT_EQ(record.Enable(1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  stop = true;
  // All feeders are joined before the last Enable(0), so nothing arrives while the final file is
  // closed.
  capture.join();
  receiver.join();
  audio.join();
  record.Enable(0);

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    SCOPED_TRACE(entry.path().string());
    ++files;
    Demuxed file(entry.path().string());
    EXPECT_TRUE(file.opened);
    // A file may get less than one 200 ms frame, so only the presence of both streams is required.
    EXPECT_GE(file.videoStream, 0);
    EXPECT_GE(file.audioStream, 0);
  }
  // One file from the first Enable and one from each of the 12 rounds.
  EXPECT_EQ(files, 13);
}

}  // namespace
