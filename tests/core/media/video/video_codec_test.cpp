// Our encoders into our decoders through the managers: the RTP packets each type sends,
// the picture that comes back (size, colours, the right way up), recovery from loss at
// the next key frame, size changes, quality and the room checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/media/video/codec/h264_profile_level.h"
#include "core/media/video/codec/video_decoder_mgr.h"
#include "core/media/video/codec/video_encoder_h263.h"
#include "core/media/video/codec/video_encoder_mgr.h"
#include "core/media/video/codec/video_encoder_x264.h"
#include "tests/core/media/video/video_test_picture.h"

using namespace halvero::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Keeps the whole header, not just the marker, because the round-trip test also checks sequence,
// kind and marker of every packet.
struct SentPacket {
    Bytes payload;
    VideoPacketHeader header;
};

std::vector<SentPacket> gSent;

// Payload and header are both copied, so they stay valid after the encoder has moved on to its
// next packet.
void CollectPacket(void*, const std::uint8_t* data, const VideoPacketHeader* header) {
    gSent.push_back({Bytes(data, data + header->length), *header});
}

struct CodecCase {
    const char* name;
    int type;
    int width;
    int height;
};

// EncodeFrames fills frames and keys in step, so index f means the same picture in both and is
// also the index given to TestPicture. Tests encode everything first and then decode from the
// recording, which lets them look ahead for key frames and drop packets at will.
class VideoCodecRoundTrip : public ::testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override {
        // googletest builds a new fixture for each test, but gSent is global and would carry
        // packets over.
        gSent.clear();
        route.SetSink(nullptr, &CollectPacket);
    }

    // Encodes frames [0, count) and keeps each frame's packets and key-frame flag.
    void EncodeFrames(CVideoEncoderMgr& encoder, int count) {
        const CodecCase& c = GetParam();
        Bytes output(819200 - 64);
        for (int i = 0; i < count; ++i) {
            // Cleared for each picture so that gSent holds only that picture's packets when it is
            // copied into frames.
            gSent.clear();
            const Bytes picture = TestPicture(c.width, c.height, i);
            std::uint8_t key = 0;
            ASSERT_GT(encoder.Encode(picture.data(), output.data(), output.size(), &key), 0) << i;
            ASSERT_FALSE(gSent.empty()) << i;
            frames.push_back(gSent);
            keys.push_back(key != 0);
        }
    }

    // Encoders get this route's address. As a fixture member it outlives the encoders that are
    // local to the test bodies.
    CVideoPacketRoute route;
    std::vector<std::vector<SentPacket>> frames;
    std::vector<bool> keys;
};

}  // namespace

TEST_P(VideoCodecRoundTrip, PicturesComeBackTheRightWayUp) {
    const CodecCase& c = GetParam();
    const BitmapInfoHeader format = MakeRgb24Header(c.width, c.height);
    CVideoEncoderMgr encoder(&route);
    ASSERT_EQ(encoder.Open(&format, c.type), 1);
    EXPECT_EQ(encoder.SetQuality(0, 0, 10, 10.0f, 0, 0), 1);
    EncodeFrames(encoder, 12);
    // A decoder starting from nothing needs a key frame first.
    EXPECT_TRUE(keys[0]);

    RecordingSizeListener listener;
    CVideoDecoderMgr decoder(&listener);
    ASSERT_EQ(decoder.Open(&format, &format, c.type), 1);
    Bytes frame(static_cast<std::size_t>(c.width) * c.height * 3);
    int shown = 0;
    // -1 means that no packet has been seen, so the stream may start at any sequence number. It
    // lives outside both loops because the numbers must run on from one frame to the next.
    std::int32_t lastSequence = -1;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t p = 0; p < frames[f].size(); ++p) {
            const SentPacket& packet = frames[f][p];
            EXPECT_LE(packet.payload.size(), 1400u);
            // Packetization mode 0: single NAL unit packets only, never STAP-A or FU-A.
            if (c.type == kVideoCodecH264RtpSingleNal) EXPECT_LE(packet.payload[0] & 0x1F, 23);
            // The marker belongs on the last packet of a frame and on no other. A frame of three
            // packets has markers 0, 0, 1; a frame of one packet has just 1.
            EXPECT_EQ(packet.header.marker, p + 1 == frames[f].size() ? 1 : 0);
            EXPECT_EQ(packet.header.kind, 2);
            if (lastSequence >= 0) EXPECT_EQ(packet.header.sequence, lastSequence + 1);
            lastSequence = packet.header.sequence;
            int length = static_cast<int>(frame.size());
            const int bytes = decoder.Decode(packet.payload.data(), static_cast<int>(packet.payload.size()),
                                             frame.data(), &length, packet.header.marker);
            // Until the marker arrives the frame is incomplete, and the decoder must answer 0
            // rather than show part of it.
            if (p + 1 < frames[f].size()) {
                EXPECT_EQ(bytes, 0);
                continue;
            }
            ASSERT_EQ(bytes, c.width * c.height * 3) << "frame " << f;
            EXPECT_EQ(length, bytes);
            // Compared with the picture of the same index, so a decoder that held frames back and
            // answered with an earlier one would be caught.
            EXPECT_TRUE(LooksLike(frame.data(), c.width, c.height, static_cast<int>(f))) << "frame " << f;
            ++shown;
        }
    }
    EXPECT_EQ(shown, 12);
    // The decoder was opened at the stream's own size, so there is no change to report.
    EXPECT_TRUE(listener.sizes.empty());
}

// Every seventh packet lost during the first frames: once the losses stop, the next key
// frame brings the picture back, and every frame from there is right.
TEST_P(VideoCodecRoundTrip, LossRecoversAtTheNextKeyFrame) {
    const CodecCase& c = GetParam();
    const BitmapInfoHeader format = MakeRgb24Header(c.width, c.height);
    CVideoEncoderMgr encoder(&route);
    ASSERT_EQ(encoder.Open(&format, c.type), 1);
    // 36 frames leave 24 after the losses in which a key frame has to appear.
    EncodeFrames(encoder, 36);
    CVideoDecoderMgr decoder;
    ASSERT_EQ(decoder.Open(&format, &format, c.type), 1);
    const std::size_t lossFrames = 12;
    std::size_t recovery = 0;
    // The search starts at frame 12, so 0 can stand for "none found". With key frames at 0, 10, 20
    // and 30, for example, the one at 10 falls among the losses and recovery is 20.
    for (std::size_t f = lossFrames; f < keys.size() && recovery == 0; ++f)
        if (keys[f]) recovery = f;
    ASSERT_GT(recovery, 0u) << "no key frame after the losses";
    Bytes frame(static_cast<std::size_t>(c.width) * c.height * 3);
    int packetNumber = 0;
    int lost = 0;
    int rightFromRecovery = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (const SentPacket& packet : frames[f]) {
            // The frame test comes first, so packets are counted only during the first 12 frames
            // and nothing is dropped afterwards. The count runs across frames, so the loss falls
            // on different positions within them.
            if (f < lossFrames && ++packetNumber % 7 == 0) {
                ++lost;
                continue;
            }
            int length = static_cast<int>(frame.size());
            const int bytes = decoder.Decode(packet.payload.data(), static_cast<int>(packet.payload.size()),
                                             frame.data(), &length, packet.header.marker);
            // Frames between the last loss and the recovery point are still decoded, but their
            // result is not judged, since they may build on damaged pictures.
            if (f >= recovery && packet.header.marker) {
                EXPECT_GT(bytes, 0) << "frame " << f;
                if (bytes > 0 && LooksLike(frame.data(), c.width, c.height, static_cast<int>(f))) ++rightFromRecovery;
            }
        }
    }
    EXPECT_GT(lost, 0);
    // Every frame from the key frame on must be right: with recovery at 20 that is 36 - 20 = 16
    // frames.
    EXPECT_EQ(rightFromRecovery, static_cast<int>(frames.size() - recovery));
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecRoundTrip,
                         ::testing::Values(CodecCase{"H263Qcif", 2, 176, 144}, CodecCase{"H263Cif", 2, 352, 288},
                                           CodecCase{"H263PlusCif", 4, 352, 288},
                                           CodecCase{"H264Qcif", 3, 176, 144}, CodecCase{"H264Vga", 3, 640, 480},
                                           CodecCase{"H264SingleNalUnitsVga", 5, 640, 480}),
                         [](const auto& info) { return info.param.name; });

// The stream is CIF and the decoder is opened at QCIF. Encoder, listener and decoder are built
// anew for each type, so every type meets the size change for the first time.
TEST(VideoDecoder, FirstFrameAtANewSizeIsReportedNotShown) {
    gSent.clear();
    CVideoPacketRoute route;
    route.SetSink(nullptr, &CollectPacket);
    const BitmapInfoHeader qcif = MakeRgb24Header(176, 144);
    const BitmapInfoHeader cif = MakeRgb24Header(352, 288);
    for (int type : {2, 3, 4}) {
        SCOPED_TRACE(type);
        CVideoEncoderMgr encoder(&route);
        ASSERT_EQ(encoder.Open(&cif, type), 1);
        RecordingSizeListener listener;
        CVideoDecoderMgr decoder(&listener);
        ASSERT_EQ(decoder.Open(&qcif, &qcif, type), 1);
        Bytes output(819200);
        // Large enough for the CIF picture, so the 0 expected for the first frame can only come
        // from the size change and not from lack of room.
        Bytes frame(352 * 288 * 3);
        std::vector<int> answers;
        for (int i = 0; i < 2; ++i) {
            gSent.clear();
            const Bytes picture = TestPicture(352, 288, i);
            std::uint8_t key = 0;
            ASSERT_GT(encoder.Encode(picture.data(), output.data(), output.size(), &key), 0);
            for (const SentPacket& p : gSent) {
                int length = static_cast<int>(frame.size());
                const int bytes = decoder.Decode(p.payload.data(), static_cast<int>(p.payload.size()), frame.data(),
                                                 &length, p.header.marker);
                // Only the packet that ends a picture gives an answer worth keeping, which leaves
                // one entry for each of the two pictures.
                if (p.header.marker) answers.push_back(bytes);
            }
        }
        // The first picture answers 0 because its size was new; the second is shown in full, 352 *
        // 288 * 3 = 304128 bytes.
        EXPECT_EQ(answers, (std::vector<int>{0, 352 * 288 * 3}));
        EXPECT_EQ(listener.sizes, (std::vector<std::pair<int, int>>{{352, 288}}));
    }
}

TEST(VideoDecoder, OutputTooSmallForTheFrameAnswersZero) {
    gSent.clear();
    CVideoPacketRoute route;
    route.SetSink(nullptr, &CollectPacket);
    const BitmapInfoHeader qcif = MakeRgb24Header(176, 144);
    CVideoEncoderMgr encoder(&route);
    ASSERT_EQ(encoder.Open(&qcif, 3), 1);
    Bytes output(819200);
    const Bytes picture = TestPicture(176, 144, 0);
    std::uint8_t key = 0;
    ASSERT_GT(encoder.Encode(picture.data(), output.data(), output.size(), &key), 0);
    CVideoDecoderMgr decoder;
    ASSERT_EQ(decoder.Open(&qcif, &qcif, 3), 1);
    // Filled with a pattern so that a write can be noticed. The buffer is really large enough;
    // only the length passed to Decode claims otherwise.
    Bytes frame(176 * 144 * 3 + 16, 0xEE);
    int answer = -1;
    for (const SentPacket& p : gSent) {
        // One byte less than the 76032 a QCIF frame needs, and set again for each packet because
        // it is passed by address.
        int length = 176 * 144 * 3 - 1;
        // Each packet overwrites the answer, so the value checked is that of the last packet,
        // which completes the frame. The starting -1 would show up if no packet had been decoded.
        answer = decoder.Decode(p.payload.data(), static_cast<int>(p.payload.size()), frame.data(), &length,
                                p.header.marker);
    }
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(frame[0], 0xEE);
}

TEST(VideoEncoder, OutputRoomIsCheckedAndNothingIsSentForADroppedFrame) {
    gSent.clear();
    CVideoPacketRoute route;
    route.SetSink(nullptr, &CollectPacket);
    const BitmapInfoHeader cif = MakeRgb24Header(352, 288);
    for (int type : {2, 3, 4}) {
        SCOPED_TRACE(type);
        CVideoEncoderMgr encoder(&route);
        ASSERT_EQ(encoder.Open(&cif, type), 1);
        encoder.SetQuality(0, 0, 1, 1.0f, 0, 0);  // the finest picture: a large key frame
        // The buffer holds 64 bytes but Encode is told of only 32, so byte 32 is the first one
        // beyond the permitted room and must keep its pattern.
        Bytes output(64, 0xEE);
        const Bytes picture = TestPicture(352, 288, 0);
        std::uint8_t key = 0;
        gSent.clear();
        EXPECT_EQ(encoder.Encode(picture.data(), output.data(), 32, &key), 0);
        // The frame did not fit, so none of its packets may have gone out: a receiver would
        // otherwise get part of a picture that the caller was told does not exist.
        EXPECT_TRUE(gSent.empty());
        EXPECT_EQ(output[32], 0xEE);
    }
}

TEST(VideoEncoder, QualityAndTypes) {
    CVideoEncoderH263P h263;
    // The three rates in this test fit 3000000 divided by the quality value, rounded down: 5 gives
    // 600000 and 39 gives 76923. The starting 90909 is what 33 would give. A larger value
    // therefore means a coarser picture.
    EXPECT_EQ(h263.bitRate(), 90909);
    EXPECT_EQ(h263.SetQuality(0, 0, 0, 5.0f, 0, 0), 1);  // closed: kept for the next open
    EXPECT_EQ(h263.bitRate(), 600000);
    const BitmapInfoHeader qcif = MakeRgb24Header(176, 144);
    ASSERT_EQ(h263.Open(&qcif), 1);
    EXPECT_EQ(h263.SetQuality(0, 0, 0, 39.0f, 0, 0), 1);
    EXPECT_EQ(h263.bitRate(), 76923);

    CVideoEncoderX264Rtp x264;
    // Unlike the H.263 encoder above, which accepts a quality while closed, this one refuses it
    // until it has been opened.
    EXPECT_EQ(x264.SetQuality(0, 0, 0, 20.0f, 0, 0), 0);  // never opened

    CVideoPacketRoute route;
    CVideoEncoderMgr manager(&route);
    EXPECT_EQ(manager.SetQuality(0, 0, 0, 5.0f, 0, 0), 0);
    // Types outside the known range are refused on both sides, and the manager must still report
    // that it has no encoder.
    EXPECT_EQ(manager.Open(&qcif, 6), 0);
    EXPECT_EQ(manager.Open(&qcif, -1), 0);
    EXPECT_EQ(manager.type(), CVideoEncoderMgr::kNoEncoderType);
    const BitmapInfoHeader vga = MakeRgb24Header(640, 480);
    EXPECT_EQ(manager.Open(&vga, 2), 0) << "H.263 has no 640 x 480 picture";
    ASSERT_EQ(manager.Open(&qcif, 1), 1);
    EXPECT_EQ(manager.type(), 1);
    // Whole frames: an Annex B stream, nothing sent as packets.
    gSent.clear();
    // The sink is connected although nothing should arrive; without it an empty gSent would prove
    // nothing.
    route.SetSink(nullptr, &CollectPacket);
    Bytes output(819200);
    const Bytes picture = TestPicture(176, 144, 0);
    std::uint8_t key = 0;
    const int bytes = manager.Encode(picture.data(), output.data(), output.size(), &key);
    // Asserted first because the next check reads four bytes, the start code that opens an Annex B
    // stream.
    ASSERT_GT(bytes, 4);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(key, 1);
    EXPECT_TRUE(gSent.empty());
    manager.Close();
    // Closing the manager leaves it usable: Encode answers 0 instead of reaching for the encoder
    // that is gone.
    EXPECT_EQ(manager.Encode(picture.data(), output.data(), output.size(), &key), 0);

    CVideoDecoderMgr decoders;
    EXPECT_EQ(decoders.Open(&qcif, &qcif, 7), 0);
    int length = 10;
    // The refused Open left no decoder behind, so Decode has nothing to work with and answers 0.
    EXPECT_EQ(decoders.Decode(picture.data(), 10, output.data(), &length, 1), 0);
}

// The SDP writers announce by resolution code what the encoder sends at that code's size.
TEST(H264ProfileLevel, AnnouncedLevelCoversEverySizeSent) {
    struct Case { int code; const char* expected; };
    // The six hex digits are three bytes: profile 0x42 for Baseline, constraint flags 0xe0, and
    // the level times ten. So 0x15 = 21 is level 2.1, 0x1e = 30 is level 3.0 and 0x1f = 31 is
    // level 3.1.
    const Case cases[] = {{0, "42e015"}, {1, "42e015"}, {2, "42e015"}, {3, "42e01e"}, {4, "42e01f"}, {5, "42e01f"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const VideoPictureSize size = VideoResolutionSize(c.code);
        // Both ways to the identifier, by resolution code and by the size behind that code, must
        // agree, or the SDP would announce something other than what is encoded.
        EXPECT_EQ(halvero::video::H264ProfileLevelIdForResolution(c.code), c.expected);
        EXPECT_EQ(halvero::video::H264ProfileLevelId(size.widthPixels, size.heightPixels), c.expected);
    }
}
