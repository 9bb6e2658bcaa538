#pragma once
// Builds small AVI files byte by byte, so each index form and each damage can be laid
// out exactly: one video stream (stream 0) and optionally one audio stream (stream 1)
// whose chunks are interleaved with the frames.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace avitest {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put64(Bytes& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}
inline void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
inline void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline Bytes Chunk(const char* id, const Bytes& data) {
  Bytes b;
  PutId(b, id);
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}
inline Bytes List(const char* type, const Bytes& data) {
  Bytes inner;
  PutId(inner, type);
  inner.insert(inner.end(), data.begin(), data.end());
  return Chunk("LIST", inner);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

enum class Index { kIdx1Absolute, kIdx1Relative, kNone, kOpenDml, kOpenDmlNoIndex };

struct Spec {
  int width = 4;
  int height = 2;
  uint32_t rate = 25;
  uint32_t scale = 1;
  const char* handler = "DIB ";
  uint32_t compression = 0;  // BI_RGB
  int frames = 3;
  bool audio = true;
  Index index = Index::kIdx1Absolute;
  std::vector<Bytes> frameData;  // when given: the frames' contents, in turn
};

// Frame i: every byte is i * 16 + its position modulo 16, so frames differ and each
// byte's place shows.
inline Bytes FrameBytes(const Spec& s, int i) {
  size_t length = static_cast<size_t>(s.width) * s.height * 3;
  if (s.compression != 0) length = length / 2;
  Bytes f(length);
  for (size_t k = 0; k < length; ++k) f[k] = static_cast<uint8_t>(i * 16 + k % 16);
  return f;
}

inline Bytes Build(const Spec& s) {
  const bool odml = s.index == Index::kOpenDml || s.index == Index::kOpenDmlNoIndex;
  Bytes strh;
  PutId(strh, "vids");
  PutId(strh, s.handler);
  Put32(strh, 0);
  Put32(strh, 0);
  Put32(strh, 0);
  Put32(strh, s.scale);
  Put32(strh, s.rate);
  Put32(strh, 0);
  Put32(strh, static_cast<uint32_t>(s.frames));
  strh.resize(56, 0);
  Bytes strf;
  Put32(strf, 40);
  Put32(strf, static_cast<uint32_t>(s.width));
  Put32(strf, static_cast<uint32_t>(s.height));
  Put16(strf, 1);
  Put16(strf, s.compression == 0 ? 24 : 12);
  Put32(strf, s.compression);
  strf.resize(40, 0);
  // The super index's single entry is patched once the standard index's place is known.
  Bytes indx;
  Put16(indx, 4);
  indx.push_back(0);
  indx.push_back(0);
  Put32(indx, 1);
  PutId(indx, "00db");
  indx.resize(24, 0);
  Put64(indx, 0);
  Put32(indx, 0);
  Put32(indx, static_cast<uint32_t>(s.frames));
  Bytes videoList = Cat({Chunk("strh", strh), Chunk("strf", strf)});
  if (s.index == Index::kOpenDml) videoList = Cat({videoList, Chunk("JUNK", Bytes(4, 0)), Chunk("indx", indx)});
  Bytes hdrlBody = Cat({Chunk("avih", Bytes(56, 0)), List("strl", videoList)});
  if (s.audio) {
    Bytes ah;
    PutId(ah, "auds");
    Put32(ah, 0);
    ah.resize(56, 0);
    Bytes af;
    Put16(af, 1);
    Put16(af, 1);
    Put32(af, 8000);
    Put32(af, 16000);
    Put16(af, 2);
    Put16(af, 16);
    hdrlBody = Cat({hdrlBody, List("strl", Cat({Chunk("strh", ah), Chunk("strf", af)}))});
  }
  if (odml) {
    Bytes dmlh;
    Put32(dmlh, static_cast<uint32_t>(s.frames));
    hdrlBody = Cat({hdrlBody, List("odml", Chunk("dmlh", dmlh))});
  }
  Bytes hdrl = List("hdrl", hdrlBody);

  const size_t moviStart = 12 + hdrl.size() + 12;  // first chunk inside movi
  Bytes movi;
  Bytes idx1;
  std::vector<std::pair<uint32_t, uint32_t>> videoChunks;  // offset from movi start, size
  for (int i = 0; i < s.frames; ++i) {
    if (s.audio) {
      Bytes sound(6, static_cast<uint8_t>(0xA0 + i));
      PutId(idx1, "01wb");
      Put32(idx1, 0);
      Put32(idx1, static_cast<uint32_t>(movi.size() + (s.index == Index::kIdx1Relative ? 4 : moviStart)));
      Put32(idx1, 6);
      movi = Cat({movi, Chunk("01wb", sound)});
    }
    Bytes frame = s.frameData.empty() ? FrameBytes(s, i) : s.frameData[static_cast<size_t>(i) % s.frameData.size()];
    videoChunks.emplace_back(static_cast<uint32_t>(movi.size()), static_cast<uint32_t>(frame.size()));
    PutId(idx1, "00db");
    Put32(idx1, 0x10);
    Put32(idx1, static_cast<uint32_t>(movi.size() + (s.index == Index::kIdx1Relative ? 4 : moviStart)));
    Put32(idx1, static_cast<uint32_t>(frame.size()));
    // The scan must step into lists: the second frame sits in a "rec " list.
    movi = Cat({movi, i == 1 && s.index == Index::kNone ? List("rec ", Chunk("00db", frame)) : Chunk("00db", frame)});
    if (i == 1 && s.index == Index::kNone) videoChunks.back().first += 12;
  }
  Bytes file;
  PutId(file, "RIFF");
  Put32(file, 0);
  PutId(file, "AVI ");
  file = Cat({file, hdrl, List("movi", movi)});
  if (s.index == Index::kIdx1Absolute || s.index == Index::kIdx1Relative) file = Cat({file, Chunk("idx1", idx1)});
  if (s.index == Index::kOpenDml) {
    Bytes ix;
    Put16(ix, 2);
    ix.push_back(0);
    ix.push_back(1);
    Put32(ix, static_cast<uint32_t>(s.frames));
    PutId(ix, "00db");
    Put64(ix, moviStart);  // base: entries give the data's offset from the movi start
    Put32(ix, 0);
    for (size_t i = 0; i < videoChunks.size(); ++i) {
      Put32(ix, videoChunks[i].first + 8);
      // Every other frame is marked as not a key frame.
      Put32(ix, videoChunks[i].second | (i % 2 ? 0x80000000u : 0));
    }
    size_t ixAt = file.size();
    file = Cat({file, Chunk("ix00", ix)});
    // The super index entry: offset and size of the standard index.
    size_t indxAt = 0;
    for (size_t at = 0; at + 4 <= file.size(); ++at) {
      if (std::memcmp(file.data() + at, "indx", 4) == 0) {
        indxAt = at;
        break;
      }
    }
    size_t entry = indxAt + 8 + 24;
    Set32(file, entry, static_cast<uint32_t>(ixAt));
    Set32(file, entry + 4, 0);
    Set32(file, entry + 8, static_cast<uint32_t>(ix.size() + 8));
  }
  Set32(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

inline void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace avitest
