// The RTP packetisers and depacketisers as pure functions over byte buffers: what each
// sends for a frame, and what each rebuilds (or drops) from well-formed and malformed
// payloads.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/media/video/codec/h263_depacketiser.h"
#include "core/media/video/codec/h263_packetiser.h"
#include "core/media/video/codec/h264_depacketiser.h"
#include "core/media/video/codec/h264_packetiser.h"

using namespace halvero::video;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Checks the H.264 and H.263 payload code in both directions. Patterned units or pictures go
// through a packetiser, whose callback output is collected as payload and marker pairs and
// compared by size, header and marker. The H.264 size cases and the H.263 gathering cases are then
// fed to the matching depacketiser, which must rebuild the same bytes. Malformed packets are
// written by hand in tables and go straight to a depacketiser. The marker ends a frame, and an
// empty expected frame means that the last Put has to return false.
struct Packet {
    Bytes payload;
    bool marker;
};

std::vector<Packet> PacketiseUnits(const std::vector<Bytes>& units, std::size_t limit = kH264PacketLimitBytes) {
    std::vector<NalUnit> nal;
    // The entries only point into the caller's units, so those have to stay alive and unchanged
    // until packetising is done.
    for (const Bytes& u : units) nal.push_back({u.data(), u.size()});
    std::vector<Packet> packets;
    Bytes scratch;
    PacketiseH264(nal, limit, scratch, [&](const std::uint8_t* p, std::size_t n, bool marker) {
        // Copied at once, because the pointer may lead into the scratch buffer, whose contents
        // need not last beyond the callback.
        packets.push_back({Bytes(p, p + n), marker});
    });
    return packets;
}

// A NAL unit of the given header byte and size whose body counts up, so order is checked.
Bytes Unit(std::uint8_t header, std::size_t size) {
    // The size has to be at least 1, since the header byte is written without a check.
    Bytes u(size);
    u[0] = header;
    // The values run 8, 15, 22 and so on and repeat only after 256 bytes, so a lost, doubled or
    // swapped piece changes the comparison.
    for (std::size_t i = 1; i < size; ++i) u[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return u;
}

// Builds the frame the depacketiser is expected to return. The first unit and each parameter set
// (types 7 and 8) get a four-byte start code, other units three bytes; two sets and a slice thus
// get 4, 4 and 3. Units must not be empty, as the type is read from their first byte.
Bytes AnnexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint8_t type = units[i][0] & 0x1F;
        if (i == 0 || type == 7 || type == 8) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), units[i].begin(), units[i].end());
    }
    return out;
}

const Bytes kSps = Unit(0x67, 12);
const Bytes kPps = Unit(0x68, 4);

}  // namespace

TEST(H264Packetiser, LargeUnitGoesAsThreeFuAFragments) {
    const Bytes slice = Unit(0x65, 3000);
    const auto packets = PacketiseUnits({slice});
    ASSERT_EQ(packets.size(), 3u);
    // The unit's header byte is not sent as such, which leaves 2999 bytes. Each fragment spends 2
    // bytes on its own headers and carries up to 1398, so the last one holds 2999 - 2 * 1398 = 203
    // bytes, 205 with headers.
    const std::size_t sizes[] = {1400, 1400, 205};
    const std::uint8_t headers[] = {0x85, 0x05, 0x45};  // S, none, E; type 5
    Bytes body;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].payload.size(), sizes[i]);
        EXPECT_EQ(packets[i].payload[0], 0x60 | 28);  // the slice's NRI, FU-A
        EXPECT_EQ(packets[i].payload[1], headers[i]);
        EXPECT_EQ(packets[i].marker, i == 2);
        // Skips the two FU-A bytes. The joined bodies lack the unit's first byte, because its NRI
        // and type travel in those two.
        body.insert(body.end(), packets[i].payload.begin() + 2, packets[i].payload.end());
    }
    EXPECT_EQ(body, Bytes(slice.begin() + 1, slice.end()));
}

TEST(H264Packetiser, ParameterSetsAndSliceTravelAsOneStapA) {
    const Bytes slice = Unit(0x65, 300);
    const auto packets = PacketiseUnits({kSps, kPps, slice});
    ASSERT_EQ(packets.size(), 1u);
    Bytes expected = {0x78, 0, 12};  // STAP-A with the highest NRI (3)
    expected.insert(expected.end(), kSps.begin(), kSps.end());
    expected.insert(expected.end(), {0, 4});
    expected.insert(expected.end(), kPps.begin(), kPps.end());
    // Sizes are 16 bits with the high byte first: 0x012C is 300. The whole packet is 1 + (2 + 12)
    // + (2 + 4) + (2 + 300) = 323 bytes, well under the limit.
    expected.insert(expected.end(), {0x01, 0x2C});
    expected.insert(expected.end(), slice.begin(), slice.end());
    EXPECT_EQ(packets[0].payload, expected);
    EXPECT_TRUE(packets[0].marker);
}

TEST(H264Packetiser, SizesAtTheLimit) {
    struct Case { const char* name; std::vector<Bytes> units; std::vector<std::size_t> sizes; };
    // An aggregate costs 1 byte plus 2 per unit. The two sets take 1 + 14 + 6 = 21; units of 700
    // and 696 would need 1401, while 700 and 695 need exactly 1400; 15 units of 10 bytes take 1 +
    // 15 * 12 = 181 and the sixteenth goes alone. For fragments, 1401 bytes leave 1400 after the
    // header, cut into 1398 and 2, and 2000 leave 1999, cut into 1398 and 601, each plus 2.
    const Case cases[] = {
        {"exactly 1400 bytes is one single NAL unit packet", {Unit(0x41, 1400)}, {1400}},
        {"1401 bytes is two fragments", {Unit(0x41, 1401)}, {1400, 4}},
        {"sets then a large slice: STAP-A, then FU-A", {kSps, kPps, Unit(0x65, 2000)}, {21, 1400, 603}},
        {"a pair that does not fit one STAP-A goes alone", {Unit(0x41, 700), Unit(0x41, 696)}, {700, 696}},
        {"a pair that just fits", {Unit(0x41, 700), Unit(0x41, 695)}, {1400}},
        {"at most 15 units per STAP-A", std::vector<Bytes>(16, Unit(0x41, 10)), {181, 10}},
        {"empty units are skipped", {Bytes{}, Unit(0x41, 10)}, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NalUnit> nal;
        // An empty unit arrives as null with size 0, so the packetiser has to skip it without
        // reading its header.
        for (const Bytes& u : c.units) nal.push_back({u.empty() ? nullptr : u.data(), u.size()});
        std::vector<Packet> packets;
        Bytes scratch;
        PacketiseH264(nal, kH264PacketLimitBytes, scratch, [&](const std::uint8_t* p, std::size_t n, bool m) {
            packets.push_back({Bytes(p, p + n), m});
        });
        ASSERT_EQ(packets.size(), c.sizes.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].payload.size(), c.sizes[i]) << i;
            EXPECT_EQ(packets[i].marker, i + 1 == packets.size()) << i;
        }
        // Whatever the mix, the depacketiser gives back the frame.
        H264Depacketiser depacketiser;
        bool done = false;
        // Only the result of the last Put counts, since that is the packet with the marker.
        for (const Packet& p : packets) done = depacketiser.Put(p.payload.data(), p.payload.size(), p.marker);
        ASSERT_TRUE(done);
        // Skipped units leave no trace in the frame, and AnnexB could not read a type from them.
        std::vector<Bytes> nonEmpty;
        for (const Bytes& u : c.units)
            if (!u.empty()) nonEmpty.push_back(u);
        EXPECT_EQ(depacketiser.frame(), AnnexB(nonEmpty));
    }
}

TEST(H264Packetiser, SplitAnnexBFindsUnitsBehindBothStartCodes) {
    // The middle start code has three bytes, the others four. The extra zero of a four-byte code
    // belongs to the code: the second unit must end at 3, not at a trailing 0.
    const Bytes stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5};
    const auto units = SplitAnnexB(stream.data(), stream.size());
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(Bytes(units[0].data, units[0].data + units[0].sizeBytes), (Bytes{0x67, 1, 2}));
    EXPECT_EQ(Bytes(units[1].data, units[1].data + units[1].sizeBytes), (Bytes{0x68, 3}));
    EXPECT_EQ(Bytes(units[2].data, units[2].data + units[2].sizeBytes), (Bytes{0x65, 4, 5}));
}

// Each row: packets (payload, marker) in order, and the frame expected at the end
// (empty: no frame).
TEST(H264Depacketiser, MalformedInputIsDropped) {
    // The rebuilt header takes its NRI from 0x7C (0x60) and its type from the low bits of 0x85
    // (5), giving 0x65.
    const Bytes fuStart = {0x7C, 0x85, 1, 2, 3};
    const Bytes fuMiddle = {0x7C, 0x05, 4, 5};
    const Bytes fuEnd = {0x7C, 0x45, 6};
    const Bytes single = {0x41, 9, 9};
    struct Case { const char* name; std::vector<Packet> packets; Bytes frame; };
    // Units that were complete before the damage are kept; only the broken part goes. With a
    // stated size of 9 and one byte left, the earlier 0x67 unit survives. The continuation 0x41
    // carries type 1 while the open run is type 5, so it does not join it. The bytes 0x1E and 0x00
    // hold types 30 and 0, which produce no output.
    const Case cases[] = {
        {"three fragments: one start code and one rebuilt header",
         {{fuStart, false}, {fuMiddle, false}, {fuEnd, true}}, {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6}},
        {"STAP-A sets then a single slice",
         {{{0x78, 0, 2, 0x67, 1, 0, 2, 0x68, 2}, false}, {{0x65, 7}, true}},
         {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 7}},
        {"empty payload", {{{}, true}}, {}},
        {"empty payload with the marker still ends the frame", {{single, false}, {{}, true}}, {0, 0, 0, 1, 0x41, 9, 9}},
        {"FU-A under 3 bytes", {{{0x7C, 0x85}, true}}, {}},
        {"FU-A with start and end together", {{{0x7C, 0xC5, 1}, true}}, {}},
        {"continuation without a start", {{fuMiddle, false}, {fuEnd, true}}, {}},
        {"continuation of another unit's run", {{fuStart, false}, {{0x7C, 0x41, 4}, true}}, {}},
        {"a lost end fragment drops the partial unit", {{single, false}, {fuStart, false}, {fuMiddle, true}},
         {0, 0, 0, 1, 0x41, 9, 9}},
        {"a new start while a run is open", {{fuStart, false}, {fuStart, false}, {fuEnd, true}},
         {0, 0, 0, 1, 0x65, 1, 2, 3, 6}},
        {"a single unit inside a run ends the run", {{fuStart, false}, {single, false}, {fuEnd, true}},
         {0, 0, 0, 1, 0x41, 9, 9}},
        {"STAP-A unit of size 0", {{{0x78, 0, 0, 0, 1, 0x41}, true}}, {}},
        {"STAP-A unit past the packet keeps the units before it",
         {{{0x78, 0, 2, 0x67, 1, 0, 9, 0x68}, true}}, {0, 0, 0, 1, 0x67, 1}},
        {"STAP-A with a dangling size byte", {{{0x78, 0, 1, 0x41, 0}, true}}, {0, 0, 0, 1, 0x41}},
        {"reserved types are skipped", {{{0x1E, 1, 2}, false}, {{0x00, 1}, false}, {single, true}},
         {0, 0, 0, 1, 0x41, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H264Depacketiser depacketiser;
        bool done = false;
        for (const Packet& p : c.packets)
            done = depacketiser.Put(p.payload.empty() ? nullptr : p.payload.data(), p.payload.size(), p.marker);
        // A marker alone does not make a frame: when nothing usable was collected, Put has to
        // return false even on the last packet.
        EXPECT_EQ(done, !c.frame.empty());
        if (done) EXPECT_EQ(depacketiser.frame(), c.frame);
    }
}

TEST(H264Depacketiser, FrameOverTheCapIsDroppedUntilTheNextMarker) {
    // One unit takes 4 + 90 = 94 of the 100 bytes, so it fits alone, but a second one goes over.
    // The marker on the third packet ends the dropped frame and lets the fourth start afresh.
    H264Depacketiser depacketiser(100);
    const Bytes big = Unit(0x41, 90);
    EXPECT_FALSE(depacketiser.Put(big.data(), big.size(), false));
    EXPECT_FALSE(depacketiser.Put(big.data(), big.size(), false));
    EXPECT_FALSE(depacketiser.Put(big.data(), big.size(), true));  // over the cap: dropped
    EXPECT_TRUE(depacketiser.Put(big.data(), big.size(), true));   // the next frame is whole
    EXPECT_EQ(depacketiser.frame().size(), 94u);
}

namespace {

// A picture of the given pieces: each piece begins with a GOB start code (00 00 80+n)
// and is filled up to its size.
Bytes Picture(const std::vector<std::size_t>& pieceSizes) {
    Bytes picture;
    for (std::size_t k = 0; k < pieceSizes.size(); ++k) {
        // The piece number sits above the two lowest bits, so the third byte runs 0x80, 0x84,
        // 0x88. Each piece needs at least 3 bytes to hold its start code.
        picture.insert(picture.end(), {0, 0, static_cast<std::uint8_t>(0x80 | (k << 2))});
        // The filler stays within 1 to 200 and is never zero, so no start code can appear inside a
        // piece and the only cutting points are the intended ones.
        for (std::size_t i = 3; i < pieceSizes[k]; ++i) picture.push_back(static_cast<std::uint8_t>(1 + i % 200));
    }
    return picture;
}

// Width, height and the intra flag matter only for RFC 2190, whose header carries them; the other
// format takes just the bytes.
std::vector<Packet> PacketiseH263(const Bytes& picture, bool rfc2190, int width = 176, int height = 144,
                                  bool intra = false) {
    std::vector<Packet> packets;
    Bytes scratch;
    auto emit = [&](const std::uint8_t* p, std::size_t n, bool m) { packets.push_back({Bytes(p, p + n), m}); };
    if (rfc2190)
        PacketiseRfc2190(picture.data(), picture.size(), width, height, intra, kH263PacketLimitBytes, scratch, emit);
    else
        PacketiseRfc4629(picture.data(), picture.size(), kH263PacketLimitBytes, scratch, emit);
    return packets;
}

}  // namespace

TEST(H263Packetiser, Rfc2190HeaderPerPictureSize) {
    struct Case { int width, height; bool intra; std::uint8_t byte1; };
    // The top three bits hold the picture size code, 1 to 5 from the smallest to the largest, and
    // 0x10 is set for inter pictures. For 176x144 that is 2 << 5 = 0x40 for intra and 0x50 for
    // inter.
    const Case cases[] = {
        {128, 96, false, 0x30}, {176, 144, false, 0x50}, {176, 144, true, 0x40}, {352, 288, false, 0x70},
        {352, 288, true, 0x60}, {704, 576, false, 0x90}, {1408, 1152, true, 0xA0},
    };
    const Bytes picture = Picture({100});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.intra ? " intra" : " inter"));
        const auto packets = PacketiseH263(picture, true, c.width, c.height, c.intra);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(Bytes(packets[0].payload.begin(), packets[0].payload.begin() + 4), (Bytes{0, c.byte1, 0, 0}));
        // Unlike RFC 4629, this format sends the start code whole, so the picture follows the
        // 4-byte header unchanged.
        EXPECT_EQ(Bytes(packets[0].payload.begin() + 4, packets[0].payload.end()), picture);
    }
}

TEST(H263Packetiser, GobsAreGatheredCutAtStartCodesAndLargeOnesFollowOn) {
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;
        std::vector<std::size_t> rfc2190Sizes;
        std::size_t packetsAtStartCodes;
    };
    // With a 4-byte header a packet has room for 1396 picture bytes. Two pieces of 800 do not fit
    // together, so the second shares with the 300: 4 + 1100 = 1104. A piece of 3000 is cut into
    // 1396, 1396 and 208, and the next piece does not join that tail but starts its own packet of
    // 204.
    const Case cases[] = {
        {"small GOBs share a packet", {400, 400, 400}, {1204}, 1},
        {"a GOB that would overflow starts the next packet", {800, 800, 300}, {804, 1104}, 2},
        {"a GOB larger than a packet continues in follow-on packets", {3000, 200}, {1400, 1400, 212, 204}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes picture = Picture(c.pieces);
        for (bool rfc2190 : {true, false}) {
            SCOPED_TRACE(rfc2190 ? "RFC 2190" : "RFC 4629");
            const auto packets = PacketiseH263(picture, rfc2190);
            H263Depacketiser depacketiser(rfc2190 ? H263PayloadFormat::kRfc2190 : H263PayloadFormat::kRfc4629);
            bool done = false;
            std::size_t packetsWithP = 0;
            for (std::size_t i = 0; i < packets.size(); ++i) {
                EXPECT_LE(packets[i].payload.size(), kH263PacketLimitBytes);
                EXPECT_EQ(packets[i].marker, i + 1 == packets.size()) << i;
                if (rfc2190) {
                    // Checked before the index below, so extra packets end the test instead of
                    // reading past the expected sizes.
                    ASSERT_EQ(packets.size(), c.rfc2190Sizes.size());
                    EXPECT_EQ(packets[i].payload.size(), c.rfc2190Sizes[i]) << i;
                } else {
                    // P is set exactly where a packet begins at a start code, whose zero
                    // bytes are then left out.
                    if ((packets[i].payload[0] & 0x04) != 0) {
                        ++packetsWithP;
                        // The first byte behind the 2-byte header is the start code's third, which
                        // has its top bit set; a zero here would mean that the leading zeros were
                        // sent after all.
                        EXPECT_GE(packets[i].payload[2], 0x80) << i;
                    }
                }
                done = depacketiser.Put(packets[i].payload.data(), packets[i].payload.size(), packets[i].marker);
            }
            ASSERT_TRUE(done);
            EXPECT_EQ(depacketiser.frame(), picture);
            // Follow-on packets must not set P, or the receiver would insert two zero bytes in the
            // middle of a piece. The piece of 3000 and the one after it therefore give 2, however
            // many packets they take.
            if (!rfc2190) EXPECT_EQ(packetsWithP, c.packetsAtStartCodes);
        }
    }
}

TEST(H263Depacketiser, HeadersOfEveryModeAndPartialBytes) {
    struct Case { const char* name; H263PayloadFormat format; std::vector<Packet> packets; Bytes frame; };
    const auto A = H263PayloadFormat::kRfc2190;
    const auto P = H263PayloadFormat::kRfc4629;
    // In the shared-byte case 0x03 says to ignore the last 3 bits of 0xF7, leaving 0xF0, and 0x28
    // says to ignore the first 5 bits of 0xE5, leaving 0x05; joined they are 0xF5. In the V and
    // PLEN case one byte (0x55) goes for V and two (1, 2) for a PLEN of 2. The bytes 0x05 0xF8
    // state a PLEN of 63 with only 2 bytes left, so the packet is dropped.
    const Case cases[] = {
        {"mode A", A, {{{0, 0x50, 0, 0, 0, 0, 0x80, 1}, true}}, {0, 0, 0x80, 1}},
        {"mode B (8-byte header)", A, {{{0x80, 0x50, 0, 0, 9, 9, 9, 9, 0xAB}, true}}, {0xAB}},
        {"mode C (12-byte header)", A, {{{0xC0, 0x50, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 0xCD}, true}}, {0xCD}},
        {"EBIT then SBIT share a byte", A,
         {{{0x03, 0x50, 0, 0, 0x11, 0xF7}, false}, {{0x28, 0x50, 0, 0, 0xE5, 0x22}, true}},
         {0x11, 0xF5, 0x22}},
        {"piece shorter than its header", A, {{{0, 0x50, 0}, true}}, {}},
        {"header alone", A, {{{0x80, 0x50, 0, 0, 0, 0, 0, 0}, true}}, {}},
        {"empty payload", A, {{{}, true}}, {}},
        {"P restores the start code's zero bytes", P, {{{0x04, 0x00, 0x80, 2}, true}}, {0, 0, 0x80, 2}},
        {"our older streams kept them too", P, {{{0x04, 0x00, 0, 0, 0x80, 2}, true}}, {0, 0, 0, 0, 0x80, 2}},
        {"V and PLEN are skipped", P, {{{0x06, 0x10, 0x55, 1, 2, 0x80, 3}, true}}, {0, 0, 0x80, 3}},
        {"follow-on without P", P, {{{0x04, 0x00, 0x80, 2}, false}, {{0x00, 0x00, 7}, true}}, {0, 0, 0x80, 2, 7}},
        {"RFC 4629 header alone", P, {{{0x04, 0x00}, true}}, {}},
        {"one byte", P, {{{0x04}, true}}, {}},
        {"PLEN past the packet", P, {{{0x05, 0xF8, 1, 2}, true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H263Depacketiser depacketiser(c.format);
        bool done = false;
        for (const Packet& p : c.packets)
            done = depacketiser.Put(p.payload.empty() ? nullptr : p.payload.data(), p.payload.size(), p.marker);
        // A header with no picture bytes behind it counts as nothing received, so the marker alone
        // must not report a picture.
        EXPECT_EQ(done, !c.frame.empty());
        if (done) EXPECT_EQ(depacketiser.frame(), c.frame);
    }
}

TEST(H263Depacketiser, PictureOverTheCapIsDroppedUntilTheNextMarker) {
    H263Depacketiser depacketiser(H263PayloadFormat::kRfc2190, 100);
    Bytes packet = {0, 0x50, 0, 0};
    // 4 header bytes and 80 picture bytes: one packet stays under the cap of 100, two do not.
    packet.resize(84, 7);
    EXPECT_FALSE(depacketiser.Put(packet.data(), packet.size(), false));
    EXPECT_FALSE(depacketiser.Put(packet.data(), packet.size(), false));  // 160 bytes: over
    // Still part of the dropped picture, so it returns false, but its marker clears the state for
    // the next one.
    EXPECT_FALSE(depacketiser.Put(packet.data(), packet.size(), true));
    EXPECT_TRUE(depacketiser.Put(packet.data(), packet.size(), true));
    EXPECT_EQ(depacketiser.frame().size(), 80u);
}
