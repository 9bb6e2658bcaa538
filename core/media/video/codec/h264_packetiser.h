// RFC 6184 non-interleaved packetising of one H.264 access unit: single NAL unit packets,
// STAP-A for runs of small units and FU-A for units larger than a packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace halvero::video {

// One NAL unit without its start code: header byte first.
struct NalUnit {
    const std::uint8_t* data = nullptr;
    std::size_t sizeBytes = 0;
};

inline constexpr std::size_t kH264PacketLimitBytes = 1400;
inline constexpr std::size_t kStapAMaxUnits = 15;
inline constexpr std::uint8_t kNalTypeStapA = 24;
inline constexpr std::uint8_t kNalTypeFuA = 28;

// Receives each packet payload in order; marker is set on the last packet of the frame.
using RtpPayloadEmitter = std::function<void(const std::uint8_t* payload, std::size_t sizeBytes, bool marker)>;

// Packetises the units of one frame, no payload longer than limitBytes (at least 3).
// Units of size 0 are skipped. scratch is reused between calls so that steady state
// allocates nothing.
void PacketiseH264(const std::vector<NalUnit>& units, std::size_t limitBytes, std::vector<std::uint8_t>& scratch,
                   const RtpPayloadEmitter& emit);

// Packetization mode 0 (RFC 6184 single NAL unit mode): each unit in a packet of its
// own, the marker on the frame's last. A unit longer than limitBytes is not sent (mode 0
// has no fragments; the encoder cuts its slices to fit), and the frame's marker then
// goes on the last unit sent.
void PacketiseH264SingleNalUnits(const std::vector<NalUnit>& units, std::size_t limitBytes,
                                 const RtpPayloadEmitter& emit);

// Splits an Annex B byte stream (units behind 00 00 01 or 00 00 00 01) into its units.
std::vector<NalUnit> SplitAnnexB(const std::uint8_t* stream, std::size_t sizeBytes);

}  // namespace halvero::video
