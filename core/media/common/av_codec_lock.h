#pragma once
// libavcodec's open and close are not safe to run concurrently with each other across
// the process, so every open and close in the core goes through this one lock.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <mutex>

class AvCodecLock {
public:
  // The process-wide lock itself, for callers that must do more under it.
  static std::mutex& Mutex();
  // avcodec_open2 under the lock; its result.
  static int Open(AVCodecContext* context, const AVCodec* codec, AVDictionary** options);
  // avcodec_free_context under the lock; null and *context == null are allowed.
  static void Free(AVCodecContext** context);
};
