// The managers under the threads that use them: the capture thread encodes while the
// adapter changes quality and reopens; the receiver thread decodes while the adapter
// reopens and closes the decoder. Run under the thread sanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/media/video/codec/video_decoder_mgr.h"
#include "core/media/video/codec/video_encoder_mgr.h"
#include "tests/core/media/video/video_test_picture.h"

using namespace halvero::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Atomic because the sink counts while the capture thread encodes, and the test thread reads the
// total.
std::atomic<int> gPackets{0};
void CountPacket(void*, const std::uint8_t*, const VideoPacketHeader*) { gPackets.fetch_add(1); }

}  // namespace

TEST(VideoCodecThreads, EncodingWhileQualityChangesAndReopens) {
    const BitmapInfoHeader qcif = MakeRgb24Header(176, 144);
    CVideoPacketRoute route;
    route.SetSink(nullptr, &CountPacket);
    CVideoEncoderMgr encoder(&route);
    ASSERT_EQ(encoder.Open(&qcif, kVideoCodecH264Rtp), 1);
    std::atomic<bool> stop{false};
    // The results of Encode are ignored on purpose: the encoder may be replaced between any two
    // calls. What is tested is that the calls can overlap, and that packets come out at all.
    std::thread capture([&] {
        Bytes output(819200);
        for (int i = 0; !stop.load(); ++i) {
            const Bytes picture = TestPicture(176, 144, i);
            std::uint8_t key = 0;
            encoder.Encode(picture.data(), output.data(), output.size(), &key);
        }
    });
    const int types[] = {kVideoCodecH263Rtp, kVideoCodecH264Rtp, kVideoCodecH263PlusRtp};
    for (int round = 0; round < 30; ++round) {
        encoder.SetQuality(0, 0, 0, static_cast<float>(10 + round), 0, 0);
        // Reopens in rounds 4, 9, 14, 19, 24 and 29, where round % 3 is 1, 0, 2, 1, 0, 2, so each
        // type is opened twice.
        if (round % 5 == 4) encoder.Open(&qcif, types[round % 3]);
    }
    stop.store(true);
    // Joined before Close and before the locals go away, since the thread uses them by reference.
    capture.join();
    encoder.Close();
    EXPECT_GT(gPackets.load(), 0);
}

TEST(VideoCodecThreads, DecodingWhileTheDecoderIsReplaced) {
    // Packets of a few H.264 frames, made up front.
    struct Packet { Bytes payload; bool marker; };
    // Static so that the lambda below can reach it without a capture; only a lambda without
    // captures converts to the plain function pointer of the sink. Being static, it also has to be
    // cleared in case the test is repeated.
    static std::vector<Packet> packets;
    packets.clear();
    CVideoPacketRoute route;
    route.SetSink(nullptr, [](void*, const std::uint8_t* data, const VideoPacketHeader* header) {
        packets.push_back({Bytes(data, data + header->length), header->marker != 0});
    });
    const BitmapInfoHeader qcif = MakeRgb24Header(176, 144);
    {
        CVideoEncoderMgr encoder(&route);
        ASSERT_EQ(encoder.Open(&qcif, kVideoCodecH264Rtp), 1);
        Bytes output(819200);
        for (int i = 0; i < 10; ++i) {
            const Bytes picture = TestPicture(176, 144, i);
            std::uint8_t key = 0;
            encoder.Encode(picture.data(), output.data(), output.size(), &key);
        }
    }
    // The receiver takes its index modulo this size, so an empty list would divide by zero.
    ASSERT_FALSE(packets.empty());

    RecordingSizeListener listener;
    CVideoDecoderMgr decoder(&listener);
    ASSERT_EQ(decoder.Open(&qcif, &qcif, kVideoCodecH264Rtp), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    // Replays the recording in a circle. The list is no longer changed at this point, so it needs
    // no lock, and each pass brings the opening key frame round again for a newly opened decoder.
    std::thread receiver([&] {
        Bytes frame(176 * 144 * 3);
        for (std::size_t i = 0; !stop.load(); ++i) {
            const Packet& p = packets[i % packets.size()];
            int length = static_cast<int>(frame.size());
            if (decoder.Decode(p.payload.data(), static_cast<int>(p.payload.size()), frame.data(), &length,
                               p.marker) > 0)
                frames.fetch_add(1);
        }
    });
    for (int round = 0; round < 20; ++round) {
        if (round % 4 == 3) decoder.Close();
        // Every second round opens an H.263 decoder while the receiver goes on feeding it H.264
        // packets, so failed decodes are expected and only positive answers are counted. The Close
        // in rounds 3, 7, 11, 15 and 19 adds a moment with no decoder at all.
        decoder.Open(&qcif, &qcif, round % 2 == 0 ? kVideoCodecH264Rtp : kVideoCodecH263Rtp);
    }
    decoder.Open(&qcif, &qcif, kVideoCodecH264Rtp);
    // Bounded wait for the receiver to show frames again on the last decoder.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Read after the final Open, so the five further frames show that decoding resumed and do not
    // include those counted earlier.
    const int before = frames.load();
    while (frames.load() < before + 5 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    stop.store(true);
    receiver.join();
    EXPECT_GE(frames.load(), before + 5);
}
