/*
 * Checks a camera format once, then turns each frame into bottom-up BGR24 by giving libswscale a
 * pointer to the last source row and negative strides. Configure must succeed before Convert does
 * anything; an output width of zero marks the unconfigured state. Packed frames are length-checked
 * and then copied or scaled directly. MJPEG frames are first cut to the whole picture, copied into
 * a padded buffer, decoded and checked for size. The scaler is made when a frame first needs it
 * and kept for later frames until the next Configure.
 */
#include "platform/video/frame_converter.h"

#include <linux/videodev2.h>

#include <cstring>

#include "core/media/common/av_codec_lock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace halvero::video {

namespace {

constexpr int kBgrBytesPerPixel = 3;

// Zero means "not an uncompressed format", and the callers use it as that test. A new packed
// format needs an entry here and in PackedFormat, and a case in RowBytes if its pixels share
// bytes.
int BytesPerPixel(std::uint32_t pixelFormat) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
      return 3;
    case V4L2_PIX_FMT_YUYV:
      return 2;
    default:
      return 0;
  }
}

// The bytes one row of pixels takes: YUYV stores pixels in pairs, so an odd width is read
// as one pixel more.
std::size_t RowBytes(std::uint32_t pixelFormat, int widthPixels) {
  const std::size_t width = static_cast<std::size_t>(widthPixels);
  // A YUYV row 5 pixels wide takes (5 + 1) / 2 * 4 = 12 bytes, not 10.
  return pixelFormat == V4L2_PIX_FMT_YUYV ? (width + 1) / 2 * 4 : width * static_cast<std::size_t>(BytesPerPixel(pixelFormat));
}

AVPixelFormat PackedFormat(std::uint32_t pixelFormat) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_BGR24: return AV_PIX_FMT_BGR24;
    case V4L2_PIX_FMT_RGB24: return AV_PIX_FMT_RGB24;
    case V4L2_PIX_FMT_YUYV: return AV_PIX_FMT_YUYV422;
    default: return AV_PIX_FMT_NONE;
  }
}

// The decoder's full-range "J" formats are deprecated as scaler inputs: the plain format
// with the range given separately converts the same without the scaler's warning.
AVPixelFormat PlainRange(AVPixelFormat format, bool& fullRange) {
  fullRange = true;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: fullRange = false; return format;
  }
}

// The length of a whole JPEG picture at the start of a frame: from its start-of-image
// marker to its end-of-image marker (cameras may pad a frame after it); 0 when either is
// missing. The decoder would otherwise make a picture out of a cut-off frame, its lower
// part made up. Entropy-coded data stuffs every 0xFF, so 0xFF 0xD9 only ever ends an image.
std::size_t WholeJpegBytes(const std::uint8_t* frame, std::size_t lengthBytes) {
  // Four bytes are the least that hold both markers without overlap.
  if (lengthBytes < 4 || frame[0] != 0xFF || frame[1] != 0xD8) return 0;
  // Searching from the back finds the last end marker, so trailing padding is dropped: with 10
  // bytes and the marker at indexes 6 and 7, the result is 8.
  for (std::size_t end = lengthBytes; end >= 4; --end) {
    if (frame[end - 2] == 0xFF && frame[end - 1] == 0xD9) return end;
  }
  return 0;
}

bool SideInRange(int pixels) { return pixels > 0 && pixels <= FrameConverter::kMaxSidePixels; }

}  // namespace

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() { Release(); }

void FrameConverter::Release() {
  sws_freeContext(scaler_);
  // sws_freeContext takes the pointer by value, so it must be cleared here; otherwise
  // sws_getCachedContext would be handed a freed context.
  scaler_ = nullptr;
  AvCodecLock::Free(&decoder_);
  av_frame_free(&decoded_);
  av_packet_free(&packet_);
}

bool FrameConverter::Supported(std::uint32_t pixelFormat) {
  return BytesPerPixel(pixelFormat) > 0 || pixelFormat == V4L2_PIX_FMT_MJPEG;
}

std::size_t FrameConverter::RequiredBytes(const CameraFrameFormat& format) {
  if (BytesPerPixel(format.pixelFormat) == 0 || !SideInRange(format.widthPixels) || !SideInRange(format.heightPixels)) {
    return 0;
  }
  // The last row counts without its padding: YUYV at 640x480 with a stride of 1300 needs 1300 *
  // 479 + 1280 = 623980 bytes. The stride is used as given; Configure has checked it before
  // ConvertPacked gets here.
  return static_cast<std::size_t>(format.bytesPerLine) * static_cast<std::size_t>(format.heightPixels - 1) +
         RowBytes(format.pixelFormat, format.widthPixels);
}

bool FrameConverter::Configure(const CameraFrameFormat& source, int outputWidthPixels, int outputHeightPixels) {
  Release();
  // Cleared before any check, so a failed Configure leaves Convert refusing frames instead of
  // using the previous setup.
  outputWidth_ = outputHeight_ = 0;
  if (!Supported(source.pixelFormat) || !SideInRange(source.widthPixels) || !SideInRange(source.heightPixels) ||
      !SideInRange(outputWidthPixels) || !SideInRange(outputHeightPixels)) {
    return false;
  }
  // The sign is tested first because a negative stride cast to size_t would look large enough. The
  // upper limit is 8192 * 4 = 32768 bytes a row.
  if (BytesPerPixel(source.pixelFormat) > 0 &&
      (source.bytesPerLine < 0 || static_cast<std::size_t>(source.bytesPerLine) < RowBytes(source.pixelFormat, source.widthPixels) ||
       source.bytesPerLine > kMaxSidePixels * 4)) {
    return false;
  }
  if (source.pixelFormat == V4L2_PIX_FMT_MJPEG) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return false;
    decoder_ = avcodec_alloc_context3(codec);
    decoded_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    // The decoder is opened only once all three allocations have succeeded; on failure Release
    // drops whichever were made.
    if (!decoder_ || !decoded_ || !packet_ || AvCodecLock::Open(decoder_, codec, nullptr) < 0) {
      Release();
      return false;
    }
  }
  source_ = source;
  outputWidth_ = outputWidthPixels;
  outputHeight_ = outputHeightPixels;
  return true;
}

std::size_t FrameConverter::OutputBytes() const {
  return static_cast<std::size_t>(outputWidth_) * static_cast<std::size_t>(outputHeight_) * kBgrBytesPerPixel;
}

bool FrameConverter::Convert(const std::uint8_t* frame, std::size_t lengthBytes, std::uint8_t* output) {
  if (!frame || !output || outputWidth_ == 0) return false;
  if (source_.pixelFormat == V4L2_PIX_FMT_MJPEG) return ConvertMjpeg(frame, lengthBytes, output);
  return ConvertPacked(frame, lengthBytes, output);
}

bool FrameConverter::ConvertPacked(const std::uint8_t* frame, std::size_t lengthBytes, std::uint8_t* output) {
  // Must come before any row is read, since both paths below go as far as the last source row.
  if (lengthBytes < RequiredBytes(source_)) return false;
  const int width = source_.widthPixels;
  const int height = source_.heightPixels;
  const std::size_t outputRow = static_cast<std::size_t>(outputWidth_) * kBgrBytesPerPixel;
  if (source_.pixelFormat == V4L2_PIX_FMT_BGR24 && width == outputWidth_ && height == outputHeight_) {
    // Already BGR at the right size: only the row order changes.
    for (int row = 0; row < height; ++row) {
      // Copies outputRow bytes, not the stride, so source padding stays out of the tightly packed
      // output. With 480 rows, row 0 lands in row 479.
      std::memcpy(output + static_cast<std::size_t>(height - 1 - row) * outputRow,
                  frame + static_cast<std::size_t>(row) * static_cast<std::size_t>(source_.bytesPerLine), outputRow);
    }
    return true;
  }
  // Returns the same context while sizes and formats match, and otherwise replaces it, so the
  // result must be stored back.
  scaler_ = sws_getCachedContext(scaler_, width, height, PackedFormat(source_.pixelFormat), outputWidth_,
                                 outputHeight_, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  // Reading the source from its last row upwards writes the output bottom-up.
  const std::uint8_t* planes[4] = {
      frame + static_cast<std::size_t>(source_.bytesPerLine) * static_cast<std::size_t>(height - 1), nullptr,
      nullptr, nullptr};
  const int strides[4] = {-source_.bytesPerLine, 0, 0, 0};
  std::uint8_t* outPlanes[4] = {output, nullptr, nullptr, nullptr};
  const int outStrides[4] = {static_cast<int>(outputRow), 0, 0, 0};
  return sws_scale(scaler_, planes, strides, 0, height, outPlanes, outStrides) == outputHeight_;
}

bool FrameConverter::ConvertMjpeg(const std::uint8_t* frame, std::size_t lengthBytes, std::uint8_t* output) {
  lengthBytes = WholeJpegBytes(frame, lengthBytes);
  // The packet size is an int, and the length plus padding must fit in one.
  if (lengthBytes == 0 || lengthBytes > static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    return false;
  }
  padded_.assign(frame, frame + lengthBytes);
  // The decoder may read past the end of its input, so the frame is copied and followed by zero
  // bytes.
  padded_.resize(lengthBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  av_packet_unref(packet_);
  packet_->data = padded_.data();
  packet_->size = static_cast<int>(lengthBytes);
  const int sent = avcodec_send_packet(decoder_, packet_);
  // The packet only borrows padded_, which the next frame may reallocate, so the pointer is
  // dropped whether or not sending worked.
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0) return false;
  if (avcodec_receive_frame(decoder_, decoded_) < 0) return false;
  // Releases the decoded picture on every return below.
  struct Unref {
    AVFrame* frame;
    ~Unref() { av_frame_unref(frame); }
  } unref{decoded_};
  // The JPEG carries its own size, which may differ from the negotiated one.
  if (decoded_->width != source_.widthPixels || decoded_->height != source_.heightPixels) return false;
  bool fullRange = false;
  const AVPixelFormat format = PlainRange(static_cast<AVPixelFormat>(decoded_->format), fullRange);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (!descriptor) return false;
  scaler_ = sws_getCachedContext(scaler_, decoded_->width, decoded_->height, format, outputWidth_, outputHeight_,
                                 AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  if (fullRange) {
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // Source range 1 is full, and 1 << 16 is 1.0 in 16.16 fixed point, so contrast and saturation
    // stay unchanged.
    sws_setColorspaceDetails(scaler_, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
  }
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  for (int plane = 0; plane < 4 && decoded_->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    // Chroma planes may have fewer rows, rounded up: 4:2:0 at height 481 has 241. Using the luma
    // height would start beyond the plane.
    const int rows = chroma ? AV_CEIL_RSHIFT(decoded_->height, descriptor->log2_chroma_h) : decoded_->height;
    planes[plane] = decoded_->data[plane] + static_cast<std::ptrdiff_t>(decoded_->linesize[plane]) * (rows - 1);
    strides[plane] = -decoded_->linesize[plane];
  }
  std::uint8_t* outPlanes[4] = {output, nullptr, nullptr, nullptr};
  const int outStrides[4] = {outputWidth_ * kBgrBytesPerPixel, 0, 0, 0};
  // sws_scale returns the number of rows written, so a partial picture counts as failure.
  return sws_scale(scaler_, planes, strides, 0, decoded_->height, outPlanes, outStrides) == outputHeight_;
}

}  // namespace halvero::video
