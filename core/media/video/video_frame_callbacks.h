#pragma once
// The function types through which frames and packets leave the engine's objects, and
// the record modes that choose where they go.

#include <cstdint>

struct VideoPacketHeader;

// The engine's internal frame hook: (user value, RGB24 frame, frame length [bytes],
// width, height [pixels]) -> 0. The capture and play objects hold one each.
typedef int (*VideoFrameCallback)(int user, uint8_t* frame, int lengthBytes, int widthPixels,
                                  int heightPixels);

// The host's video stream callback: (user value, direction 0 local / 1 remote, width,
// height [pixels], RGB24 frame, frame length [bytes]).
typedef void (*VideoStreamCallback)(int user, int direction, int widthPixels, int heightPixels,
                                    const uint8_t* frame, int lengthBytes);

// Receiver of encoded packets: (user value, packet data, its header). Called on the
// capture thread, once per packet.
typedef void (*VideoPacketSink)(void* user, const uint8_t* data, const VideoPacketHeader* header);

// What a recording shows.
enum VideoRecordMode : int {
  kVideoRecordNothing = 0,
  kVideoRecordLocal = 1,
  kVideoRecordRemote = 2,
  kVideoRecordBoth = 3,  // the remote picture with the local picture inset
};

// Which frames go to the host's stream callback; any other value delivers nothing.
enum VideoStreamMode : int {
  kVideoStreamLocal = 1,
  kVideoStreamRemote = 2,
  kVideoStreamBoth = 3,
};

inline constexpr int kVideoDirectionLocal = 0;
inline constexpr int kVideoDirectionRemote = 1;

// What a decoder tells the play object when the stream's picture size changes.
// Thread: called on the receiver thread, inside the decoder's Decode with the
// decoder's lock held; the listener takes no decoder lock.
class IVideoFrameSizeListener {
public:
  virtual void OnFrameSizeChanged(int widthPixels, int heightPixels) = 0;

protected:
  ~IVideoFrameSizeListener() = default;
};
