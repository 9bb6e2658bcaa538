// RTP packetising of one coded H.263 picture: RFC 2190 mode A (4-byte payload header)
// and RFC 4629 (2-byte payload header). The picture is cut at its byte-aligned picture
// and GOB start codes; GOBs are gathered into packets up to the limit, and a GOB larger
// than a packet continues in follow-on packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/media/video/codec/h264_packetiser.h"

namespace halvero::video {

inline constexpr std::size_t kH263PacketLimitBytes = 1400;  // payload header included
inline constexpr std::size_t kRfc2190HeaderBytes = 4;
inline constexpr std::size_t kRfc4629HeaderBytes = 2;

// RFC 2190 source format code for a picture size: 1 sub-QCIF, 2 QCIF, 3 CIF, 4 4CIF,
// 5 16CIF, 0 for any other size (which the H.263 encoder refuses).
std::uint8_t H263SourceFormat(int width, int height);

// Offsets of the start codes (00 00 followed by a byte with its top bit set) in a coded
// picture, in order.
std::vector<std::size_t> H263StartCodes(const std::uint8_t* picture, std::size_t sizeBytes);

// Mode A packets; the I bit is 0 for an intra picture. marker only on the last packet.
void PacketiseRfc2190(const std::uint8_t* picture, std::size_t sizeBytes, int width, int height, bool intra,
                      std::size_t limitBytes, std::vector<std::uint8_t>& scratch, const RtpPayloadEmitter& emit);

// RFC 4629 packets; a packet that begins at a start code has P set and leaves out the
// start code's two zero bytes, a follow-on packet has P clear.
void PacketiseRfc4629(const std::uint8_t* picture, std::size_t sizeBytes, std::size_t limitBytes,
                      std::vector<std::uint8_t>& scratch, const RtpPayloadEmitter& emit);

}  // namespace halvero::video
