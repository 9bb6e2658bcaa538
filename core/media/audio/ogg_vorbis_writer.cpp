/*
 * Encodes mono float samples into Vorbis packets, packs those into Ogg pages and writes the pages
 * to a file descriptor. Open sets up the encoder and writes the header pages. After that Write
 * feeds the encoder and Drain carries finished packets through the Ogg stream to WritePage. Close
 * signals the end, drains the rest and releases State, which owns both the library objects and the
 * descriptor. Once State's failed flag is set, no further page is written.
 */
#include "core/media/audio/ogg_vorbis_writer.h"

#include <cerrno>
#include <cstring>

#include <ogg/ogg.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include "core/media/audio/audio_block.h"

namespace OrvaLib {

struct OggVorbisWriter::State {
  int fd = -1;
  bool failed = false;
  off_t wholePagesBytes = 0;  // file length up to the last page written whole
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  ogg_stream_state stream{};
  bool infoReady = false, dspReady = false, blockReady = false, streamReady = false;

  // Clears in reverse order of setup: the block refers to the dsp state and the dsp state to the
  // info, so the info goes last. The flags let a half-finished Open be undone.
  ~State() {
    if (streamReady) ogg_stream_clear(&stream);
    if (blockReady) vorbis_block_clear(&block);
    if (dspReady) vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    if (infoReady) vorbis_info_clear(&info);
    if (fd >= 0) ::close(fd);
  }
};

std::unique_ptr<OggVorbisWriter> OggVorbisWriter::Open(int fd, float quality, int serialNumber) {
  auto state = std::make_unique<State>();
  state->fd = fd;
  // Comes before the first early return because the destructor clears the comment without a flag.
  vorbis_comment_init(&state->comment);
  if (fd < 0) return nullptr;
  vorbis_info_init(&state->info);
  state->infoReady = true;
  if (vorbis_encode_setup_vbr(&state->info, 1, kEngineSampleRateHz, quality) != 0) return nullptr;
  // Quality mode alone: no bit-rate management.
  if (vorbis_encode_ctl(&state->info, OV_ECTL_RATEMANAGE2_SET, nullptr) != 0) return nullptr;
  if (vorbis_encode_setup_init(&state->info) != 0) return nullptr;
  if (vorbis_analysis_init(&state->dsp, &state->info) != 0) return nullptr;
  state->dspReady = true;
  if (vorbis_block_init(&state->dsp, &state->block) != 0) return nullptr;
  state->blockReady = true;
  if (ogg_stream_init(&state->stream, serialNumber) != 0) return nullptr;
  state->streamReady = true;

  std::unique_ptr<OggVorbisWriter> writer(new OggVorbisWriter(std::move(state)));
  State& s = *writer->state_;
  ogg_packet identification, comments, setup;
  if (vorbis_analysis_headerout(&s.dsp, &s.comment, &identification, &comments, &setup) != 0) {
    // Destroying the writer runs Close, which would otherwise feed the encoder and write audio
    // pages to a file without headers.
    s.failed = true;  // nothing is drained into the file on the way out
    return nullptr;
  }
  ogg_page page;
  // Ogg Vorbis wants the identification header alone on the first page.
  ogg_stream_packetin(&s.stream, &identification);
  // Flush forces a page out even when it is far from full; pageout would wait for more data.
  while (ogg_stream_flush(&s.stream, &page) != 0) {
    if (!writer->WritePage(page.header, page.header_len, page.body, page.body_len)) return nullptr;
  }
  ogg_stream_packetin(&s.stream, &comments);
  ogg_stream_packetin(&s.stream, &setup);
  // Flushing here makes the first audio packet start on a fresh page.
  while (ogg_stream_flush(&s.stream, &page) != 0) {
    if (!writer->WritePage(page.header, page.header_len, page.body, page.body_len)) return nullptr;
  }
  return writer;
}

OggVorbisWriter::OggVorbisWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

OggVorbisWriter::~OggVorbisWriter() { Close(); }

bool OggVorbisWriter::WritePage(const void* header, long headerBytes, const void* body,
                                long bodyBytes) {
  State& s = *state_;
  if (s.failed) return false;
  const void* parts[2] = {header, body};
  const long sizes[2] = {headerBytes, bodyBytes};
  for (int i = 0; i < 2; ++i) {
    const auto* from = static_cast<const uint8_t*>(parts[i]);
    long done = 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    while (done < sizes[i]) {
      const ssize_t n = ::write(s.fd, from + done, static_cast<size_t>(sizes[i] - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A torn page would end the file with garbage; the pages before it stay readable.
        s.failed = true;
        // With whole pages up to byte 4000 and a third of the next one written, the file is cut
        // back to 4000. The count starts at zero, which is why the file must be empty at first.
        if (::ftruncate(s.fd, s.wholePagesBytes) != 0) {
          // Nothing more can be done: the file keeps its torn tail.
        }
        return false;
      }
      done += n;
    }
  }
  s.wholePagesBytes += static_cast<off_t>(headerBytes + bodyBytes);
  return true;
}

// Returns false only when a page could not be written; true may also mean that no page was ready
// yet.
bool OggVorbisWriter::Drain() {
  State& s = *state_;
  ogg_packet packet;
  ogg_page page;
  while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1) {
    vorbis_analysis(&s.block, nullptr);
    vorbis_bitrate_addblock(&s.block);
    while (vorbis_bitrate_flushpacket(&s.dsp, &packet) != 0) {
      ogg_stream_packetin(&s.stream, &packet);
      // Hands out a page only when enough has gathered, so packets can stay in the stream until a
      // later Write or Close.
      while (ogg_stream_pageout(&s.stream, &page) != 0) {
        if (!WritePage(page.header, page.header_len, page.body, page.body_len)) return false;
        if (ogg_page_eos(&page) != 0) return true;
      }
    }
  }
  return true;
}

bool OggVorbisWriter::Write(const float* samples, int count) {
  // A count of zero must not get through: vorbis_analysis_wrote takes zero as the end of the
  // stream.
  if (!state_ || state_->failed || samples == nullptr || count <= 0) return false;
  float** buffer = vorbis_analysis_buffer(&state_->dsp, count);
  std::memcpy(buffer[0], samples, sizeof(float) * static_cast<size_t>(count));
  vorbis_analysis_wrote(&state_->dsp, count);
  return Drain();
}

void OggVorbisWriter::Close() {
  if (!state_) return;
  if (!state_->failed) {
    vorbis_analysis_wrote(&state_->dsp, 0);
    Drain();
    // The stream's last packet carries end-of-stream; make sure its page is out.
    ogg_page page;
    while (!state_->failed && ogg_stream_flush(&state_->stream, &page) != 0) {
      WritePage(page.header, page.header_len, page.body, page.body_len);
    }
  }
  // Closes the descriptor through State's destructor and makes a second Close, or a later Write,
  // return at once.
  state_.reset();
}

}  // namespace OrvaLib
