// Result codes of the RTP session layer: 0 is success, failures are negative. The values
// are the ones the media channels and their callers compare against, so they never change.
#pragma once

namespace halvero::rtp {

inline constexpr int kErrOutOfMemory = -1;
inline constexpr int kErrDestinationExists = -4;     // the address is already a destination
inline constexpr int kErrNoSuchDestination = -5;
inline constexpr int kErrDefaultMarkNotSet = -16;
inline constexpr int kErrDefaultPayloadTypeNotSet = -17;
inline constexpr int kErrDefaultTimestampIncrementNotSet = -18;
inline constexpr int kErrDataExceedsMaxSize = -22;   // header plus payload above the maximum packet size
inline constexpr int kErrBadPayloadType = -21;
inline constexpr int kErrInvalidPacket = -25;
inline constexpr int kErrCantStartPollThread = -29;
inline constexpr int kErrIllegalTimestampUnit = -40;
inline constexpr int kErrSessionAlreadyCreated = -58;
inline constexpr int kErrMaxPacketSizeTooSmall = -61;
inline constexpr int kErrSessionNotCreated = -62;
inline constexpr int kErrUnsupportedTransmissionProtocol = -63;
inline constexpr int kErrUsingPollThread = -64;      // RTPSession::Poll on a session with its own thread
inline constexpr int kErrTransmitterAlreadyCreated = -70;
inline constexpr int kErrTransmitterAlreadyInit = -71;
inline constexpr int kErrCantBindRtcpSocket = -73;
inline constexpr int kErrCantBindRtpSocket = -74;
inline constexpr int kErrCantCreateAbortDescriptors = -76;
inline constexpr int kErrCantCreateSocket = -78;
inline constexpr int kErrCantSetRtcpReceiveBuffer = -80;
inline constexpr int kErrCantSetRtcpSendBuffer = -81;
inline constexpr int kErrCantSetRtpReceiveBuffer = -82;
inline constexpr int kErrCantSetRtpSendBuffer = -83;
inline constexpr int kErrIllegalParameters = -87;    // parameters made for another transmitter kind
inline constexpr int kErrInvalidAddressType = -88;
inline constexpr int kErrTransmitterNotCreated = -93;
inline constexpr int kErrTransmitterNotInit = -94;
inline constexpr int kErrPortBaseNotEven = -96;
inline constexpr int kErrSpecifiedSizeTooBig = -97;  // packet or maximum packet size above 65535 bytes
inline constexpr int kErrUserDefinedTransmitterNull = -127;

}  // namespace halvero::rtp
