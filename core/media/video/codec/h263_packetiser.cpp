/*
 * Cuts a coded picture into RTP payloads for two H.263 payload formats that share one splitting
 * step. H263StartCodes finds the places to cut, PacketSpans turns them into spans that fit the
 * limit, and each Packetise function writes its header and a span into scratch and calls emit.
 * Scratch is overwritten for each packet, so the bytes passed to emit hold only during that call.
 */
#include "core/media/video/codec/h263_packetiser.h"

#include <algorithm>

namespace halvero::video {

namespace {

// A piece of the picture that goes into one packet, as a range and not a copy.
struct Span {
    std::size_t offset;
    std::size_t sizeBytes;
    bool atStartCode;  // the span begins with a start code
};

// Spans of at most dataLimit bytes: whole GOBs gathered while they fit, a GOB too large
// for one packet cut into follow-on spans.
std::vector<Span> PacketSpans(const std::uint8_t* picture, std::size_t sizeBytes, std::size_t dataLimit) {
    std::vector<std::size_t> cuts = H263StartCodes(picture, sizeBytes);
    // Bytes ahead of the first start code get a cut of their own at 0, so none are lost. Such a
    // span is still marked atStartCode, which is why PacketiseRfc4629 looks at the bytes again.
    if (cuts.empty() || cuts.front() != 0) cuts.insert(cuts.begin(), 0);
    cuts.push_back(sizeBytes);
    std::vector<Span> spans;
    std::size_t k = 0;
    // With cuts 0, 500, 900, 2500 and a limit of 1396, the first two GOBs join as {0, 900}. The
    // third has 1600 bytes and is split into {900, 1396} and {2296, 204}.
    while (k + 1 < cuts.size()) {
        const std::size_t begin = cuts[k];
        std::size_t end = cuts[k + 1];
        ++k;
        if (end - begin > dataLimit) {
            // dataLimit must be at least 1 or pos would never advance; both callers return early
            // unless the limit exceeds their header.
            for (std::size_t pos = begin; pos < end; pos += dataLimit)
                spans.push_back({pos, std::min(dataLimit, end - pos), pos == begin});
            continue;
        }
        while (k + 1 < cuts.size() && cuts[k + 1] - begin <= dataLimit) end = cuts[++k];
        spans.push_back({begin, end - begin, true});
    }
    return spans;
}

}  // namespace

std::uint8_t H263SourceFormat(int width, int height) {
    struct Size { int width, height; std::uint8_t code; };
    static constexpr Size kSizes[] = {{128, 96, 1}, {176, 144, 2}, {352, 288, 3}, {704, 576, 4}, {1408, 1152, 5}};
    for (const Size& s : kSizes)
        if (s.width == width && s.height == height) return s.code;
    return 0;
}

std::vector<std::size_t> H263StartCodes(const std::uint8_t* picture, std::size_t sizeBytes) {
    std::vector<std::size_t> offsets;
    if (picture == nullptr) return offsets;
    for (std::size_t i = 0; i + 2 < sizeBytes; ++i) {
        if (picture[i] == 0 && picture[i + 1] == 0 && (picture[i + 2] & 0x80) != 0) {
            offsets.push_back(i);
            // With the loop's own step this moves past all three bytes. No code can be missed, as
            // the third byte is not zero and so cannot begin one.
            i += 2;
        }
    }
    return offsets;
}

void PacketiseRfc2190(const std::uint8_t* picture, std::size_t sizeBytes, int width, int height, bool intra,
                      std::size_t limitBytes, std::vector<std::uint8_t>& scratch, const RtpPayloadEmitter& emit) {
    // Also keeps the subtraction below from wrapping or giving a data limit of 0.
    if (picture == nullptr || sizeBytes == 0 || limitBytes <= kRfc2190HeaderBytes) return;
    // The size code fills the top three bits and 0x10 marks a picture that is not intra: CIF gives
    // 0x60 when intra and 0x70 otherwise.
    const std::uint8_t byte1 = static_cast<std::uint8_t>((H263SourceFormat(width, height) << 5) | (intra ? 0 : 0x10));
    const std::vector<Span> spans = PacketSpans(picture, sizeBytes, limitBytes - kRfc2190HeaderBytes);
    for (std::size_t s = 0; s < spans.size(); ++s) {
        // The zero first byte means mode A with no shared bits, which holds because spans begin
        // and end on whole bytes.
        scratch.assign({0x00, byte1, 0x00, 0x00});
        scratch.insert(scratch.end(), picture + spans[s].offset, picture + spans[s].offset + spans[s].sizeBytes);
        emit(scratch.data(), scratch.size(), s + 1 == spans.size());
    }
}

void PacketiseRfc4629(const std::uint8_t* picture, std::size_t sizeBytes, std::size_t limitBytes,
                      std::vector<std::uint8_t>& scratch, const RtpPayloadEmitter& emit) {
    if (picture == nullptr || sizeBytes == 0 || limitBytes <= kRfc4629HeaderBytes) return;
    // A packet at a start code carries 2 bytes fewer than it covers.
    const std::vector<Span> spans = PacketSpans(picture, sizeBytes, limitBytes - kRfc4629HeaderBytes);
    for (std::size_t s = 0; s < spans.size(); ++s) {
        const std::uint8_t* at = picture + spans[s].offset;
        // The size test comes first so that at[2] stays inside the span.
        const bool p = spans[s].atStartCode && spans[s].sizeBytes > 2 && at[0] == 0 && at[1] == 0 && (at[2] & 0x80) != 0;
        const std::size_t skip = p ? 2 : 0;
        scratch.assign({static_cast<std::uint8_t>(p ? 0x04 : 0x00), 0x00});
        scratch.insert(scratch.end(), picture + spans[s].offset + skip,
                       picture + spans[s].offset + spans[s].sizeBytes);
        emit(scratch.data(), scratch.size(), s + 1 == spans.size());
    }
}

}  // namespace halvero::video
