#pragma once
// The record that travels beside every encoded or received video packet.

#include <cstdint>

struct VideoPacketHeader {
  uint8_t kind = 2;      // always 2
  // 1: the play object takes the packet whatever its sequence number. Set on every
  // received packet, on every H.263/H.263+ packet, on H.264 packets of IDR/I frames.
  uint8_t syncFlag = 0;
  uint8_t marker = 0;    // 1 on the last packet of a frame
  int32_t sequence = 0;  // sending: a per-codec counter from 0; receiving: the RTP sequence number
  uint32_t timestamp = 0;  // [1/90000 s]
  uint16_t length = 0;  // [bytes] of payload that go with the header
};

inline constexpr uint8_t kVideoPacketKind = 2;
inline constexpr uint32_t kVideoClockRateHz = 90000;
