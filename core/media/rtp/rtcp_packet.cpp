/*
 * Converts between RTCP compound packets on the wire and plain structures. Parse steps through the
 * buffer by each header's length field and hands the body to the parser for its type, which checks
 * lengths before reading and appends to one shared result. One malformed packet rejects the whole
 * compound, so a caller gets no partial result. In the other direction, each Add call opens a
 * packet with a zero length, appends its fields and has endPacket fill the length in, so packets
 * stand in call order.
 */
#include "core/media/rtp/rtcp_packet.h"

#include <algorithm>

#include "core/media/rtp/byte_order.h"

namespace halvero::rtp {
namespace {

constexpr std::size_t kRtcpHeaderBytes = 4;
constexpr std::size_t kSenderInfoBytes = 20;
constexpr std::size_t kReportBlockBytes = 24;
constexpr std::uint8_t kSdesEnd = 0;
constexpr std::uint8_t kSdesCname = 1;

RTCPReportBlock readReportBlock(const std::uint8_t* p) {
    RTCPReportBlock block;
    block.ssrc = readBig32(p);
    block.fractionLost = p[4];
    std::uint32_t lost = (std::uint32_t{p[5]} << 16) | (std::uint32_t{p[6]} << 8) | p[7];
    // 0xFFFFFE has its top bit set and becomes 0xFFFFFFFE, a loss of -2; duplicated packets can
    // make the count negative.
    if (lost & 0x800000) lost |= 0xff000000;  // sign-extend the 24-bit count
    block.cumulativeLost = static_cast<std::int32_t>(lost);
    block.extendedHighestSequence = readBig32(p + 8);
    block.jitterTicks = readBig32(p + 12);
    block.lastSenderReport = readBig32(p + 16);
    block.delaySinceLastSenderReport = readBig32(p + 20);
    return block;
}

// body/bodyBytes: the packet after its 4-byte header, padding removed.
bool parseReport(bool sender, int count, const std::uint8_t* body, std::size_t bodyBytes,
                 RTCPCompoundPacket& out) {
    // A sender report with two blocks needs 4 + 20 + 48 = 72 bytes. Bytes beyond the needed size
    // are accepted and ignored.
    const std::size_t needed = 4 + (sender ? kSenderInfoBytes : 0) + kReportBlockBytes * static_cast<std::size_t>(count);
    if (bodyBytes < needed) return false;
    RTCPReport report;
    report.ssrc = readBig32(body);
    const std::uint8_t* p = body + 4;
    if (sender) {
        RTCPSenderInfo info;
        // Whole seconds are in the upper 32 bits, the fraction of a second in the lower.
        info.ntpTimestamp = (std::uint64_t{readBig32(p)} << 32) | readBig32(p + 4);
        info.rtpTimestamp = readBig32(p + 8);
        info.packetCount = readBig32(p + 12);
        info.octetCount = readBig32(p + 16);
        report.senderInfo = info;
        p += kSenderInfoBytes;
    }
    for (int i = 0; i < count; ++i, p += kReportBlockBytes) report.blocks.push_back(readReportBlock(p));
    out.reports.push_back(std::move(report));
    return true;
}

bool parseSdes(int count, const std::uint8_t* body, std::size_t bodyBytes, RTCPCompoundPacket& out) {
    std::size_t offset = 0;
    for (int chunk = 0; chunk < count; ++chunk) {
        // offset stays at or below bodyBytes throughout, so this unsigned subtraction cannot wrap.
        if (bodyBytes - offset < 4) return false;
        RTCPSdesCname entry;
        entry.ssrc = readBig32(body + offset);
        offset += 4;
        bool ended = false;
        while (!ended) {
            if (offset >= bodyBytes) return false;
            const std::uint8_t type = body[offset];
            // An end item at offset 8 or at offset 9 moves on to 12 in both cases: at least the
            // end octet itself is consumed, and a chunk that ends on a boundary takes four nulls.
            if (type == kSdesEnd) {
                // The end item is followed by null octets up to the next 32-bit boundary.
                offset = (offset + 4) & ~std::size_t{3};
                if (offset > bodyBytes) return false;
                ended = true;
                continue;
            }
            // An item needs its type and length octets before the length can be read.
            if (bodyBytes - offset < 2) return false;
            const std::size_t itemBytes = body[offset + 1];
            if (bodyBytes - offset - 2 < itemBytes) return false;
            // Other item types are stepped over by their length; a repeated CNAME in one chunk
            // replaces the earlier one.
            if (type == kSdesCname) {
                entry.cname.assign(reinterpret_cast<const char*>(body + offset + 2), itemBytes);
            }
            offset += 2 + itemBytes;
        }
        // A chunk with no CNAME, or an empty one, is valid but adds no entry.
        if (!entry.cname.empty()) out.cnames.push_back(std::move(entry));
    }
    return true;
}

bool parseBye(int count, const std::uint8_t* body, std::size_t bodyBytes, RTCPCompoundPacket& out) {
    // A count of 0 is accepted and gives a BYE with no sources.
    const std::size_t ssrcBytes = 4 * static_cast<std::size_t>(count);
    if (bodyBytes < ssrcBytes) return false;
    RTCPBye bye;
    for (int i = 0; i < count; ++i) bye.ssrcs.push_back(readBig32(body + 4 * static_cast<std::size_t>(i)));
    // The reason is optional and shows only as bytes left after the sources: one length octet,
    // then the text. Having at least one byte left keeps the subtraction below from wrapping.
    if (bodyBytes > ssrcBytes) {
        const std::size_t reasonBytes = body[ssrcBytes];
        if (bodyBytes - ssrcBytes - 1 < reasonBytes) return false;
        bye.reason.assign(reinterpret_cast<const char*>(body + ssrcBytes + 1), reasonBytes);
    }
    out.byes.push_back(std::move(bye));
    return true;
}

}  // namespace

std::optional<RTCPCompoundPacket> RTCPCompoundPacket::Parse(const std::uint8_t* data, std::size_t lengthBytes) {
    if (data == nullptr || lengthBytes < kRtcpHeaderBytes) return std::nullopt;
    RTCPCompoundPacket out;
    std::size_t offset = 0;
    while (offset < lengthBytes) {
        const std::size_t remaining = lengthBytes - offset;
        if (remaining < kRtcpHeaderBytes) return std::nullopt;
        const std::uint8_t* packet = data + offset;
        if ((packet[0] >> 6) != 2) return std::nullopt;
        const bool padded = (packet[0] & 0x20) != 0;
        const int count = packet[0] & 0x1f;
        const std::uint8_t type = packet[1];
        // The field holds the length in 32-bit words minus one: 6 means 28 bytes. The result is at
        // least 4, so the loop always advances.
        const std::size_t packetBytes = (std::size_t{readBig16(packet + 2)} + 1) * 4;
        if (packetBytes > remaining) return std::nullopt;
        std::size_t bodyBytes = packetBytes - kRtcpHeaderBytes;
        if (padded) {
            if (packetBytes != remaining) return std::nullopt;  // only the last packet pads
            // The last octet counts the padding, itself included, so 0 is invalid, and the count
            // may not reach into the header. In a packet that is only a header this octet is the
            // low length byte, which is 0, so it is refused.
            const std::size_t paddingBytes = packet[packetBytes - 1];
            if (paddingBytes == 0 || paddingBytes > bodyBytes) return std::nullopt;
            bodyBytes -= paddingBytes;
        }
        const std::uint8_t* body = packet + kRtcpHeaderBytes;
        bool ok = true;
        switch (type) {
            case kRtcpSenderReport: ok = parseReport(true, count, body, bodyBytes, out); break;
            case kRtcpReceiverReport: ok = parseReport(false, count, body, bodyBytes, out); break;
            case kRtcpSourceDescription: ok = parseSdes(count, body, bodyBytes, out); break;
            case kRtcpBye: ok = parseBye(count, body, bodyBytes, out); break;
            default: break;  // APP and unknown types are skipped whole
        }
        if (!ok) return std::nullopt;
        offset += packetBytes;
    }
    return out;
}

// Returns an offset, not a pointer, because later appends may move the buffer. The count shares
// its byte with the version bits and must fit in 5 bits.
std::size_t RTCPCompoundBuilder::beginPacket(std::uint8_t count, std::uint8_t type) {
    const std::size_t start = data_.size();
    data_.push_back(static_cast<std::uint8_t>(0x80 | count));
    data_.push_back(type);
    data_.push_back(0);
    data_.push_back(0);
    return start;
}

void RTCPCompoundBuilder::endPacket(std::size_t start) {
    // A 28-byte packet gives 28 / 4 - 1 = 6. The division is exact only for whole words, so
    // packets with text are padded before this call.
    const std::size_t words = (data_.size() - start) / 4 - 1;
    writeBig16(data_.data() + start + 2, static_cast<std::uint16_t>(words));
}

// Alignment is measured from the start of the buffer, which also aligns the current packet because
// each earlier one ended on a word boundary.
void RTCPCompoundBuilder::padToWord() {
    while (data_.size() % 4 != 0) data_.push_back(0);
}

void RTCPCompoundBuilder::AddReport(std::uint32_t ssrc, const std::optional<RTCPSenderInfo>& senderInfo,
                                    const std::vector<RTCPReportBlock>& blocks) {
    // Blocks beyond the limit are left out of the report, not carried into a second one.
    const std::size_t blockCount = std::min(blocks.size(), kMaxReportBlocks);
    const std::size_t start =
        beginPacket(static_cast<std::uint8_t>(blockCount), senderInfo ? kRtcpSenderReport : kRtcpReceiverReport);
    std::uint8_t word[4];
    auto put32 = [&](std::uint32_t v) {
        writeBig32(word, v);
        data_.insert(data_.end(), word, word + 4);
    };
    put32(ssrc);
    if (senderInfo) {
        put32(static_cast<std::uint32_t>(senderInfo->ntpTimestamp >> 32));
        put32(static_cast<std::uint32_t>(senderInfo->ntpTimestamp));
        put32(senderInfo->rtpTimestamp);
        put32(senderInfo->packetCount);
        put32(senderInfo->octetCount);
    }
    for (std::size_t i = 0; i < blockCount; ++i) {
        const RTCPReportBlock& block = blocks[i];
        put32(block.ssrc);
        // Without the clamp, a count outside the signed 24-bit range would change meaning when
        // masked: 0x800000 would be read back as -0x800000. The fraction lost fills the top byte
        // of the same word.
        const std::int32_t lost = std::clamp(block.cumulativeLost, -0x800000, 0x7fffff);
        put32((std::uint32_t{block.fractionLost} << 24) | (static_cast<std::uint32_t>(lost) & 0xffffff));
        put32(block.extendedHighestSequence);
        put32(block.jitterTicks);
        put32(block.lastSenderReport);
        put32(block.delaySinceLastSenderReport);
    }
    endPacket(start);
}

void RTCPCompoundBuilder::AddSdesCname(std::uint32_t ssrc, const std::string& cname) {
    const std::size_t start = beginPacket(1, kRtcpSourceDescription);
    std::uint8_t word[4];
    writeBig32(word, ssrc);
    data_.insert(data_.end(), word, word + 4);
    // The item length is a single octet, so a longer name is cut to 255 bytes.
    const std::size_t itemBytes = std::min<std::size_t>(cname.size(), 255);
    data_.push_back(kSdesCname);
    data_.push_back(static_cast<std::uint8_t>(itemBytes));
    data_.insert(data_.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(itemBytes));
    // The end octet goes in before the padding, so an item that already ends on a boundary still
    // gets a terminator. A 2-byte name makes 4 + 4 + 2 + 2 + 1 = 13 bytes, padded to 16.
    data_.push_back(kSdesEnd);
    padToWord();
    endPacket(start);
}

void RTCPCompoundBuilder::AddBye(std::uint32_t ssrc, const std::string& reason) {
    const std::size_t start = beginPacket(1, kRtcpBye);
    std::uint8_t word[4];
    writeBig32(word, ssrc);
    data_.insert(data_.end(), word, word + 4);
    // An empty reason writes no length octet, leaving an 8-byte packet that parseBye reads as
    // having no reason. A given reason is cut to 255 bytes and needs no end octet, since its
    // length precedes it.
    if (!reason.empty()) {
        const std::size_t reasonBytes = std::min<std::size_t>(reason.size(), 255);
        data_.push_back(static_cast<std::uint8_t>(reasonBytes));
        data_.insert(data_.end(), reason.begin(), reason.begin() + static_cast<std::ptrdiff_t>(reasonBytes));
        padToWord();
    }
    endPacket(start);
}

}  // namespace halvero::rtp
