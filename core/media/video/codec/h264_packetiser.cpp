/*
 * Splits an Annex B stream into NAL units and packs units into RTP payloads. SplitAnnexB returns
 * pointers into the caller's stream, which must stay alive until the units are sent. PacketiseH264
 * chooses by size: small neighbours share a STAP-A, a unit over the limit goes through EmitFuA,
 * and others go out as they are. PacketiseH264SingleNalUnits sends whole units only. In both, the
 * marker is set on the last packet emitted.
 */
#include "core/media/video/codec/h264_packetiser.h"

#include <algorithm>

namespace halvero::video {

namespace {

// Sends one unit as FU-A fragments. The caller passes only units larger than the limit, so there
// are at least two fragments and no packet has both start and end set, which H264Depacketiser
// would refuse.
void EmitFuA(const NalUnit& unit, std::size_t limitBytes, bool lastUnit, std::vector<std::uint8_t>& scratch,
             const RtpPayloadEmitter& emit) {
    const std::uint8_t header = unit.data[0];
    const std::uint8_t indicator = static_cast<std::uint8_t>((header & 0x60) | kNalTypeFuA);
    // Two bytes go to the indicator and the fragment header. With a limit of 1400, a 3000-byte
    // unit has 2999 bytes after its header, sent as 1398, 1398 and 203.
    const std::size_t chunkBytes = limitBytes - 2;
    const std::uint8_t* rest = unit.data + 1;
    std::size_t restBytes = unit.sizeBytes - 1;
    bool first = true;
    while (restBytes > 0) {
        const std::size_t take = std::min(chunkBytes, restBytes);
        const bool last = take == restBytes;
        scratch.resize(take + 2);
        scratch[0] = indicator;
        // The unit's own header byte is not sent; its type travels here. For header 0x65 this is
        // 0x85 first, 0x05 in the middle and 0x45 last.
        scratch[1] = static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (header & 0x1F));
        std::copy(rest, rest + take, scratch.begin() + 2);
        emit(scratch.data(), scratch.size(), last && lastUnit);
        rest += take;
        restBytes -= take;
        first = false;
    }
}

}  // namespace

void PacketiseH264(const std::vector<NalUnit>& all, std::size_t limitBytes, std::vector<std::uint8_t>& scratch,
                   const RtpPayloadEmitter& emit) {
    // A fragment needs its two header bytes and at least one byte of data; with less, EmitFuA
    // could not advance.
    if (limitBytes < 3) return;
    // Empty units are removed first, so that the marker falls on a unit that is really sent.
    std::vector<NalUnit> units;
    units.reserve(all.size());
    for (const NalUnit& u : all)
        if (u.data != nullptr && u.sizeBytes > 0) units.push_back(u);
    const std::size_t n = units.size();
    std::size_t i = 0;
    while (i < n) {
        const bool last = i + 1 == n;
        if (units[i].sizeBytes > limitBytes) {
            EmitFuA(units[i], limitBytes, last, scratch, emit);
            ++i;
            continue;
        }
        // A pair that does not fit one STAP-A (1 byte header, 2 size bytes each) goes alone.
        if (last || units[i].sizeBytes + units[i + 1].sizeBytes + 5 > limitBytes) {
            // With a limit of 1400, units of 700 and 695 bytes just fit together (1400 with the
            // overhead); 700 and 696 do not, so the first is sent alone, straight from its own
            // memory.
            emit(units[i].data, units[i].sizeBytes, last);
            ++i;
            continue;
        }
        std::size_t total = 1;
        std::size_t end = i;
        std::uint8_t nri = 0;
        while (end < n && end - i < kStapAMaxUnits && total + units[end].sizeBytes + 2 <= limitBytes) {
            total += units[end].sizeBytes + 2;
            // The aggregate takes the highest importance of its units: headers 0x67 and 0x06 give
            // 0x60.
            nri = std::max<std::uint8_t>(nri, units[end].data[0] & 0x60);
            ++end;
        }
        scratch.clear();
        scratch.push_back(static_cast<std::uint8_t>(kNalTypeStapA | nri));
        for (std::size_t k = i; k < end; ++k) {
            scratch.push_back(static_cast<std::uint8_t>(units[k].sizeBytes >> 8));
            scratch.push_back(static_cast<std::uint8_t>(units[k].sizeBytes & 0xFF));
            scratch.insert(scratch.end(), units[k].data, units[k].data + units[k].sizeBytes);
        }
        emit(scratch.data(), scratch.size(), end == n);
        i = end;
    }
}

void PacketiseH264SingleNalUnits(const std::vector<NalUnit>& units, std::size_t limitBytes,
                                 const RtpPayloadEmitter& emit) {
    // Finds the last unit that fits before sending anything. If the final unit is too large and
    // skipped, the marker moves to the one before it that is sent.
    const NalUnit* last = nullptr;
    for (const NalUnit& u : units)
        if (u.data != nullptr && u.sizeBytes > 0 && u.sizeBytes <= limitBytes) last = &u;
    for (const NalUnit& u : units) {
        if (u.data == nullptr || u.sizeBytes == 0 || u.sizeBytes > limitBytes) continue;
        emit(u.data, u.sizeBytes, &u == last);
    }
}

std::vector<NalUnit> SplitAnnexB(const std::uint8_t* stream, std::size_t sizeBytes) {
    std::vector<NalUnit> units;
    if (stream == nullptr) return units;
    // Offsets just past each start code.
    std::size_t i = 0;
    std::size_t unitStart = 0;
    bool inUnit = false;
    while (i + 3 <= sizeBytes) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            // Bytes before the first start code belong to no unit and are passed over.
            if (inUnit) {
                std::size_t end = i;
                // The zero byte of a 4-byte start code belongs to the start code.
                if (end > unitStart && stream[end - 1] == 0) --end;
                // Two start codes in a row leave nothing between them, and no empty unit is added.
                if (end > unitStart) units.push_back({stream + unitStart, end - unitStart});
            }
            i += 3;
            unitStart = i;
            inUnit = true;
        } else {
            ++i;
        }
    }
    // No start code follows the last unit, so it runs to the end of the stream.
    if (inUnit && sizeBytes > unitStart) units.push_back({stream + unitStart, sizeBytes - unitStart});
    return units;
}

}  // namespace halvero::video
