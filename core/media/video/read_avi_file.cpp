#include "core/media/video/read_avi_file.h"

int CReadAVIFile::Open(const char* /*path*/, int /*loop*/) { return 0; }

void CReadAVIFile::Close() {}

bool CReadAVIFile::ReadFrame(uint8_t* /*frame*/, int /*lengthBytes*/, int /*widthPixels*/, int /*heightPixels*/) {
  return false;
}
