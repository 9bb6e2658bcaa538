// The codecs' table, capacity and framing rules, and the encoder stage.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec_signal.h"
#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_codec.h"
#include "core/media/audio/audio_option.h"
#include "core/media/audio/audio_processer.h"
#include "core/media/audio/codec_g711.h"
#include "core/media/audio/codec_speex.h"

namespace {

using OrvaLib::CCodecG711;
using OrvaLib::IAudioCodec;
using Law = CCodecG711::Law;

using codec_signal::CodecPtr;

unsigned EncodeBytes(IAudioCodec& codec, const std::vector<int16_t>& pcm, unsigned capacity = 2048, int* result = nullptr) {
  std::vector<uint8_t> out(4096);
  const int r = codec.Encode(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<unsigned>(pcm.size() * 2), out.data(), &capacity);
  if (result != nullptr) *result = r;
  return capacity;
}

unsigned DecodeBytes(IAudioCodec& codec, const std::vector<uint8_t>& frames, unsigned capacity = 8192) {
  std::vector<uint8_t> out(16384);
  EXPECT_EQ(1, codec.Decode(frames.data(), static_cast<unsigned>(frames.size()), out.data(), &capacity));
  return capacity;
}

TEST(G711, EveryCodeSurvivesDecodeEncodeDecode) {
  for (Law law : {Law::kMu, Law::kA}) {
    for (int code = 0; code < 256; ++code) {
      const int16_t sample = CCodecG711::DecodeSample(law, static_cast<uint8_t>(code));
      const int16_t again = CCodecG711::DecodeSample(law, CCodecG711::EncodeSample(law, sample));
      EXPECT_EQ(sample, again) << "law " << int(law) << " code " << code;
    }
  }
}

TEST(G711, TablesMatchTheReferenceAtTheirEdges) {
  struct Row {
    Law law;
    int16_t sample;
    uint8_t code;
  };
  // Expansion values from the ITU-T G.711 tables; compression of edge samples.
  const Row decodeRows[] = {
      {Law::kMu, 0, 0xFF}, {Law::kMu, -32124, 0x00}, {Law::kMu, 32124, 0x80}, {Law::kMu, 0, 0x7F},
      {Law::kA, 8, 0xD5},  {Law::kA, -8, 0x55},      {Law::kA, 32256, 0xAA}, {Law::kA, -32256, 0x2A},
  };
  for (const Row& r : decodeRows) EXPECT_EQ(r.sample, CCodecG711::DecodeSample(r.law, r.code)) << int(r.code);

  const Row encodeRows[] = {
      {Law::kMu, 0, 0xFF},     {Law::kMu, 32767, 0x80},  {Law::kMu, -32768, 0x00}, {Law::kMu, -4, 0x7F},
      {Law::kA, 0, 0xD5},      {Law::kA, 32767, 0xAA},   {Law::kA, -32768, 0x2A},  // largest negative, not a wrapped positive
      {Law::kA, -16, 0x54},    // a negative sample is coded by its plain magnitude
  };
  for (const Row& r : encodeRows) EXPECT_EQ(r.code, CCodecG711::EncodeSample(r.law, r.sample)) << r.sample;

  // -1 ... -4 share the table index 0x3FFF.
  for (Law law : {Law::kMu, Law::kA}) {
    for (int16_t s : {-1, -2, -3}) EXPECT_EQ(CCodecG711::EncodeSample(law, -4), CCodecG711::EncodeSample(law, s));
  }
}

TEST(CodecCapacity, TooSmallAnOutputFailsAndConsumesNothing) {
  const auto pcm = codec_signal::TwoTones(480);
  for (int pt : {0, 3, 4, 8, 18, 99}) {
    SCOPED_TRACE(pt);
    CodecPtr codec(OrvaLib::CreateAudioCodec(pt));
    CodecPtr fresh(OrvaLib::CreateAudioCodec(pt));
    int result = -1;
    EXPECT_EQ(0u, EncodeBytes(*codec, pcm, 1, &result));
    EXPECT_EQ(0, result);
    // Nothing was buffered by the failed call: the output matches a codec that never saw it.
    EXPECT_EQ(EncodeBytes(*fresh, pcm), EncodeBytes(*codec, pcm));

    std::vector<uint8_t> frames(240, 0xD5);
    std::vector<uint8_t> out(16);
    unsigned capacity = 16;
    EXPECT_EQ(0, codec->Decode(frames.data(), static_cast<unsigned>(frames.size()), out.data(), &capacity));
    EXPECT_EQ(0u, capacity);
  }
}

TEST(CodecDecode, FailedFramesWriteNothingAndPartialFramesAreIgnored) {
  CodecPtr gsm(OrvaLib::CreateAudioCodec(ENGINE_PAYLOAD_GSM));
  CodecPtr encoder(OrvaLib::CreateAudioCodec(ENGINE_PAYLOAD_GSM));
  const auto pcm = codec_signal::TwoTones(160);
  std::vector<uint8_t> good(33);
  unsigned capacity = 33;
  ASSERT_EQ(1, encoder->Encode(reinterpret_cast<const uint8_t*>(pcm.data()), 320, good.data(), &capacity));
  std::vector<uint8_t> bad(33, 0x00); // a GSM frame starts with the 0xD nibble
  std::vector<uint8_t> input = bad;
  input.insert(input.end(), good.begin(), good.end());
  input.insert(input.end(), good.begin(), good.begin() + 20); // trailing partial frame
  EXPECT_EQ(320u, DecodeBytes(*gsm, input));

  CodecPtr ilbc20(OrvaLib::CreateAudioCodec(ENGINE_PAYLOAD_ILBC_20MS));
  EXPECT_EQ(320u, DecodeBytes(*ilbc20, std::vector<uint8_t>(45, 0x11)));
}

TEST(G723, EncodesAFrameEveryBlockAndAHalfAndReadsEveryRate) {
  CodecPtr codec(OrvaLib::CreateAudioCodec(ENGINE_PAYLOAD_G723));
  EXPECT_EQ(0, codec->SetMode(5300)); // libavcodec cannot send 5.3 kbit/s
  const auto pcm = codec_signal::TwoTones(160 * 6);
  std::vector<unsigned> sizes;
  std::vector<uint8_t> frame63;
  for (int i = 0; i < 6; ++i) {
    std::vector<int16_t> block(pcm.begin() + 160 * i, pcm.begin() + 160 * (i + 1));
    std::vector<uint8_t> out(64);
    unsigned capacity = 64;
    ASSERT_EQ(1, codec->Encode(reinterpret_cast<const uint8_t*>(block.data()), 320, out.data(), &capacity));
    sizes.push_back(capacity);
    if (capacity == 24) frame63.assign(out.begin(), out.begin() + 24);
  }
  EXPECT_EQ((std::vector<unsigned>{0, 24, 24, 0, 24, 24}), sizes);
  EXPECT_EQ(0, frame63[0] & 3); // rate bits: 6.3 kbit/s

  // A 6.3 kbit/s frame, a 5.3 kbit/s frame and a SID frame in one payload.
  std::vector<uint8_t> mixed = frame63;
  std::vector<uint8_t> frame53(20, 0);
  frame53[0] = 0x01;
  std::vector<uint8_t> sid(4, 0);
  sid[0] = 0x02;
  mixed.insert(mixed.end(), frame53.begin(), frame53.end());
  mixed.insert(mixed.end(), sid.begin(), sid.end());
  EXPECT_EQ(3u * 480u, DecodeBytes(*codec, mixed));
  // A cut 6.3 kbit/s frame is ignored, not read past its end.
  EXPECT_EQ(0u, DecodeBytes(*codec, std::vector<uint8_t>(frame63.begin(), frame63.begin() + 12)));
}

TEST(Speex, ModeTableSetsTheFrameSize) {
  struct Row {
    int mode;
    unsigned frameBytes;
  };
  const Row rows[] = {{0, 6},   {2150, 6},  {1, 10},  {3950, 10}, {2, 15},  {5950, 15},  {3, 20},  {4, 20},
                      {8000, 20}, {5, 28}, {6, 28}, {11000, 28}, {7, 38}, {8, 38}, {15000, 38}, {9, 46},
                      {18200, 46}, {10, 62}, {24600, 62}};
  const auto pcm = codec_signal::TwoTones(160);
  for (const Row& r : rows) {
    OrvaLib::CCodecSpeex codec;
    EXPECT_EQ(1, codec.SetMode(r.mode));
    EXPECT_EQ(r.frameBytes, EncodeBytes(codec, pcm)) << "mode " << r.mode;
  }
  // An unknown mode sets quality 3 and keeps the frame size of the mode before it.
  OrvaLib::CCodecSpeex codec;
  codec.SetMode(10);
  EXPECT_EQ(1, codec.SetMode(12345));
  EXPECT_EQ(20u, EncodeBytes(codec, pcm));
}

TEST(AudioProcesser, KeepsTheCodecForTheSamePayloadTypeAndChecksItsOutput) {
  OrvaLib::CAudioProcesser stage;
  int value = 0;
  EXPECT_EQ(1, stage.GetOption(AUDIO_OPTION_PAYLOAD_TYPE, &value));
  EXPECT_EQ(-1, value);
  EXPECT_EQ(0, stage.SetOption(AUDIO_OPTION_AEC, &value));

  auto pcm = codec_signal::TwoTones(160);
  std::vector<uint8_t> out(2048);
  AudioBlock in;
  in.sequence = 7;
  in.timeMs = 1234;
  in.data = reinterpret_cast<uint8_t*>(pcm.data());
  in.lengthBytes = 320;
  auto process = [&](int capacity) {
    AudioBlock o;
    o.data = out.data();
    o.lengthBytes = capacity;
    const int r = stage.Process(&in, &o);
    return std::make_pair(r, o);
  };

  // No codec: PCM copied, stamped with the stage's payload type; a short output fails.
  const int unknown = 55;
  stage.SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &unknown);
  auto [r1, o1] = process(2048);
  EXPECT_EQ(1, r1);
  EXPECT_EQ(320, o1.lengthBytes);
  EXPECT_EQ(55, o1.payloadType);
  EXPECT_EQ(7, o1.sequence);
  EXPECT_EQ(1234u, o1.timeMs);
  EXPECT_EQ(0, process(100).first);

  // G.723.1 keeps its partial frame when the same payload type is set again...
  const int g723 = ENGINE_PAYLOAD_G723;
  stage.SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &g723);
  EXPECT_EQ(0, process(2048).second.lengthBytes);
  stage.SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &g723);
  EXPECT_EQ(24, process(2048).second.lengthBytes);
  // ...and drops it with a codec change.
  EXPECT_EQ(24, process(2048).second.lengthBytes); // buffer now empty
  EXPECT_EQ(0, process(2048).second.lengthBytes);  // 160 buffered
  const int pcmu = ENGINE_PAYLOAD_PCMU;
  stage.SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &pcmu);
  stage.SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &g723);
  EXPECT_EQ(0, process(2048).second.lengthBytes);
}

} // namespace
