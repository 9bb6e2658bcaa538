#pragma once
// The engine's codec numbers and the adapter's picture size and quality codes.

#include <cstdint>

// Encoder and decoder are chosen by these numbers.
enum VideoCodecType : int {
  kVideoCodecNone = -1,     // no encoder; encoding stops
  kVideoCodecH263 = 0,      // whole frames
  kVideoCodecH264 = 1,      // whole frames
  kVideoCodecH263Rtp = 2,   // payload 34, "H263"
  kVideoCodecH264Rtp = 3,   // payload 125, "H264"
  kVideoCodecH263PlusRtp = 4,  // payload 115, "H263-1998"
  // H.264 in RTP for a peer in packetization mode 0: single NAL unit packets only, each
  // slice cut to fit one packet. Decoded as type 3.
  kVideoCodecH264RtpSingleNal = 5,
};

inline constexpr bool IsRtpVideoCodec(int type) {
  return type == kVideoCodecH263Rtp || type == kVideoCodecH264Rtp || type == kVideoCodecH263PlusRtp ||
         type == kVideoCodecH264RtpSingleNal;
}

// The adapter's resolution codes.
enum VideoResolution : int {
  kVideoResolutionQcif = 1,  // 176 x 144
  kVideoResolutionCif = 2,   // 352 x 288
  kVideoResolutionVga = 3,   // 640 x 480
  kVideoResolutionSvga = 4,  // 800 x 600
  kVideoResolutionXga = 5,   // 1024 x 768
};

struct VideoPictureSize {
  int widthPixels = 0;
  int heightPixels = 0;
};

// The size of a resolution code; QCIF for an unknown code.
VideoPictureSize VideoResolutionSize(int resolution);

// The engine's quality value for the adapter's quality code (1 best ... 5); 33.0 for
// any other code. Smaller is a better picture: H.263 bit rate = 3,000,000 / value
// [bit/s], H.264 constant quantiser = the value's integer part.
float VideoQualityValue(int qualityCode);
inline constexpr float kVideoDefaultQuality = 33.0f;
