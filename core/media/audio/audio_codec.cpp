/*
 * Turns an engine payload type into a new codec object, selecting a mode for the classes that are
 * given one here; the caller owns the result and frees it through DestroyAudioCodec.
 */
#include "core/media/audio/audio_codec.h"

#include "core/media/audio/audio_block.h"
#include "core/media/audio/codec_g711.h"
#include "core/media/audio/codec_g723.h"
#include "core/media/audio/codec_g729.h"
#include "core/media/audio/codec_gsm.h"
#include "core/media/audio/codec_ilbc.h"
#include "core/media/audio/codec_speex.h"

namespace OrvaLib {

IAudioCodec* CreateAudioCodec(int payloadType) {
  IAudioCodec* codec = nullptr;
  switch (payloadType) {
  case ENGINE_PAYLOAD_PCMU: return new CCodecG711(CCodecG711::Law::kMu);
  case ENGINE_PAYLOAD_PCMA: return new CCodecG711(CCodecG711::Law::kA);
  case ENGINE_PAYLOAD_GSM: return new CCodecGSM();
  case ENGINE_PAYLOAD_G729: return new CCodecG729();
  case ENGINE_PAYLOAD_G723:
    codec = new CCodecG723();
    codec->SetMode(CCodecG723::kMode63);
    return codec;
  case ENGINE_PAYLOAD_ILBC_30MS:
  case ENGINE_PAYLOAD_ILBC_20MS:
    codec = new CCodeciLBC();
    // Both iLBC payload types share one class and differ only in this mode: the 30 ms type passes
    // 30, the other 20.
    codec->SetMode(payloadType == ENGINE_PAYLOAD_ILBC_30MS ? 30 : 20);
    return codec;
  case ENGINE_PAYLOAD_SPEEX:
    codec = new CCodecSpeex();
    codec->SetMode(10);
    return codec;
  default:
    return nullptr;
  }
}

void DestroyAudioCodec(IAudioCodec* codec) { delete codec; }

} // namespace OrvaLib
