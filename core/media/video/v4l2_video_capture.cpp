/*
 * Adapts the engine's capture interface to the camera layer's V4L2 source. Normalise turns the
 * engine's request into one of a fixed set of sizes and a bounded rate, and Open passes that on
 * with a function that forwards frames to the engine's callback. The callback must be set before
 * Open, which copies it into that function.
 */
#include "core/media/video/v4l2_video_capture.h"

#include <string>

CV4l2VideoCapture::Request CV4l2VideoCapture::Normalise(int sizePixels, int bitCount, double framesPerSecond) {
  static const struct {
    int width, height;
  } kSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480},  {704, 576},
                {720, 576}, {800, 600}, {960, 720}, {1024, 768}, {1600, 1200}};
  Request request;
  request.bitCount = bitCount == 24 || bitCount == 12 ? bitCount : 24;
  // An outlying rate goes to 15 rather than to the nearest bound, so 60 gives 15, not 30; NaN
  // fails both comparisons and gives 15 too.
  request.framesPerSecond = framesPerSecond >= 5.0 && framesPerSecond <= 30.0 ? framesPerSecond : 15.0;
  const int width = VideoCaptureWidth(sizePixels);
  request.widthPixels = 320;
  request.heightPixels = 240;
  // The width must match exactly: 704 gives 704 x 576, while 500 matches nothing and keeps 320 x
  // 240.
  for (const auto& size : kSizes) {
    if (size.width == width) {
      request.widthPixels = size.width;
      request.heightPixels = size.height;
      break;
    }
  }
  return request;
}

CV4l2VideoCapture::CV4l2VideoCapture(std::shared_ptr<halvero::video::V4l2System> system)
    : source_(std::move(system)) {}

CV4l2VideoCapture::~CV4l2VideoCapture() { Close(); }

int CV4l2VideoCapture::Open(const char* deviceName, int sizePixels, int bitCount, double framesPerSecond) {
  // Stored before the camera is tried, so Opened() shows this request even when opening fails.
  request_ = Normalise(sizePixels, bitCount, framesPerSecond);
  halvero::video::CaptureRequest capture;
  capture.widthPixels = request_.widthPixels;
  capture.heightPixels = request_.heightPixels;
  capture.framesPerSecond = request_.framesPerSecond;
  // The camera layer always delivers BGR24, whatever the bit count asked (12-bit
  // formats would not fit the frames the engine expects).
  void* owner = owner_;
  // Copied by value into the function below, so the streaming thread does not read members that
  // SetFrameCallback may change.
  VideoCaptureFrameCallback callback = callback_;
  // A null name becomes an empty one, since std::string must not be built from a null pointer.
  const bool opened = source_.Open(deviceName != nullptr ? std::string(deviceName) : std::string(), capture,
                                   [owner, callback](uint8_t* frame, size_t lengthBytes) {
                                     if (callback != nullptr) callback(owner, frame, static_cast<int>(lengthBytes));
                                   });
  return opened ? 1 : 0;
}

void CV4l2VideoCapture::Close() { source_.Close(); }

// Has no effect on a stream already open, which keeps the pair it was opened with until the next
// Open.
void CV4l2VideoCapture::SetFrameCallback(void* owner, VideoCaptureFrameCallback callback) {
  owner_ = owner;
  callback_ = callback;
}
