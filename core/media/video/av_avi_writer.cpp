// The AVI writer on libavformat's AVI muxer. The file descriptor is wrapped in an I/O
// context of our own, so the file the recorder made exclusively is the one written (the
// muxer's own file opening would truncate whatever is at the path). Pictures come as
// bottom-up BGR24: uncompressed they are written as they are (the muxer keeps bottom-up
// rows when told so); for Microsoft Video 1 they are turned into top-down RGB555, the
// encoder's only input format.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "core/media/common/av_codec_lock.h"
#include "core/media/video/avi_writer.h"

namespace {

// This buffer collects the muxer's small writes, so WriteBytes reaches the file descriptor in
// larger pieces.
constexpr int kIoBufferBytes = 64 * 1024;
constexpr AVRational kFrameTime{1, 5};  // 5 frames per second

// The comparison is exact, so each accepted spelling is listed; a mixed-case code such as "Msvc"
// matches neither test and MakeStreams answers kAviWriterCompressor.
bool IsMsVideo1(uint32_t handler) {
  return handler == AviFourCc("msvc") || handler == AviFourCc("MSVC") || handler == AviFourCc("cram") ||
         handler == AviFourCc("CRAM");
}

// Zero counts as uncompressed because MakeStreams uses it as the handler when it is given no
// options.
bool IsUncompressed(uint32_t handler) {
  return handler == 0 || handler == AviFourCc("DIB ") || handler == AviFourCc("dib ");
}

// The order of calls is Start, one SetVideoFormat, then pictures and sound in any mix, then Close.
// The AVI header is written inside SetVideoFormat and fixes the streams, which is why the sound
// format has to be known from the constructor on.
class AvAviWriter final : public AviWriter {
public:
  // The descriptor belongs to the writer from here on: Close() closes it, also through the
  // destructor after a failed Start().
  AvAviWriter(int fd, const WaveFormatEx* soundFormat) : fd_(fd) {
    if (soundFormat != nullptr) sound_ = *soundFormat;
  }
  ~AvAviWriter() override { Close(); }
  AvAviWriter(const AvAviWriter&) = delete;
  AvAviWriter& operator=(const AvAviWriter&) = delete;

  // false when the muxer or its I/O context cannot be made.
  bool Start() {
    if (avformat_alloc_output_context2(&format_, nullptr, "avi", nullptr) < 0 || format_ == nullptr) return false;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return false;
    // The 1 makes the context writable and the null is the absent read callback. Both callbacks
    // get this object's address back as opaque, so the writer must stay where it is while io_
    // lives.
    io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &AvAviWriter::WriteBytes,
                             &AvAviWriter::SeekBytes);
    if (io_ == nullptr) {
      // The buffer belongs to the context only once that exists; on this path nobody else would
      // free it.
      av_free(buffer);
      return false;
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
  }

  // Only one attempt is possible. A second call after success returns kAviWriterCompressor and
  // leaves the running file usable, while a failed attempt sets failed_ and makes later calls
  // return kAviWriterError.
  int SetVideoFormat(const BitmapInfoHeader& format, const AviCompressOptions* options) override {
    if (failed_) return kAviWriterError;
    if (headerWritten_ || video_ != nullptr) return kAviWriterCompressor;
    const int result = MakeStreams(format, options);
    if (result != kAviWriterOk) failed_ = true;
    return result;
  }

  // Encodes the picture once and writes the resulting packet `frames` times, each at the next
  // frame time. With nextFrame_ at 10 and frames at 3, the picture is written for frames 10, 11
  // and 12.
  int AddVideoFrame(const uint8_t* picture, int lengthBytes, int frames) override {
    if (!headerWritten_ || video_ == nullptr) return kAviWriterNoStream;
    // The length must match exactly, because Encode reads the picture by the size set in
    // MakeStreams and has no length of its own to check.
    if (picture == nullptr || frames <= 0 || static_cast<int64_t>(lengthBytes) != pictureBytes_) {
      return kAviWriterBadParam;
    }
    if (!Encode(picture)) {
      failed_ = true;
      return kAviWriterError;
    }
    for (int i = 0; i < frames; ++i) {
      av_packet_unref(out_);
      // This takes another reference to the encoded data instead of copying it; encoded_ keeps its
      // own, so it survives the unref after each write.
      if (av_packet_ref(out_, encoded_) < 0) {
        failed_ = true;
        return kAviWriterError;
      }
      out_->stream_index = video_->index;
      // The muxer may replace a stream's time base when it writes the header, so times are
      // converted from fifths of a second to whatever the stream now uses.
      out_->pts = out_->dts = av_rescale_q(nextFrame_, kFrameTime, video_->time_base);
      out_->duration = av_rescale_q(1, kFrameTime, video_->time_base);
      // av_write_frame does not reorder, so chunks land in the file in the order of the calls, and
      // it leaves the packet's reference to us to drop.
      const int written = av_write_frame(format_, out_);
      av_packet_unref(out_);
      if (written < 0) {
        failed_ = true;
        return kAviWriterError;
      }
      ++nextFrame_;
    }
    return kAviWriterOk;
  }

  int AddAudio(const void* data, int lengthBytes) override {
    if (data == nullptr || lengthBytes <= 0) return kAviWriterBadParam;
    if (failed_) return kAviWriterError;
    if (sound_.channels == 0 || !SoundIsPcm()) return kAviWriterBadFormat;
    // Bytes of one sample across all channels: 16-bit stereo gives 16 / 8 * 2 = 4, so 4408 bytes
    // are 1102 samples and 4410 bytes are refused. The format check above keeps this from being
    // zero when it is used as a divisor.
    const int64_t sampleBytes = int64_t{sound_.bitsPerSample} / 8 * sound_.channels;
    if (lengthBytes % sampleBytes != 0) return kAviWriterBadParam;
    if (!headerWritten_ || audio_ == nullptr) return kAviWriterError;
    const int64_t samples = lengthBytes / sampleBytes;
    av_packet_unref(out_);
    if (av_new_packet(out_, lengthBytes) < 0) {
      failed_ = true;
      return kAviWriterError;
    }
    std::memcpy(out_->data, data, static_cast<size_t>(lengthBytes));
    const AVRational sampleTime{1, static_cast<int>(sound_.samplesPerSecond)};
    out_->stream_index = audio_->index;
    // The time comes from the running sample total, not from summed durations, so rounding does
    // not build up. At 8000 Hz, a total of 16000 samples puts the block at 2 seconds.
    out_->pts = out_->dts = av_rescale_q(nextSample_, sampleTime, audio_->time_base);
    out_->duration = av_rescale_q(samples, sampleTime, audio_->time_base);
    out_->flags |= AV_PKT_FLAG_KEY;
    const int written = av_write_frame(format_, out_);
    av_packet_unref(out_);
    if (written < 0) {
      failed_ = true;
      return kAviWriterError;
    }
    nextSample_ += samples;
    return kAviWriterOk;
  }

  // Every step runs even after an earlier one failed, and any failure ends up in the result.
  // Pointers, flag and descriptor are reset on the way, so the destructor may call this again
  // after an explicit Close().
  int Close() override {
    int result = kAviWriterOk;
    // The trailer needs the muxer, its I/O context and the descriptor, so it comes before all
    // releases.
    if (headerWritten_ && av_write_trailer(format_) < 0) result = kAviWriterError;
    headerWritten_ = false;
    if (io_ != nullptr) {
      // The flush pushes the last buffered bytes through WriteBytes while fd_ is still open; a
      // write that failed earlier also shows in io_->error.
      avio_flush(io_);
      if (io_->error < 0) result = kAviWriterError;
      // The buffer is freed through the context because libavformat may have replaced the one
      // allocated in Start().
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (format_ != nullptr) {
      format_->pb = nullptr;
      avformat_free_context(format_);
      format_ = nullptr;
    }
    // Both streams belonged to the format context and went with it, so these pointers must not
    // outlive it.
    video_ = audio_ = nullptr;
    AvCodecLock::Free(&encoder_);
    av_frame_free(&frame_);
    av_packet_free(&encoded_);
    av_packet_free(&out_);
    if (fd_ >= 0 && ::close(fd_) != 0) result = kAviWriterError;
    fd_ = -1;
    return result;
  }

private:
  // write() may take only part of the data, so the loop goes on until all of it is out. An
  // interrupted call is repeated, and a write of zero bytes is reported as EIO instead of looping
  // forever.
  static int WriteBytes(void* opaque, uint8_t* buffer, int lengthBytes) {
    const int fd = static_cast<AvAviWriter*>(opaque)->fd_;
    int done = 0;
    while (done < lengthBytes) {
      const ssize_t n = ::write(fd, buffer + done, static_cast<size_t>(lengthBytes - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
      done += static_cast<int>(n);
    }
    return done;
  }

  // The muxer seeks back to fill in sizes and counts it did not know when it wrote the header.
  // AVSEEK_SIZE asks for the file size without moving, and AVSEEK_FORCE is masked out because
  // lseek does not know it.
  static int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<AvAviWriter*>(opaque)->fd_;
    if ((whence & AVSEEK_SIZE) != 0) {
      struct stat status {};
      return ::fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
  }

  // Zero channels pass this test, so both callers check for them separately. The rate limit also
  // keeps the later casts to int in range.
  bool SoundIsPcm() const {
    return sound_.formatTag == 1 && (sound_.bitsPerSample == 8 || sound_.bitsPerSample == 16) &&
           sound_.samplesPerSecond > 0 && sound_.samplesPerSecond <= 192000 && sound_.channels <= 8;
  }

  // On an early return, whatever was made so far stays in the members for Close() to release; only
  // the local muxerOptions has to be freed here.
  int MakeStreams(const BitmapInfoHeader& format, const AviCompressOptions* options) {
    const int width = format.width;
    const int height = format.height;
    // A negative height, which marks a top-down bitmap, is refused too, since both output paths
    // take the bottom row as the first.
    if (format.bitCount != 24 || format.compression != kBitmapCompressionNone || width <= 0 || height <= 0 ||
        width > 4096 || height > 4096) {
      return kAviWriterBadFormat;
    }
    pictureBytes_ = Rgb24FrameBytes(width, height);
    out_ = av_packet_alloc();
    encoded_ = av_packet_alloc();
    if (out_ == nullptr || encoded_ == nullptr) return kAviWriterError;

    const uint32_t handler = options != nullptr ? options->handler : 0;
    AVDictionary* muxerOptions = nullptr;
    video_ = avformat_new_stream(format_, nullptr);
    if (video_ == nullptr) return kAviWriterError;
    video_->time_base = kFrameTime;
    video_->avg_frame_rate = av_inv_q(kFrameTime);
    if (IsMsVideo1(handler)) {
      if (!OpenMsVideo1(width, height)) return kAviWriterCompressor;
      if (avcodec_parameters_from_context(video_->codecpar, encoder_) < 0) return kAviWriterError;
      video_->codecpar->codec_tag = AviFourCc("msvc");
    } else if (IsUncompressed(handler)) {
      AVCodecParameters* par = video_->codecpar;
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->codec_id = AV_CODEC_ID_RAWVIDEO;
      par->format = AV_PIX_FMT_BGR24;
      par->width = width;
      par->height = height;
      par->bits_per_coded_sample = 24;
      par->codec_tag = 0;
      // Our pictures are stored bottom row first, as an uncompressed AVI frame is.
      av_dict_set(&muxerOptions, "flipped_raw_rgb", "1", 0);
    } else {
      return kAviWriterCompressor;
    }

    // Unsupported sound does not fail the call: the file gets no audio stream, and AddAudio then
    // answers kAviWriterBadFormat.
    if (sound_.channels > 0 && SoundIsPcm()) {
      audio_ = avformat_new_stream(format_, nullptr);
      if (audio_ == nullptr) {
        av_dict_free(&muxerOptions);
        return kAviWriterError;
      }
      AVCodecParameters* par = audio_->codecpar;
      par->codec_type = AVMEDIA_TYPE_AUDIO;
      par->codec_id = sound_.bitsPerSample == 16 ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
      par->sample_rate = static_cast<int>(sound_.samplesPerSecond);
      av_channel_layout_default(&par->ch_layout, sound_.channels);
      par->bits_per_coded_sample = sound_.bitsPerSample;
      // For 16-bit stereo at 44100 Hz the block is 4 bytes and the bit rate 4 * 8 * 44100 =
      // 1411200.
      par->block_align = sound_.bitsPerSample / 8 * sound_.channels;
      par->bit_rate = int64_t{par->block_align} * 8 * par->sample_rate;
      audio_->time_base = AVRational{1, par->sample_rate};
    }

    const int header = avformat_write_header(format_, &muxerOptions);
    // The muxer leaves options it did not use in the dictionary, so it is freed whether or not the
    // header was written.
    av_dict_free(&muxerOptions);
    if (header < 0) return kAviWriterError;
    headerWritten_ = true;
    return kAviWriterOk;
  }

  // Opens the encoder and allocates the one RGB555 frame that Encode refills for each picture.
  bool OpenMsVideo1(int width, int height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1);
    if (codec == nullptr) return false;
    encoder_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    if (encoder_ == nullptr || frame_ == nullptr) return false;
    encoder_->width = width;
    encoder_->height = height;
    encoder_->pix_fmt = AV_PIX_FMT_RGB555LE;
    encoder_->time_base = kFrameTime;
    encoder_->framerate = av_inv_q(kFrameTime);
    if (AvCodecLock::Open(encoder_, codec, nullptr) < 0) return false;
    frame_->format = encoder_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    return av_frame_get_buffer(frame_, 0) >= 0;
  }

  // Leaves the picture's packet in encoded_. Without an encoder this is a plain copy marked as a
  // key frame; otherwise the picture is converted and compressed.
  bool Encode(const uint8_t* picture) {
    av_packet_unref(encoded_);
    if (encoder_ == nullptr) {
      if (av_new_packet(encoded_, static_cast<int>(pictureBytes_)) < 0) return false;
      std::memcpy(encoded_->data, picture, static_cast<size_t>(pictureBytes_));
      encoded_->flags |= AV_PKT_FLAG_KEY;
      return true;
    }
    // The encoder may still hold a reference to the frame's data; if so, this gives the frame a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) return false;
    const int width = encoder_->width;
    const int height = encoder_->height;
    for (int y = 0; y < height; ++y) {
      // Output row y comes from input row height - 1 - y: at 160 by 120, row 0 starts at byte 119
      // * 160 * 3 = 57120. Output rows are placed by linesize, which may exceed width * 2.
      const uint8_t* from = picture + static_cast<size_t>(height - 1 - y) * width * 3;
      uint8_t* to = frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0];
      for (int x = 0; x < width; ++x, from += 3, to += 2) {
        // Keeps the top five bits of each colour, red highest. Blue 255, green 128, red 0 gives 16
        // << 5 | 31 = 543, stored low byte first as 0x1F, 0x02.
        const unsigned pixel = (from[2] >> 3u) << 10u | (from[1] >> 3u) << 5u | (from[0] >> 3u);
        to[0] = static_cast<uint8_t>(pixel);
        to[1] = static_cast<uint8_t>(pixel >> 8u);
      }
    }
    // This counts encoded pictures, not frames in the file: a picture repeated three times
    // advances it by one. File times come from nextFrame_.
    frame_->pts = encodes_++;
    if (avcodec_send_frame(encoder_, frame_) < 0) return false;
    // Each picture must yield its packet at once; an encoder asking for more input first would
    // count as a failure.
    return avcodec_receive_packet(encoder_, encoded_) >= 0;
  }

  int fd_;
  WaveFormatEx sound_;
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  AVCodecContext* encoder_ = nullptr;  // null: uncompressed
  AVFrame* frame_ = nullptr;
  AVPacket* encoded_ = nullptr;  // the last picture's packet, written once per frame
  AVPacket* out_ = nullptr;
  int64_t pictureBytes_ = 0;
  int64_t nextFrame_ = 0;
  // Counted per channel, so a stereo pair is one sample.
  int64_t nextSample_ = 0;
  int64_t encodes_ = 0;
  bool headerWritten_ = false;
  bool failed_ = false;  // the error flag: no more sound, no new video format
};

}  // namespace

// Takes over a valid fd even when it returns null, so the caller must not close it again; a
// negative fd is refused before anything is made.
std::unique_ptr<AviWriter> AviWriter_open(int fd, const WaveFormatEx* soundFormat) {
  if (fd < 0) return nullptr;
  auto writer = std::make_unique<AvAviWriter>(fd, soundFormat);
  if (!writer->Start()) return nullptr;  // the writer's destructor closes fd
  return writer;
}
