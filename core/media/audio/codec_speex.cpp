/*
 * Codes narrowband Speex with separate libspeex states and bit buffers for each direction. SetMode
 * looks its argument up in a table and sets the encoder's quality and the base class's frame size
 * together; the decoder needs no setting, as each Speex frame names its own submode.
 */
#include "core/media/audio/codec_speex.h"

#include <speex/speex.h>

#include <algorithm>
#include <iterator>

namespace OrvaLib {

namespace {

constexpr int kDefaultFrameSamples = 160;
constexpr int kDefaultFrameBytes = 20;
constexpr int kMaxPackedBytes = 2000;

struct ModeRow {
  int modes[3]; // mode numbers and the bit rate that select the row (-1 = unused)
  int quality;
  int frameBytes;
};

// Bytes are the row's bit rate over 20 ms, rounded up: 8000 bit/s gives 160 bits, 20 bytes; 15000
// gives 300 bits, 37.5 and so 38 bytes.
constexpr ModeRow kModes[] = {
    {{0, 2150, -1}, 0, 6},    {{1, 3950, -1}, 1, 10},  {{2, 5950, -1}, 2, 15},
    {{3, 4, 8000}, 3, 20},    {{5, 6, 11000}, 5, 28},  {{7, 8, 15000}, 7, 38},
    {{9, 18200, -1}, 9, 46},  {{10, 24600, -1}, 10, 62},
};

} // namespace

CCodecSpeex::CCodecSpeex()
    : CFramedAudioCodec(kDefaultFrameSamples, kDefaultFrameBytes),
      encoder_(speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB))),
      decoder_(speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB))) {
  // The bit buffers are set up even when a codec state is null, so the destructor can destroy them
  // without a check.
  speex_bits_init(&encodeBits_);
  speex_bits_init(&decodeBits_);
}

CCodecSpeex::~CCodecSpeex() {
  if (encoder_ != nullptr) speex_encoder_destroy(encoder_);
  if (decoder_ != nullptr) speex_decoder_destroy(decoder_);
  speex_bits_destroy(&encodeBits_);
  speex_bits_destroy(&decodeBits_);
}

int CCodecSpeex::SetMode(int mode) {
  int frameSamples = kDefaultFrameSamples;
  if (encoder_ != nullptr) speex_encoder_ctl(encoder_, SPEEX_GET_FRAME_SIZE, &frameSamples);
  int quality = 3;
  // Starts from the current size, so a value found in no row keeps it: after mode 8, an unlisted
  // 12345 leaves 38 bytes but sets quality 3.
  int frameBytes = this->frameBytes();
  for (const ModeRow& row : kModes) {
    if (std::find(std::begin(row.modes), std::end(row.modes), mode) != std::end(row.modes)) {
      quality = row.quality;
      frameBytes = row.frameBytes;
      break;
    }
  }
  if (encoder_ != nullptr) {
    int complexity = 3;
    int rateHz = 8000;
    speex_encoder_ctl(encoder_, SPEEX_SET_COMPLEXITY, &complexity);
    speex_encoder_ctl(encoder_, SPEEX_SET_SAMPLING_RATE, &rateHz);
    speex_encoder_ctl(encoder_, SPEEX_SET_QUALITY, &quality);
  }
  SetFrame(frameSamples, frameBytes);
  return 1;
}

int CCodecSpeex::EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned capacityBytes) {
  if (encoder_ == nullptr) return -1;
  spx_int16_t frame[kMaxFrameSamples];
  std::copy(pcm, pcm + frameSamples(), frame);
  // Encoding appends to the buffer; without the reset each packet would also carry the frames
  // before it.
  speex_bits_reset(&encodeBits_);
  speex_encode_int(encoder_, frame, &encodeBits_);
  const int room = static_cast<int>(std::min<unsigned>(capacityBytes, kMaxPackedBytes));
  if (speex_bits_nbytes(&encodeBits_) > room) return -1; // would be cut short
  return speex_bits_write(&encodeBits_, reinterpret_cast<char*>(out), room);
}

int CCodecSpeex::DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) {
  if (decoder_ == nullptr) return 0;
  // Replaces the buffer's contents and rewinds it, so no reset is needed here.
  speex_bits_read_from(&decodeBits_, reinterpret_cast<const char*>(frame), static_cast<int>(frameBytes));
  spx_int16_t out[kMaxFrameSamples];
  // Nonzero means the stream ended or is corrupt; pcm is then left unwritten.
  if (speex_decode_int(decoder_, &decodeBits_, out) != 0) return 0;
  std::copy(out, out + frameSamples(), pcm);
  return frameSamples();
}

} // namespace OrvaLib
