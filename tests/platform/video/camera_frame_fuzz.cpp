// Camera frames as a driver might hand them over (any length, any bytes) through the
// converter, in each pixel format: it must refuse or convert, never read or write past a
// buffer.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/video/frame_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr std::uint32_t kFormats[] = {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_YUYV,
                                               V4L2_PIX_FMT_MJPEG};
  const std::uint32_t pixelFormat = kFormats[data[0] % 4];
  const int width = 15 + data[1] % 64;  // odd widths too
  const int height = 16 + (data[2] % 64);
  const int bytesPerPixel = pixelFormat == V4L2_PIX_FMT_YUYV ? 2 : 3;
  halvero::video::FrameConverter converter;
  const halvero::video::CameraFrameFormat format{pixelFormat, width, height,
                                                 pixelFormat == V4L2_PIX_FMT_MJPEG ? 0 : (width + 1) / 2 * 2 * bytesPerPixel};
  if (!converter.Configure(format, 64, 48)) return 0;
  std::vector<std::uint8_t> frame(data + 3, data + size);
  std::vector<std::uint8_t> output(converter.OutputBytes());
  converter.Convert(frame.data(), frame.size(), output.data());
  return 0;
}
