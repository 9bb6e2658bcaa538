// Every engine codec against a two-tone signal, and our encoders' output against
// libavcodec's independent decoders.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_signal.h"
#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_codec.h"
#include "core/media/audio/av_audio_decoder.h"
#include "core/media/audio/ilbc/ilbc_encoder.h"

namespace {

using OrvaLib::IAudioCodec;

using codec_signal::CodecPtr;

// At the signal's 8000 Hz rate, 160 samples last 20 ms.
constexpr int kBlockSamples = 160;
constexpr int kBlocks = 60; // 1.2 s

// Probes the encoder with one 20 ms frame of constant PCM. The round-trip test uses the answer to
// choose what it demands of the iLBC rows.
bool IlbcEncoderIsReal() {
  OrvaLib::IlbcEncoder encoder(20);
  std::vector<int16_t> pcm(160, 1000);
  uint8_t frame[64] = {};
  return encoder.encode(pcm.data(), frame);
}

// Encodes the signal in 20 ms blocks; the bytes of each block.
std::vector<std::vector<uint8_t>> EncodeBlocks(IAudioCodec& codec, const std::vector<int16_t>& pcm, bool* ok) {
  std::vector<std::vector<uint8_t>> blocks;
  *ok = true;
  // Only whole blocks are encoded, and a shorter tail would be dropped. The tests pass 60 * 160 =
  // 9600 samples, which gives exactly 60 blocks.
  for (size_t at = 0; at + kBlockSamples <= pcm.size(); at += kBlockSamples) {
    std::vector<uint8_t> out(2048);
    // Goes in as the room in out and comes back as the bytes written. Zero bytes with a successful
    // result means the codec is still collecting a frame.
    unsigned capacity = static_cast<unsigned>(out.size());
    if (!codec.Encode(reinterpret_cast<const uint8_t*>(pcm.data() + at), kBlockSamples * 2, out.data(), &capacity)) {
      *ok = false;
      return blocks;
    }
    out.resize(capacity);
    // Empty results are kept too, so that index i still names the i-th 20 ms block when sizes are
    // checked against a repeating pattern.
    blocks.push_back(out);
  }
  return blocks;
}

// One decoder takes the blocks in order, since its state carries over from block to block. Empty
// blocks are passed as well and must also return 1. EXPECT is used because gtest's ASSERT macros
// need a function returning void.
std::vector<int16_t> DecodeBlocks(IAudioCodec& codec, const std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<int16_t> pcm;
  for (const auto& block : blocks) {
    std::vector<int16_t> out(4096);
    // Decode counts bytes while out counts samples: 4096 samples are 8192 bytes, and the result is
    // halved again below.
    unsigned capacity = static_cast<unsigned>(out.size() * 2);
    EXPECT_EQ(1, codec.Decode(block.data(), static_cast<unsigned>(block.size()), reinterpret_cast<uint8_t*>(out.data()), &capacity));
    out.resize(capacity / 2);
    pcm.insert(pcm.end(), out.begin(), out.end());
  }
  return pcm;
}

void ExpectTonesKept(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, const std::string& what) {
  using namespace codec_signal;
  const size_t begin = 1600; // 200 ms for the codec to settle
  const size_t count = 4800;
  // Asks for 6800 samples. With the largest delay of 79 the measured window ends at 1600 + 79 +
  // 4800 = 6479, so it stays inside decoded.
  ASSERT_GE(decoded.size(), begin + count + 400) << what;
  // The two tones repeat every 80 samples, so the delay is found modulo that period.
  const int delay = DelaySamples(reference, decoded, 79, begin, count);
  // 4800 samples hold whole cycles of all four measured frequencies (300 at 500 Hz, 840 at 1400
  // Hz, 570 at 950 Hz, 1560 at 2600 Hz), so the wanted tones do not leak into the two control
  // readings. Changing count can break this.
  const double a = ToneAmplitude(decoded, begin + delay, count, kToneAHz);
  const double b = ToneAmplitude(decoded, begin + delay, count, kToneBHz);
  const double between = ToneAmplitude(decoded, begin + delay, count, 950.0);
  const double above = ToneAmplitude(decoded, begin + delay, count, 2600.0);
  EXPECT_GT(a, 0.4 * kToneAmplitude) << what << " delay " << delay;
  EXPECT_GT(b, 0.4 * kToneAmplitude) << what << " delay " << delay;
  EXPECT_LT(between, 0.1 * kToneAmplitude) << what;
  EXPECT_LT(above, 0.1 * kToneAmplitude) << what;
}

struct CodecRow {
  const char* name;
  int payloadType;
  // Block i is checked against entry i modulo the pattern's length. G723 codes 240 samples at a
  // time: 160 samples give nothing, 320 give one frame and leave 80, and 240 give another and
  // leave none, hence 0, 24, 24.
  std::vector<unsigned> bytesPerBlock; // repeating pattern of encoded bytes per 20 ms block
  bool waveformCodec;                  // G.711: judged by SNR
  bool needsIlbcEncoder;
};

const std::vector<CodecRow> kCodecs = {
    {"PCMU", ENGINE_PAYLOAD_PCMU, {160}, true, false},
    {"PCMA", ENGINE_PAYLOAD_PCMA, {160}, true, false},
    {"GSM", ENGINE_PAYLOAD_GSM, {33}, false, false},
    {"G723", ENGINE_PAYLOAD_G723, {0, 24, 24}, false, false},
    {"G729", ENGINE_PAYLOAD_G729, {20}, false, false},
    {"iLBC30", ENGINE_PAYLOAD_ILBC_30MS, {0, 50, 50}, false, true},
    {"iLBC20", ENGINE_PAYLOAD_ILBC_20MS, {38}, false, true},
    {"Speex", ENGINE_PAYLOAD_SPEEX, {62}, false, false},
};

TEST(CodecRoundTrip, EveryPayloadTypeKeepsTheTonesAndItsFrameSize) {
  const auto input = codec_signal::TwoTones(kBlocks * kBlockSamples);
  const bool ilbcReal = IlbcEncoderIsReal();
  for (const CodecRow& row : kCodecs) {
    SCOPED_TRACE(row.name);
    CodecPtr encoder(OrvaLib::CreateAudioCodec(row.payloadType));
    // A separate instance, so decoding cannot lean on state left by encoding.
    CodecPtr decoder(OrvaLib::CreateAudioCodec(row.payloadType));
    ASSERT_TRUE(encoder && decoder);
    bool ok = false;
    const auto blocks = EncodeBlocks(*encoder, input, &ok);
    if (row.needsIlbcEncoder && !ilbcReal) {
      // Until our iLBC encoder codes frames, encoding must fail: never PCM under iLBC.
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(row.bytesPerBlock[i % row.bytesPerBlock.size()], blocks[i].size()) << "block " << i;
    }
    const auto decoded = DecodeBlocks(*decoder, blocks);
    if (row.waveformCodec) {
      // SnrDb indexes both signals without a bounds check and looks for no delay, so the lengths
      // must match first.
      ASSERT_EQ(input.size(), decoded.size());
      EXPECT_GE(codec_signal::SnrDb(input, decoded, 0, input.size()), 35.0);
    } else {
      ExpectTonesKept(input, decoded, row.name);
    }
  }
}

TEST(CodecRoundTrip, OurEncodersReadByLibavcodecDecodersKeepTheTones) {
  struct Row {
    const char* name;
    int payloadType;
    AVCodecID decoderId;
    int blockAlignBytes;
    unsigned frameBytes;
  };
  const Row rows[] = {
      {"GSM", ENGINE_PAYLOAD_GSM, AV_CODEC_ID_GSM, 33, 33},
      {"G729", ENGINE_PAYLOAD_G729, AV_CODEC_ID_G729, 10, 10},
      {"G723", ENGINE_PAYLOAD_G723, AV_CODEC_ID_G723_1, 24, 24},
  };
  const auto input = codec_signal::TwoTones(kBlocks * kBlockSamples);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CodecPtr encoder(OrvaLib::CreateAudioCodec(row.payloadType));
    bool ok = false;
    const auto blocks = EncodeBlocks(*encoder, input, &ok);
    ASSERT_TRUE(ok);
    OrvaLib::AvAudioDecoder reference(row.decoderId, row.blockAlignBytes);
    ASSERT_TRUE(reference.IsOpen());
    std::vector<int16_t> decoded;
    for (const auto& block : blocks) {
      // Splits a block into single frames for the decoder: a 20-byte G729 block is read at 0 and
      // 10, and an empty G723 block is skipped.
      for (size_t at = 0; at + row.frameBytes <= block.size(); at += row.frameBytes) {
        int16_t pcm[480];
        const int n = reference.Decode(block.data() + at, row.frameBytes, pcm, 480);
        // A zero or negative count would make the range inserted below empty or invalid.
        ASSERT_GT(n, 0);
        decoded.insert(decoded.end(), pcm, pcm + n);
      }
    }
    ExpectTonesKept(input, decoded, row.name);
  }
}

} // namespace
