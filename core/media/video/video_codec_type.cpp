/*
 * Stateless lookups from adapter codes to engine values. QCIF has no case of its own, so code 1
 * and an unknown code such as 9 both give 176 x 144.
 */
#include "core/media/video/video_codec_type.h"

VideoPictureSize VideoResolutionSize(int resolution) {
  switch (resolution) {
    case kVideoResolutionCif: return {352, 288};
    case kVideoResolutionVga: return {640, 480};
    case kVideoResolutionSvga: return {800, 600};
    case kVideoResolutionXga: return {1024, 768};
    default: return {176, 144};
  }
}

float VideoQualityValue(int qualityCode) {
  switch (qualityCode) {
    case 1: return 5.0f;
    case 2: return 15.0f;
    case 3: return 20.0f;
    case 4: return 33.0f;
    case 5: return 39.0f;
    default: return kVideoDefaultQuality;
  }
}
