// The play object: packet order, size changes, the upside-down turn, picture-in-picture
// layouts and the local inset, over a scripted decoder and memory renderers.

#include <gtest/gtest.h>

#include "core/media/video/codec/video_encoder.h"
#include "core/media/video/codec/video_encoder_mgr.h"
#include "core/media/video/video_capture.h"
#include "core/media/video/video_play.h"
#include "video_engine_fakes.h"

namespace {

using halvero::test::MemoryRenderers;
using halvero::test::ScriptedDecoder;

// Both test groups open their play object on this one handle value and judge the pictures by what
// the memory renderers kept.
constexpr NativeWindow kWindow = 0x400001;

// The play object asks the lambda for its decoder, so the tests can count decodes through decoder_
// while play_ owns the object.
class VideoPlayTest : public ::testing::Test {
protected:
  // The raw pointer is taken before ownership moves to play_: decoder_ is null until the factory
  // is called and usable only while play_ keeps that decoder.
  VideoPlayTest()
      : play_([this](IVideoFrameSizeListener* listener) {
          auto decoder = std::make_unique<ScriptedDecoder>(listener);
          decoder_ = decoder.get();
          return decoder;
        }) {}

  // The rectangle from (10, 10) to (186, 154) is 176 by 144, so a QCIF frame is drawn unscaled. A
  // failed ASSERT here leaves only this helper, and the calling test runs on.
  void OpenQcif() {
    BitmapInfoHeader format = MakeRgb24Header(176, 144);
    ASSERT_EQ(play_.Open(kWindow, &format, 10, 10, 186, 154), 1);
    ASSERT_EQ(play_.SetDecoderType(4), 1);
  }
  // Sends a whole frame as one packet, with the marker set. The header's length has 16 bits, so
  // the payload must be a short script for the decoder: the 176 x 144 picture itself, at 76032
  // bytes, would not fit.
  void Put(int sequence, int syncFlag, int width, int height, uint8_t fill, int reverse = 0) {
    const auto payload = ScriptedDecoder::Payload(width, height, fill);
    VideoPacketHeader header;
    header.syncFlag = static_cast<uint8_t>(syncFlag);
    header.marker = 1;
    header.sequence = sequence;
    header.length = static_cast<uint16_t>(payload.size());
    play_.PutPacket(payload.data(), &header, 10, 10, 186, 154, reverse);
  }

  // Member order matters: renderers_ and decoder_ are set up before play_ is built and outlive it,
  // since play_ is destroyed first.
  MemoryRenderers renderers_;
  ScriptedDecoder* decoder_ = nullptr;
  CVideoPlay play_;
};

TEST_F(VideoPlayTest, PacketsOutOfOrderAreDroppedUnlessMarkedForSync) {
  OpenQcif();
  // (sequence, sync flag, decoded afterwards)
  const struct { int sequence, sync, decodes; } rows[] = {
      {7, 1, 1},   // sync: always taken
      {8, 0, 2},   // next in order
      {10, 0, 2},  // gap: dropped
      {11, 0, 2},  // still not the expected 9
      {9, 0, 3},   // the expected one
      {10, 0, 4},
      {3, 1, 5},   // sync again, backwards
      {4, 0, 6},
  };
  // A dropped packet does not move the expected number. After 8 the object waits for 9 while 10
  // and 11 go by, then takes 9 and a second 10. A sync packet restarts the count: after 3, packet
  // 4 is in order.
  for (const auto& row : rows) {
    Put(row.sequence, row.sync, 176, 144, 50);
    EXPECT_EQ(decoder_->decodes, row.decodes) << "sequence " << row.sequence;
  }
  // Each of the six decoded packets was drawn, as the size never changed, and the two dropped ones
  // drew nothing.
  EXPECT_EQ(renderers_.Last()->DrawCount(), 6);
}

TEST_F(VideoPlayTest, SizeChangeHidesTheFirstFrameAndShowsTheNextStretched) {
  OpenQcif();
  Put(1, 1, 176, 144, 40);
  ASSERT_EQ(renderers_.Made(), 1);
  EXPECT_EQ(renderers_.Last()->DrawCount(), 1);

  Put(2, 1, 352, 288, 60);  // announces the new size: not shown
  // Last() now means the second renderer, so the zero below is its own count and not the one draw
  // of the first.
  EXPECT_EQ(renderers_.Made(), 2) << "a renderer for the new size";
  EXPECT_EQ(renderers_.Last()->DrawCount(), 0);
  EXPECT_EQ(play_.OutputFormat().width, 352);

  Put(3, 1, 352, 288, 60);
  auto drawn = renderers_.Last()->LastDrawn();
  EXPECT_EQ(renderers_.Last()->DrawCount(), 1);
  EXPECT_EQ(drawn.picture.size(), 352u * 288 * 3);
  EXPECT_EQ(drawn.right - drawn.left, 176) << "stretched into the same rectangle";
  // This is the first byte of the sixth stored row, clear of the row that the decoder marks with
  // another value.
  EXPECT_EQ(drawn.picture[352 * 3 * 5], 60);

  // A peer announcing an absurd size is refused: the view keeps its size and the
  // frames at that size are dropped.
  Put(4, 1, 60000, 60000, 1);
  // Sent twice because the first frame at a new size is hidden anyway; only a second one could
  // show that the size had been accepted.
  Put(5, 1, 60000, 60000, 1);
  EXPECT_EQ(play_.OutputFormat().width, 352);
  EXPECT_EQ(renderers_.Last()->DrawCount(), 1);
}

TEST_F(VideoPlayTest, ReverseFlagTurnsTheFrameUpsideDown) {
  OpenQcif();
  Put(1, 1, 176, 144, 40, /*reverse=*/0);
  // The decoder fills the picture with 40 and marks one row with 41, so the first and last bytes
  // tell which way up it is stored.
  EXPECT_EQ(renderers_.Last()->LastDrawn().picture.front(), 41) << "marked row stored first";
  Put(2, 1, 176, 144, 40, /*reverse=*/1);
  const auto picture = renderers_.Last()->LastDrawn().picture;
  EXPECT_EQ(picture.front(), 40);
  EXPECT_EQ(picture.back(), 41) << "marked row now stored last";
}

TEST_F(VideoPlayTest, MixInsetTakesAThirdInTheLowerRightAndFollowsSizeChanges) {
  OpenQcif();
  int layout[6];
  ASSERT_EQ(play_.StartMix(176, 144, 1), 1);
  play_.MixLayout(layout);
  // The values are view size, inset size and inset corner. A third of 176 is 58, cut to 56 as a
  // multiple of four; a third of 144 is 48. The corner is 176 - 56 = 120 and 144 - 48 = 96.
  EXPECT_EQ(std::vector<int>(layout, layout + 6), (std::vector<int>{176, 144, 56, 48, 120, 96}));

  Put(1, 1, 352, 288, 60);  // size change: laid out again
  play_.MixLayout(layout);
  EXPECT_EQ(std::vector<int>(layout, layout + 6), (std::vector<int>{352, 288, 116, 96, 236, 192}));

  // A local frame (the small picture) is composed and drawn; one of another length is not.
  Put(2, 1, 352, 288, 60);
  // Counted after the second frame at the new size, as the first was hidden; from here only local
  // frames can add draws.
  const int draws = renderers_.Last()->DrawCount();
  std::vector<uint8_t> local(176 * 144 * 3, 200);
  play_.PutSmallPicture(local.data(), static_cast<int>(local.size()));
  EXPECT_EQ(renderers_.Last()->DrawCount(), draws + 1);
  const auto surface = renderers_.Last()->LastDrawn().picture;
  ASSERT_EQ(surface.size(), 352u * 288 * 3);
  // Rows are stored bottom first, so row 200 from the top is stored row 87. Point (300, 200) lies
  // inside the inset, which starts at (236, 192), and (100, 100) lies outside it. The tolerance of
  // 2 leaves room for scaling.
  EXPECT_NEAR(surface[(static_cast<size_t>(288 - 1 - 200) * 352 + 300) * 3], 200, 2) << "inset";
  EXPECT_EQ(surface[(static_cast<size_t>(288 - 1 - 100) * 352 + 100) * 3], 60) << "remote picture";
  play_.PutSmallPicture(local.data(), static_cast<int>(local.size()) - 1);
  EXPECT_EQ(renderers_.Last()->DrawCount(), draws + 1);

  play_.StopMix();
  EXPECT_FALSE(play_.IsMixing());
  // The same picture at its full length was drawn before StopMix, so only the end of mixing can
  // hold it back.
  play_.PutSmallPicture(local.data(), static_cast<int>(local.size()));
  EXPECT_EQ(renderers_.Last()->DrawCount(), draws + 1);
}

TEST_F(VideoPlayTest, ClosingReleasesTheViewAndRepaintsWhereItDrew) {
  OpenQcif();
  Put(1, 1, 176, 144, 40);
  auto renderer = renderers_.Last();
  EXPECT_EQ(play_.Close(), 1);
  EXPECT_TRUE(renderer->Released());
  ASSERT_EQ(renderer->Invalidated().size(), 1u);
  EXPECT_EQ(renderer->Invalidated()[0].left, 10);
  EXPECT_EQ(renderer->Invalidated()[0].bottom, 154);
  // A sync packet would be taken whatever its number if the view were open.
  Put(2, 1, 176, 144, 40);
  EXPECT_EQ(renderer->DrawCount(), 1) << "nothing drawn after close";
  EXPECT_EQ(play_.Close(), 1) << "closing what is closed";
}

}  // namespace

namespace {

// The play object over the codecs' own decoder manager: H.263+ packets from our encoder,
// first at QCIF, then at CIF.
struct EncodedPackets {
  // Copies payload and header, because the packets are used after the encoder and its output
  // buffer are gone.
  static void Collect(void* user, const uint8_t* data, const VideoPacketHeader* header) {
    auto* self = static_cast<EncodedPackets*>(user);
    self->packets.emplace_back(std::vector<uint8_t>(data, data + header->length), *header);
  }
  std::vector<std::pair<std::vector<uint8_t>, VideoPacketHeader>> packets;
};

std::vector<std::pair<std::vector<uint8_t>, VideoPacketHeader>> EncodeFrames(int width, int height, int frames) {
  EncodedPackets collected;
  CVideoPacketRoute route;
  route.SetSink(&collected, &EncodedPackets::Collect);
  CVideoEncoderMgr encoder(&route);
  BitmapInfoHeader format = MakeRgb24Header(width, height);
  // EXPECT and not ASSERT, since an ASSERT cannot return from a function that has a result.
  EXPECT_EQ(encoder.Open(&format, kVideoCodecH263PlusRtp), 1);
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3, 128);
  std::vector<uint8_t> output(CVideoCapture::kEncodeBufferBytes);
  for (int i = 0; i < frames; ++i) {
    uint8_t key = 0;
    encoder.Encode(frame.data(), output.data(), output.size(), &key);
  }
  encoder.Close();
  return collected.packets;
}

TEST(VideoPlayWithCodecs, FirstFrameAtANewSizeIsHiddenAndTheNextShown) {
  MemoryRenderers renderers;
  CVideoPlay play;
  BitmapInfoHeader format = MakeRgb24Header(176, 144);
  ASSERT_EQ(play.Open(kWindow, &format, 0, 0, 176, 144), 1);
  ASSERT_EQ(play.SetDecoderType(kVideoCodecH263PlusRtp), 1);
  const auto feed = [&](const std::vector<std::pair<std::vector<uint8_t>, VideoPacketHeader>>& packets) {
    for (auto [payload, header] : packets) {
      // Each batch comes from its own encoder; the sync flag has packets taken whatever their
      // number, so batches can follow each other. The loop works on copies of the header.
      header.syncFlag = 1;
      play.PutPacket(payload.data(), &header, 0, 0, 176, 144, 0);
    }
  };
  feed(EncodeFrames(176, 144, 2));
  ASSERT_EQ(renderers.Made(), 1);
  // Open already gave this size, so the first frame is shown too.
  EXPECT_EQ(renderers.Last()->DrawCount(), 2);

  feed(EncodeFrames(352, 288, 1));  // the new size is announced, nothing shown
  EXPECT_EQ(play.OutputFormat().width, 352);
  EXPECT_EQ(play.OutputFormat().height, 288);
  ASSERT_EQ(renderers.Made(), 2);
  EXPECT_EQ(renderers.Last()->DrawCount(), 0);

  feed(EncodeFrames(352, 288, 2));
  EXPECT_GE(renderers.Last()->DrawCount(), 1);
  const auto drawn = renderers.Last()->LastDrawn();
  EXPECT_EQ(drawn.picture.size(), 352u * 288 * 3);
  EXPECT_EQ(drawn.right - drawn.left, 176);
  // The source is even grey, so any byte should be near 128; the margin of 8 allows for lossy
  // coding.
  EXPECT_NEAR(drawn.picture[drawn.picture.size() / 2], 128, 8);
}

}  // namespace
