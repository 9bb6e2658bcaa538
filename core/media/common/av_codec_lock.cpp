/*
 * Serialises libavcodec's opening and freeing of contexts on one non-recursive mutex, so a caller
 * already holding Mutex() must not call Open or Free.
 */
#include "core/media/common/av_codec_lock.h"

std::mutex& AvCodecLock::Mutex() {
  static std::mutex lock;
  return lock;
}

int AvCodecLock::Open(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
  std::lock_guard<std::mutex> guard(Mutex());
  return avcodec_open2(context, codec, options);
}

void AvCodecLock::Free(AVCodecContext** context) {
  if (context == nullptr || *context == nullptr) return;
  std::lock_guard<std::mutex> guard(Mutex());
  avcodec_free_context(context);
}
