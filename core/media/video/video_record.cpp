#include "core/media/video/video_record.h"

int CVideoRecord::Enable(int on) {
  OrvaLib::CAutoMutex guard(&lock_);
  enabled_ = on != 0;
  return 1;
}

void CVideoRecord::SetPathName(const char* folder, const char* fileName, int recordMode) {
  OrvaLib::CAutoMutex guard(&lock_);
  folder_ = folder != nullptr ? folder : "";
  fileName_ = fileName != nullptr ? fileName : "";
  recordMode_ = recordMode;
}

void CVideoRecord::PutLocalFrame(const uint8_t* frame, int lengthBytes, int /*widthPixels*/, int /*heightPixels*/) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (enabled_ && frame != nullptr && lengthBytes > 0) ++counts_.localFrames;
}

void CVideoRecord::PutRemoteFrame(const uint8_t* frame, int lengthBytes, int /*widthPixels*/, int /*heightPixels*/) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (enabled_ && frame != nullptr && lengthBytes > 0) ++counts_.remoteFrames;
}

void CVideoRecord::WriteAudio(const void* pcm, int lengthBytes) {
  OrvaLib::CAutoMutex guard(&lock_);
  if (enabled_ && pcm != nullptr && lengthBytes > 0) counts_.audioBytes += lengthBytes;
}

bool CVideoRecord::IsEnabled() {
  OrvaLib::CAutoMutex guard(&lock_);
  return enabled_;
}

CVideoRecord::Counts CVideoRecord::Received() {
  OrvaLib::CAutoMutex guard(&lock_);
  return counts_;
}
