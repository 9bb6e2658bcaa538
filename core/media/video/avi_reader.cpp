/*
 * Opens an AVI file, indexes its video and audio chunks and hands out the stored video frames one
 * after another. Opening walks the top-level chunks, parses a copy of the header list for the
 * stream formats, then builds the index from OpenDML indexes, from idx1, or by searching the data
 * itself. Frames are read at absolute positions taken from that index, so the only reading
 * position is the reader's currentFrame. The last error is one process-wide code, reset by each
 * open. Some damaged or unsupported files still open, but without an index, and reading a frame
 * from them fails.
 */
#include "core/media/video/avi_reader.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// All readers and threads share this code, so it tells of the latest failure anywhere. Relaxed
// order is enough because no other data is published through it.
std::atomic<int> g_error{kAviNoError};

void SetError(int code) { g_error.store(code, std::memory_order_relaxed); }

// Larger header lists are not AVI headers but a damaged size; the cap keeps a hostile
// file from making us allocate its whole length for them.
constexpr uint64_t kMaxHeaderListBytes = 16u << 20;
constexpr size_t kMaxAudioTracks = 8;

// Values are put together byte by byte, so the pointer needs no alignment and the host's byte
// order does not matter.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

bool IdIsNoCase(const uint8_t* p, const char* id) {
  for (int i = 0; i < 4; ++i) {
    if (std::tolower(p[i]) != std::tolower(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}
// Chunks start at even offsets, so an odd size is followed by one filler byte: 5 becomes 6. In 64
// bits even a size of 0xFFFFFFFF is rounded up without wrapping.
uint64_t Padded(uint64_t size) { return size + (size & 1); }

// Reads exactly length bytes at position, retrying short and interrupted reads.
bool ReadAt(int fd, uint64_t position, void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    // The end of the file counts as failure, so the caller never works on a partly filled buffer.
    // A length of zero succeeds without reading.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Subtracting avoids a sum that could wrap: with position 10, end 100 and a length of 2^64 - 1,
// the sum would be 9 and seem to fit, while 90 bytes left is plainly too few.
bool Fits(uint64_t position, uint64_t length, uint64_t end) {
  return position <= end && length <= end - position;
}

// Writes five bytes including the terminator. Stream 1 with "wb" gives "01wb"; only the last two
// decimal digits are kept.
void MakeTag(char* tag, int stream, const char* suffix) {
  tag[0] = static_cast<char>('0' + stream / 10 % 10);
  tag[1] = static_cast<char>('0' + stream % 10);
  tag[2] = suffix[0];
  tag[3] = suffix[1];
  tag[4] = 0;
}

// The top-level walk: the header list copied, the movi list located, idx1 copied.
void WalkTopLevel(AviReader& r, std::vector<uint8_t>& headerList, bool& haveHeader, bool& haveMovi) {
  // The first 12 bytes are the RIFF id, its size and the "AVI " type, checked by AviReader_open
  // before this walk.
  uint64_t position = 12;
  while (Fits(position, 8, r.fileSizeBytes)) {
    uint8_t header[12];
    if (!ReadAt(r.fd, position, header, 8)) return;
    uint64_t size = Le32(header + 4);
    uint64_t data = position + 8;
    // The filler byte counts for the step but not for the size: a chunk at 12 with size 5 has its
    // data at 20 and the next chunk at 26.
    uint64_t next = data + Padded(size);
    if (IdIsNoCase(header, "LIST") && size >= 4 && ReadAt(r.fd, data, header + 8, 4)) {
      if (IdIsNoCase(header + 8, "hdrl") && !haveHeader) {
        uint64_t length = size - 4;
        // Giving up here leaves haveHeader false, which the open reports as a missing header list.
        if (!Fits(data + 4, length, r.fileSizeBytes) || length > kMaxHeaderListBytes) return;
        headerList.resize(length);
        if (!ReadAt(r.fd, data + 4, headerList.data(), length)) return;
        haveHeader = true;
      } else if (IdIsNoCase(header + 8, "movi") && !haveMovi) {
        haveMovi = true;
        // This is the first byte after the "movi" id, where the first chunk header stands.
        // IndexFromEntries and BuildIndex correct for those 4 bytes when idx1 offsets count from
        // the id.
        r.moviPositionBytes = data + 4;
        // A file cut short still plays what it holds.
        r.moviEndBytes = Fits(data, size, r.fileSizeBytes) ? data + size : r.fileSizeBytes;
      }
    } else if (IdIsNoCase(header, "idx1") && r.idx1.empty()) {
      // An idx1 that runs past the end of the file is ignored, which leaves BuildIndex to find the
      // chunks another way.
      if (Fits(data, size, r.fileSizeBytes)) {
        // Only whole 16-byte entries are kept: 100 bytes become 96.
        std::vector<uint8_t> copy(size - size % 16);
        if (ReadAt(r.fd, data, copy.data(), copy.size())) r.idx1 = std::move(copy);
      }
    }
    if (next <= position) return;
    position = next;
  }
}

// Collects the file offsets of the standard indexes: a 24-byte head, then 16-byte entries whose
// first 8 bytes are the offset. A nonzero sub-type is only reported, and parsing goes on.
void ReadSuperIndex(const uint8_t* data, uint64_t size, std::vector<uint64_t>& offsets) {
  if (size < 24) return;
  if (data[2] != 0) std::fputs("Invalid Header, bIndexSubType != 0\n", stderr);
  uint64_t inUse = Le32(data + 4);
  uint64_t fit = (size - 24) / 16;
  // The declared count is limited to what the chunk can hold: a size of 56 has room for (56 - 24)
  // / 16 = 2 entries, whatever the head says.
  uint64_t count = inUse < fit ? inUse : fit;
  offsets.clear();
  for (uint64_t i = 0; i < count; ++i) offsets.push_back(Le64(data + 24 + i * 16));
}

// Walks the header list's chunks; false when the parse is to end here (DV type 1, too
// many audio tracks) without an error code.
bool ParseHeaderList(AviReader& r, const std::vector<uint8_t>& list) {
  // `last` stays set after the stream's format chunk, so an index chunk further on still finds its
  // stream. The two awaiting flags are shorter-lived and end with the first format chunk.
  enum class Last { None, Video, Audio } last = Last::None;
  bool awaitingVideoFormat = false;
  bool awaitingAudioFormat = false;
  bool haveVideoHeader = false;
  int streamNumber = -1;
  const uint64_t end = list.size();
  uint64_t position = 0;
  while (Fits(position, 8, end)) {
    const uint8_t* header = list.data() + position;
    uint64_t size = Le32(header + 4);
    if (IdIsNoCase(header, "LIST")) {
      // Only the list's id, size and type are skipped, so nested lists are walked as one flat run
      // of chunks.
      position += 12;
      continue;
    }
    const uint8_t* data = header + 8;
    // A chunk cut off by the end of the list ends the walk, but what was read before it is kept
    // and counts as success.
    if (!Fits(position + 8, size, end)) return true;
    if (IdIsNoCase(header, "strh") && size >= 36) {
      // Every stream header with enough data is counted, including kinds that are ignored, because
      // the chunk tags in the movi list carry the stream's place in this order.
      ++streamNumber;
      awaitingVideoFormat = awaitingAudioFormat = false;
      // Only the first video stream is used. A later one falls through to Last::None, so its
      // format and index chunks are passed over.
      if (IdIsNoCase(data, "vids") && !haveVideoHeader) {
        haveVideoHeader = true;
        std::memcpy(r.compressor, data + 4, 4);
        uint32_t scale = Le32(data + 20);
        uint32_t rate = Le32(data + 24);
        // A rate of 30000 with a scale of 1001 gives about 29.97; a scale of zero gives 0 instead
        // of a division by zero.
        r.framesPerSecond = scale == 0 ? 0.0 : static_cast<double>(rate) / scale;
        // This is the count the header claims; BuildIndex replaces it with the number of frames it
        // indexed.
        r.frameCount = static_cast<long>(Le32(data + 32));
        r.videoStreamNumber = streamNumber;
        awaitingVideoFormat = true;
        last = Last::Video;
      } else if (IdIsNoCase(data, "auds")) {
        if (r.audio.size() >= kMaxAudioTracks) {
          std::fprintf(stderr, "error - only %d audio tracks supported\n", static_cast<int>(kMaxAudioTracks));
          return false;
        }
        r.audio.emplace_back();
        r.audio.back().streamNumber = streamNumber;
        awaitingAudioFormat = true;
        last = Last::Audio;
      } else if (IdIsNoCase(data, "iavs")) {
        std::fputs("AVILIB: error - DV AVI Type 1 no supported\n", stderr);
        return false;
      } else {
        last = Last::None;
      }
    } else if (IdIsNoCase(header, "strf")) {
      if (awaitingVideoFormat && size >= 40) {
        // The whole chunk is kept, including anything after the 40-byte bitmap header.
        // AviReader_open takes an empty videoFormat as having no video.
        r.videoFormat.assign(data, data + size);
        r.width = static_cast<int32_t>(Le32(data + 4));
        r.height = static_cast<int32_t>(Le32(data + 8));
        std::memcpy(r.compressionCode, data + 16, 4);
      } else if (awaitingAudioFormat && size >= 16) {
        AviAudioTrack& track = r.audio.back();
        track.formatTag = Le16(data);
        track.channels = Le16(data + 2);
        // Clearing the top bit keeps a damaged rate from turning negative.
        track.rateHz = static_cast<int>(Le32(data + 4) & 0x7FFFFFFF);
        track.bits = Le16(data + 14);
        // Dividing bytes per second by 125 is the same as times 8 and over 1000: 176400 gives 1411
        // kbit/s.
        track.rateKbps = static_cast<int>((Le32(data + 8) & 0x1FFFFFFF) / 125);
      }
      awaitingVideoFormat = awaitingAudioFormat = false;
    } else if (IdIsNoCase(header, "dmlh")) {
      // A nonzero total marks the file as OpenDML for BuildIndex: without any usable index it then
      // gets the byte crawl instead of the movi scan.
      if (size >= 4) r.totalFramesOpenDml = Le32(data);
    } else if (IdIsNoCase(header, "indx")) {
      if (last == Last::Video) {
        ReadSuperIndex(data, size, r.videoSuperIndexOffsets);
        r.hasVideoSuperIndex = !r.videoSuperIndexOffsets.empty();
      } else if (last == Last::Audio) {
        ReadSuperIndex(data, size, r.audio.back().superIndexOffsets);
      }
    } else if (!IdIsNoCase(header, "JUNK")) {
      // An unknown chunk between a stream's header and its format cancels the wait, while a JUNK
      // filler does not.
      awaitingVideoFormat = awaitingAudioFormat = false;
    }
    position += 8 + Padded(size);
  }
  return true;
}

// Appends the chunks of the standard indexes the super index points at; false on a
// damaged index (the parse ends there).
bool ReadStandardIndexes(const AviReader& r, const std::vector<uint64_t>& offsets,
                         std::vector<AviIndexEntry>& out) {
  // Each offset leads to a 32-byte head followed by 8-byte entries, which are appended to `out` in
  // the order of the super index.
  for (uint64_t offset : offsets) {
    uint8_t header[32];
    if (!Fits(offset, 32, r.fileSizeBytes) || !ReadAt(r.fd, offset, header, 32)) {
      std::fprintf(stderr, "(%s) cannot read from offset 0x%llx; broken (incomplete) file?\n", "AviReader_open",
                   static_cast<unsigned long long>(offset));
      return false;
    }
    uint64_t size = Le32(header + 4);
    uint64_t inUse = Le32(header + 12);
    uint64_t base = Le64(header + 20);
    // The size leaves out the chunk's own 8-byte header, so 24 of the 32 head bytes are inside it:
    // a size of 40 leaves room for 2 entries.
    uint64_t fit = size >= 24 ? (size - 24) / 8 : 0;
    uint64_t count = inUse < fit ? inUse : fit;
    if (!Fits(offset + 32, count * 8, r.fileSizeBytes)) {
      std::fprintf(stderr, "(%s) cannot read from offset 0x%llx %ld bytes; broken (incomplete) file?\n",
                   "AviReader_open", static_cast<unsigned long long>(offset), static_cast<long>(size));
      return false;
    }
    // Every real chunk has an 8-byte header in the file, so more entries than that are
    // super index entries repeating one standard index: damage, not frames.
    if (out.size() + count > r.fileSizeBytes / 8) return false;
    std::vector<uint8_t> entries(count * 8);
    if (!ReadAt(r.fd, offset + 32, entries.data(), entries.size())) return false;
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t chunkSize = Le32(entries.data() + i * 8 + 4);
      AviIndexEntry entry;
      // Offsets are relative to the base in this index's head, which lets 32-bit values reach
      // chunks beyond 4 GiB.
      entry.positionBytes = base + Le32(entries.data() + i * 8);
      // The top bit is a mark, not part of the length: it means the chunk is no key frame.
      // 0x80000400 becomes length 1024 with flags 0, and without the bit the flag is 0x10, as in
      // idx1.
      entry.lengthBytes = chunkSize & 0x7FFFFFFF;
      entry.flags = (chunkSize & 0x80000000u) ? 0 : 0x10;
      out.push_back(entry);
    }
  }
  return true;
}

// Looks only at the two type letters; the stream digits before them are left for IndexFromEntries
// to match.
bool IsStreamChunk(const uint8_t* id) {
  char a = static_cast<char>(std::tolower(id[2]));
  char b = static_cast<char>(std::tolower(id[3]));
  return (a == 'd' && (b == 'b' || b == 'c')) || (a == 'w' && b == 'b');
}

// Rebuilds idx1-style entries (absolute offsets of the chunk headers) by walking the
// movi list, stepping into its lists.
std::vector<uint8_t> ScanMovi(const AviReader& r) {
  std::vector<uint8_t> entries;
  uint64_t position = r.moviPositionBytes;
  while (Fits(position, 8, r.moviEndBytes)) {
    uint8_t header[8];
    if (!ReadAt(r.fd, position, header, 8)) break;
    uint32_t size = Le32(header + 4);
    if (IdIsNoCase(header, "LIST")) {
      position += 12;
      continue;
    }
    // A chunk cut off by the end of the list or file is where the data ends.
    if (!Fits(position + 8, size, r.moviEndBytes)) break;
    if (IsStreamChunk(header)) {
      // The flags stay zero because a chunk header does not say whether it is a key frame, so
      // AviReader_readFrame reports 0 for frames found this way.
      uint8_t entry[16] = {};
      std::memcpy(entry, header, 4);
      uint64_t offset = position;
      // idx1 offsets are 32-bit; a chunk past 4 GiB belongs to an OpenDML file.
      if (offset > UINT32_MAX) break;
      // Stored low byte first, as Le32 reads it back. The offset is that of the chunk header in
      // the file, so these entries must be indexed as absolute.
      for (int i = 0; i < 4; ++i) entry[8 + i] = static_cast<uint8_t>(offset >> (8 * i));
      std::memcpy(entry + 12, header + 4, 4);
      entries.insert(entries.end(), entry, entry + 16);
    }
    position += 8 + Padded(size);
  }
  return entries;
}

// Checks an index entry against the file: the same id, here with exact case, and the same size
// must stand at the position.
bool HeaderAt(const AviReader& r, uint64_t position, const uint8_t* id, uint32_t size) {
  uint8_t header[8];
  if (!Fits(position, 8, r.fileSizeBytes) || !ReadAt(r.fd, position, header, 8)) return false;
  return std::memcmp(header, id, 4) == 0 && Le32(header + 4) == size;
}

// The running total is the number of bytes before the chunk: chunks of 100, 50 and 70 bytes get 0,
// 100 and 150. Both vectors must grow together, as they share their positions.
void AddAudioChunk(AviAudioTrack& track, AviIndexEntry entry) {
  uint64_t total = track.chunks.empty() ? 0 : track.runningTotalBytes.back() + track.chunks.back().lengthBytes;
  track.chunks.push_back(entry);
  track.runningTotalBytes.push_back(total);
}

// Builds the video and audio indexes from idx1-style entries.
bool IndexFromEntries(AviReader& r, const std::vector<uint8_t>& entries, bool absolute) {
  for (size_t at = 0; at + 16 <= entries.size(); at += 16) {
    const uint8_t* e = entries.data() + at;
    uint64_t offset = Le32(e + 8);
    AviIndexEntry entry;
    entry.flags = Le32(e + 4);
    entry.lengthBytes = Le32(e + 12);
    // Entries should point at the data, past the 8-byte chunk header. Relative offsets count from
    // the "movi" id, 4 bytes before moviPositionBytes, so the correction is 8 - 4 = 4: with the
    // list data at 2000, offset 4 gives 2008.
    entry.positionBytes = absolute ? offset + 8 : r.moviPositionBytes + 4 + offset;
    // Three characters are compared, so "00db" and "00dc" both count as video of stream 0. Audio
    // tags are compared in full.
    if (std::memcmp(e, r.videoTag, 3) == 0) {
      r.videoIndex.push_back(entry);
      continue;
    }
    for (AviAudioTrack& track : r.audio) {
      if (std::memcmp(e, track.tag, 4) == 0) AddAudioChunk(track, entry);
    }
  }
  return !r.videoIndex.empty();
}

// The last resort for OpenDML files without a usable index: a byte crawl over the data,
// advancing 4 bytes past anything that is not a stream 0/1 chunk.
void ReconstructIndex(AviReader& r) {
  std::fputs("[avilib] Reconstructing index...", stderr);
  uint64_t position = r.moviPositionBytes;
  uint64_t audioBytes = 0;
  long audioChunks = 0;
  // The crawl runs to the end of the file, not of the movi list, because an OpenDML file may go on
  // in further RIFF segments. It stops as soon as the promised number of frames is found.
  while (Fits(position, 8, r.fileSizeBytes) && r.videoIndex.size() < r.totalFramesOpenDml) {
    uint8_t header[8];
    if (!ReadAt(r.fd, position, header, 8)) break;
    uint32_t size = Le32(header + 4);
    char c = static_cast<char>(std::tolower(header[2]));
    char d = static_cast<char>(std::tolower(header[3]));
    bool video = (header[0] == '0' || header[1] == '0') && c == 'd' && (d == 'b' || d == 'c');
    bool sound = (header[0] == '0' || header[1] == '1') && c == 'w' && d == 'b';
    if (!video && !sound) {
      position += 4;
      continue;
    }
    // Video chunks are all marked as key frames here, since the crawl has nothing to tell them
    // apart.
    AviIndexEntry entry{position + 8, size, video ? 0x10u : 0u};
    if (video) {
      r.videoIndex.push_back(entry);
    } else if (!r.audio.empty()) {
      // Sound found by the crawl goes to the first track, whatever other tracks the header
      // declared.
      AddAudioChunk(r.audio.front(), entry);
      ++audioChunks;
      audioBytes += size;
    }
    position += 8 + Padded(size);
  }
  if (r.videoIndex.size() < r.totalFramesOpenDml) {
    std::fprintf(stderr, "\n[avilib] Uh? Some frames seems missing (%ld/%d)\n", static_cast<long>(r.videoIndex.size()),
                 static_cast<int>(r.totalFramesOpenDml));
  }
  std::fprintf(stderr, "done. nvi=%ld nai=%ld tot=%ld\n", static_cast<long>(r.videoIndex.size()), audioChunks,
               static_cast<long>(audioBytes));
}

// Builds the index; false with the error code set on failure. Returns true without an
// index when the parse ends early on a damaged OpenDML index.
bool BuildIndex(AviReader& r) {
  // The first video entry of idx1 decides whether that index is used and how its offsets count. An
  // OpenDML index still comes first when there is one; the searches through the data come last.
  bool useIdx1 = false;
  bool absolute = true;
  if (!r.idx1.empty()) {
    const uint8_t* first = nullptr;
    for (size_t at = 0; at + 16 <= r.idx1.size(); at += 16) {
      if (std::memcmp(r.idx1.data() + at, r.videoTag, 3) == 0) {
        first = r.idx1.data() + at;
        break;
      }
    }
    // An idx1 without any video entry ends the build as a file without video; the data is not
    // searched in that case.
    if (first == nullptr) {
      SetError(kAviNoVideo);
      return false;
    }
    uint64_t offset = Le32(first + 8);
    uint32_t size = Le32(first + 12);
    // Writers differ in where idx1 offsets start, so both readings are tried against the file:
    // from the start of the file, then from the "movi" id. If neither finds the chunk, the index
    // is not used.
    if (HeaderAt(r, offset, first, size)) {
      useIdx1 = true;
    } else if (r.moviPositionBytes + offset >= 4 && HeaderAt(r, r.moviPositionBytes + offset - 4, first, size)) {
      useIdx1 = true;
      absolute = false;
    }
  }

  if (r.hasVideoSuperIndex) {
    // Returning before hasVideoIndex is set lets the open succeed, while AviReader_readFrame still
    // refuses with kAviNeedsIndex even if some entries were collected.
    if (!ReadStandardIndexes(r, r.videoSuperIndexOffsets, r.videoIndex)) return true;
    for (size_t t = 0; t < r.audio.size(); ++t) {
      AviAudioTrack& track = r.audio[t];
      if (track.superIndexOffsets.empty()) {
        std::fprintf(stderr, "(%s) cannot read audio index for track %d\n", "AviReader_open", static_cast<int>(t));
        // A track without its own index just stays without chunks; the video and the other tracks
        // are still indexed.
        continue;
      }
      std::vector<AviIndexEntry> chunks;
      if (!ReadStandardIndexes(r, track.superIndexOffsets, chunks)) return true;
      for (const AviIndexEntry& chunk : chunks) AddAudioChunk(track, chunk);
    }
  } else if (useIdx1 || r.totalFramesOpenDml == 0) {
    if (!useIdx1) {
      // The scan's result takes the place of an idx1 that was missing or did not match the file.
      r.idx1 = ScanMovi(r);
      absolute = true;
    }
    if (!IndexFromEntries(r, r.idx1, absolute)) {
      SetError(kAviNoVideo);
      return false;
    }
  } else {
    ReconstructIndex(r);
  }
  r.frameCount = static_cast<long>(r.videoIndex.size());
  r.hasVideoIndex = true;
  return true;
}

}  // namespace

// Returns null with the error code set, or a reader the caller gives back through AviReader_close.
// With buildIndex false the formats can be queried but no frames read.
AviReader* AviReader_open(const char* path, bool buildIndex) {
  SetError(kAviNoError);
  AviReaderPtr handle(new (std::nothrow) AviReader);
  if (!handle) {
    SetError(kAviNoMemory);
    return nullptr;
  }
  AviReader& r = *handle;
  r.fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (r.fd < 0 || fstat(r.fd, &info) != 0) {
    SetError(kAviOpenFailed);
    return nullptr;
  }
  r.fileSizeBytes = static_cast<uint64_t>(info.st_size);
  // The vectors filled from here on can run out of memory; catching that here turns it into an
  // error code, so it does not reach the caller as an exception.
  try {
    uint8_t riff[12];
    if (!ReadAt(r.fd, 0, riff, 12)) {
      SetError(kAviReadFailed);
      return nullptr;
    }
    if (!IdIsNoCase(riff, "RIFF") || !IdIsNoCase(riff + 8, "AVI ")) {
      SetError(kAviNotAvi);
      return nullptr;
    }
    std::vector<uint8_t> headerList;
    bool haveHeader = false;
    bool haveMovi = false;
    WalkTopLevel(r, headerList, haveHeader, haveMovi);
    if (!haveHeader) {
      SetError(kAviNoHeaderList);
      return nullptr;
    }
    if (!haveMovi) {
      SetError(kAviNoMoviList);
      return nullptr;
    }
    // A parse that ended early still yields a reader with what was gathered so far, but with no
    // chunk tags made and no index built.
    if (!ParseHeaderList(r, headerList)) return handle.release();
    if (r.videoStreamNumber < 0 || r.videoFormat.empty()) {
      SetError(kAviNoVideo);
      return nullptr;
    }
    // The "b" at the end does not matter, since video entries are matched on the first three
    // characters only.
    MakeTag(r.videoTag, r.videoStreamNumber, "db");
    for (AviAudioTrack& track : r.audio) MakeTag(track.tag, track.streamNumber, "wb");
    if (buildIndex && !BuildIndex(r)) return nullptr;
  } catch (const std::bad_alloc&) {
    std::fputs("Internal error in avilib -- no mem\n", stderr);
    SetError(kAviNoMemory);
    return nullptr;
  }
  r.currentFrame = 0;
  return handle.release();
}

int AviReader_close(AviReader* reader) {
  if (reader == nullptr) return 0;
  if (reader->fd >= 0) ::close(reader->fd);
  delete reader;
  return 0;
}

int AviReader_frameCount(const AviReader* reader) { return static_cast<int>(reader->frameCount); }
int AviReader_width(const AviReader* reader) { return reader->width; }
int AviReader_height(const AviReader* reader) { return reader->height; }
double AviReader_frameRate(const AviReader* reader) { return reader->framesPerSecond; }

// Prefers the code from the format chunk and falls back to the stream header's when all four bytes
// are zero. The result is always four characters long and may contain zero bytes.
std::string AviReader_compressor(const AviReader* reader) {
  const char* code = reader->compressionCode;
  bool empty = code[0] == 0 && code[1] == 0 && code[2] == 0 && code[3] == 0;
  return std::string(empty ? reader->compressor : code, 4);
}

// Returns the frame's length and moves on to the next one, or returns -1. A null buffer skips the
// frame without reading it. Running past the last frame also gives -1 but leaves the error code
// alone, which tells the end from a failure.
long AviReader_readFrame(AviReader* reader, uint8_t* buffer, size_t capacityBytes, int* keyFrame) {
  if (!reader->readMode) {
    SetError(kAviNotPermitted);
    return -1;
  }
  if (!reader->hasVideoIndex) {
    SetError(kAviNeedsIndex);
    return -1;
  }
  if (reader->currentFrame < 0 || reader->currentFrame >= static_cast<long>(reader->videoIndex.size())) return -1;
  const AviIndexEntry& entry = reader->videoIndex[static_cast<size_t>(reader->currentFrame)];
  if (keyFrame != nullptr) *keyFrame = (entry.flags & 0x10) ? 1 : 0;
  if (buffer != nullptr) {
    // A buffer that is too small is reported as a read failure too. The position stays on this
    // frame, so the call can be repeated with a larger buffer, though keyFrame has been written
    // already.
    if (entry.lengthBytes > capacityBytes || !Fits(entry.positionBytes, entry.lengthBytes, reader->fileSizeBytes) ||
        !ReadAt(reader->fd, entry.positionBytes, buffer, entry.lengthBytes)) {
      SetError(kAviReadFailed);
      return -1;
    }
  }
  ++reader->currentFrame;
  return static_cast<long>(entry.lengthBytes);
}

// Looks ahead without moving or setting an error code, so a caller can size its buffer before
// AviReader_readFrame.
long AviReader_nextFrameLength(const AviReader* reader) {
  if (!reader->hasVideoIndex || reader->currentFrame < 0 ||
      reader->currentFrame >= static_cast<long>(reader->videoIndex.size()))
    return -1;
  return static_cast<long>(reader->videoIndex[static_cast<size_t>(reader->currentFrame)].lengthBytes);
}

int AviReader_rewind(AviReader* reader) {
  if (!reader->readMode) {
    SetError(kAviNotPermitted);
    return -1;
  }
  reader->currentFrame = 0;
  return 0;
}

int AviReader_errorCode() { return g_error.load(std::memory_order_relaxed); }

const char* AviReader_errorMessage(int code) {
  // The entries are indexed by error code, so their order must follow the code values; the last
  // one also serves codes out of range.
  static const char* const kMessages[] = {
      "avilib - No Error",
      "avilib - AVI file size limit reached",
      "avilib - Error opening AVI file",
      "avilib - Error reading from AVI file",
      "avilib - Error writing to AVI file",
      "avilib - Error writing index (file may still be useable)",
      "avilib - Error closing AVI file",
      "avilib - Operation (read/write) not permitted",
      "avilib - Out of memory (malloc failed)",
      "avilib - Not an AVI file",
      "avilib - AVI file has no header list (corrupted?)",
      "avilib - AVI file has no MOVI list (corrupted?)",
      "avilib - AVI file has no video data",
      "avilib - operation needs an index",
      "avilib - Unkown Error",
  };
  if (code < 0 || code > kAviUnknownError) code = kAviUnknownError;
  return kMessages[code];
}

void AviReader_printError(const char* text) {
  int code = AviReader_errorCode();
  if (code == kAviNoError) return;
  std::fprintf(stderr, "%s: %s\n", text, AviReader_errorMessage(code));
  // errno is read only now, so this has to be called before another library call overwrites it.
  // Codes outside this range print no reason.
  if (code >= kAviOpenFailed && code <= kAviCloseFailed) std::fprintf(stderr, "REASON: %s\n", std::strerror(errno));
}
