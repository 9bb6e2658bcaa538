#pragma once
// A source of camera pictures behind the capture object: the V4L2 camera or the
// engine's virtual test camera. A source delivers every frame through one callback.
//
// Thread: Open, Close and SetFrameCallback are called by the owner (the capture
// object, under no lock of the source); the callback runs on the source's own
// streaming thread. Close stops that thread and returns only when no callback runs or
// will run any more, whatever state the device is in.

#include <cstdint>

// (owner, frame, frame length [bytes]). A frame delivered by a source that converts
// (YUYV, MJPEG, RGB24, top-down BGR24) is bottom-up BGR24 of exactly
// width x height x 3 bytes at the opened size.
typedef void (*VideoCaptureFrameCallback)(void* owner, uint8_t* frame, int lengthBytes);

class IVideoCapture {
public:
  // sizePixels = width | height << 16; frames per second as asked by the host. 1/0.
  virtual int Open(const char* deviceName, int sizePixels, int bitCount, double framesPerSecond) = 0;
  virtual void Close() = 0;
  // Set before Open; not changed while the source runs.
  virtual void SetFrameCallback(void* owner, VideoCaptureFrameCallback callback) = 0;
  // Sources are destroyed through this interface by their owner, after Close.
  virtual ~IVideoCapture() = default;
};

inline int VideoCaptureSize(int widthPixels, int heightPixels) {
  return (widthPixels & 0xffff) | (heightPixels << 16);
}
inline int VideoCaptureWidth(int sizePixels) { return sizePixels & 0xffff; }
inline int VideoCaptureHeight(int sizePixels) { return (sizePixels >> 16) & 0xffff; }
