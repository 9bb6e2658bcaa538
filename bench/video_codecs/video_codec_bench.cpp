// Encode and decode time per frame for each video codec at QCIF, CIF and VGA, beside
// ffmpeg's own -benchmark on the same input in the same run, and the depacketisers'
// packets per second.
//
//   video_codec_bench [--benchmark_filter=...]
// The ffmpeg rows run ffmpeg once over the same frames (raw RGB24 for encoding, our coded
// stream for decoding) and report the real time per frame of its codec calls; ours
// include the RGB24 conversion, ffmpeg's leave it to its filters and are not counted.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/media/video/codec/h263_depacketiser.h"
#include "core/media/video/codec/h264_depacketiser.h"
#include "core/media/video/codec/video_decoder_mgr.h"
#include "core/media/video/codec/video_encoder_mgr.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "tests/core/media/video/video_test_picture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Number of pictures made per size, and also the divisor that turns ffmpeg's total codec time into
// time per frame, so both sides must run over exactly this many.
constexpr int kFrames = 150;

struct Size { int width, height; };
// Pictures() finds its cache place from the width alone, so a further size here needs its own
// place there; otherwise it would share the 640x480 pictures.
constexpr Size kSizes[] = {{176, 144}, {352, 288}, {640, 480}};

// Owns a copy of the payload, because the packets are replayed long after the callback that
// delivered them has returned.
struct Packet {
    Bytes payload;
    bool marker;
};
// Where Collect stores packets. Collect ignores its context argument, so this global is the link
// to the caller's vector; while it is null, packets are dropped.
std::vector<Packet>* gSink = nullptr;
void Collect(void*, const std::uint8_t* data, const VideoPacketHeader* header) {
    if (gSink != nullptr) gSink->push_back({Bytes(data, data + header->length), header->marker != 0});
}

// Fills the cache for a size on first use and returns a reference into it. The outer vector keeps
// its three places for good, so the reference stays valid. Callers fetch it before their timing
// loop, which keeps picture generation out of the measurement.
const std::vector<Bytes>& Pictures(Size size) {
    static std::vector<std::vector<Bytes>> cache(3);
    const int index = size.width == 176 ? 0 : size.width == 352 ? 1 : 2;
    if (cache[index].empty())
        for (int i = 0; i < kFrames; ++i) cache[index].push_back(halvero::test::TestPicture(size.width, size.height, i));
    return cache[index];
}

// Our encoder over the pictures: the RTP packets, and the coded frames one after another.
bool EncodeAll(int type, Size size, std::vector<Packet>& packets, Bytes* stream) {
    const BitmapInfoHeader format = MakeRgb24Header(size.width, size.height);
    CVideoPacketRoute route;
    CVideoEncoderMgr encoder(&route);
    // Open answers 0 when it refuses the format and type; the caller's packets and stream are then
    // left untouched.
    if (encoder.Open(&format, type) == 0) return false;
    Bytes output(819200);
    gSink = &packets;
    route.SetSink(nullptr, &Collect);
    for (const Bytes& picture : Pictures(size)) {
        std::uint8_t key = 0;
        const int bytes = encoder.Encode(picture.data(), output.data(), output.size(), &key);
        // Only a positive result is a byte count. The frames are joined without any framing of
        // their own, which is the plain elementary stream ffmpeg's h263 and h264 readers take.
        if (stream != nullptr && bytes > 0) stream->insert(stream->end(), output.begin(), output.begin() + bytes);
    }
    // The vector belongs to the caller, so the pointer is cleared before it can outlive it.
    gSink = nullptr;
    return true;
}

void Encode(benchmark::State& state, int type, Size size) {
    const BitmapInfoHeader format = MakeRgb24Header(size.width, size.height);
    CVideoPacketRoute route;  // packetised as in a call, sent nowhere
    CVideoEncoderMgr encoder(&route);
    if (encoder.Open(&format, type) == 0) {
        state.SkipWithError("the codec has no such picture size");
        return;
    }
    const auto& pictures = Pictures(size);
    Bytes output(819200);
    std::size_t i = 0;
    // One iteration is one frame. The encoder lives across all iterations, so its prediction state
    // carries on, and after picture 149 the index wraps to picture 0.
    for (auto _ : state) {
        std::uint8_t key = 0;
        benchmark::DoNotOptimize(encoder.Encode(pictures[i++ % pictures.size()].data(), output.data(), output.size(), &key));
    }
    state.SetLabel("per frame");
}

// Encodes the pictures once, untimed, then decodes the whole packet sequence in each iteration.
// The iteration time therefore covers all the frames, and the per-frame figure comes from the item
// rate: 150 frames in 300 ms give 500 items per second, or 2 ms each.
void Decode(benchmark::State& state, int type, Size size) {
    std::vector<Packet> packets;
    if (!EncodeAll(type, size, packets, nullptr)) {
        state.SkipWithError("the codec has no such picture size");
        return;
    }
    const BitmapInfoHeader format = MakeRgb24Header(size.width, size.height);
    Bytes frame(static_cast<std::size_t>(size.width) * size.height * 3);
    std::int64_t frames = 0;
    for (auto _ : state) {
        // Each pass starts at the first packet again, so it gets a fresh decoder without state
        // from the pass before; creating and opening it is kept off the clock.
        state.PauseTiming();
        CVideoDecoderMgr decoder;
        decoder.Open(&format, &format, type);
        state.ResumeTiming();
        for (const Packet& p : packets) {
            // Passed by address, so it is set back to the full buffer size before every packet.
            int length = static_cast<int>(frame.size());
            // Several packets may make up one frame, so only calls with a positive result are
            // counted.
            if (decoder.Decode(p.payload.data(), static_cast<int>(p.payload.size()), frame.data(), &length, p.marker) > 0)
                ++frames;
        }
    }
    // Time per frame = 1 / items_per_second.
    state.SetItemsProcessed(frames);
    state.SetLabel("items = frames");
}

// The real time [s] ffmpeg's -benchmark_all reports for its codec calls of that kind
// ("encode" counts encode_video and flush_video, "decode" decode_video), so its start-up
// and its pixel format conversion are left out; -1 when it did not run.
double FfmpegSeconds(std::vector<std::string> args, const halvero::test::TempDir& folder, const std::string& kind) {
    using namespace std::chrono_literals;
    // These go in front of the caller's arguments, so the thread limit stands before -i and
    // applies to the input side, which is the decoder. The encoder's limit has to be given again
    // among the output options.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-benchmark_all", "-threads", "1"});
    halvero::test::PeerProcess ffmpeg(args, folder.path());
    if (ffmpeg.wait(120s) != 0) return -1;
    std::istringstream out(ffmpeg.output());
    std::string line;
    double microseconds = 0;
    bool any = false;
    // "bench:     1309 user        0 sys     1307 real encode_video 0.0"
    for (std::string token; out >> token;) {
        // Reading by whitespace-separated tokens skips all other log text until the next "bench:".
        if (token != "bench:") continue;
        long user = 0, sys = 0, real = 0;
        std::string u, s, r, what;
        // On the sample line this gives user 1309, sys 0, real 1307 and what "encode_video"; the
        // trailing 0.0 is passed over as an ordinary token. A "bench:" entry of another shape ends
        // the scan and keeps the sum so far.
        if (!(out >> user >> u >> sys >> s >> real >> r >> what)) break;
        const bool counted = kind == "encode" ? (what == "encode_video" || what == "flush_video") : what == "decode_video";
        if (counted) {
            microseconds += static_cast<double>(real);
            any = true;
        }
    }
    // The flag tells a run without any matching codec call from one whose times add up to zero.
    return any ? microseconds / 1e6 : -1;
}

// One iteration: ffmpeg's codec time per frame, or the reason it has none.
void RunFfmpeg(benchmark::State& state, const std::vector<std::string>& args, const halvero::test::TempDir& folder,
               const std::string& kind) {
    for (auto _ : state) {
        const double seconds = FfmpegSeconds(args, folder, kind);
        if (seconds < 0) {
            state.SkipWithError(("ffmpeg could not " + kind + " this").c_str());
            // SkipWithError does not leave a range-for loop by itself, so the return is required.
            return;
        }
        // Takes effect because these rows are registered with UseManualTime. For example, 0.19605
        // s over 150 frames is reported as 1307 us.
        state.SetIterationTime(seconds / kFrames);
    }
    state.SetLabel("per frame, ffmpeg -benchmark_all, codec calls only");
}

// The format name serves twice: as the output format when ffmpeg encodes and as the input format
// when it decodes our stream. The options are used for encoding only.
struct FfmpegCodec { int type; const char* encoder; const char* format; std::vector<std::string> options; };

// Both H.263 payload types map to the same ffmpeg codec, since they differ here in packetisation
// and ffmpeg is given no packets.
FfmpegCodec FfmpegFor(int type) {
    if (type == kVideoCodecH264Rtp)
        return {type, "libx264", "h264", {"-preset", "veryfast", "-tune", "zerolatency", "-profile:v", "baseline", "-qp", "33", "-g", "10"}};
    return {type, "h263", "h263", {"-b:v", "90909", "-g", "12"}};
}

void FfmpegEncode(benchmark::State& state, int type, Size size) {
    if (!halvero::test::programExists("ffmpeg")) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    halvero::test::TempDir folder;
    {
        // The inner block closes the file, and so flushes it, before ffmpeg opens it.
        std::ofstream raw(folder / "in.rgb", std::ios::binary);
        for (const Bytes& p : Pictures(size)) raw.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    const FfmpegCodec codec = FfmpegFor(type);
    // Raw video has no header, so pixel format, size and rate must stand before -i to describe the
    // input; what follows -i describes the output.
    std::vector<std::string> args = {"-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                                     std::to_string(size.width) + "x" + std::to_string(size.height), "-r", "30",
                                     "-i", folder / "in.rgb", "-pix_fmt", "yuv420p", "-c:v", codec.encoder};
    args.insert(args.end(), codec.options.begin(), codec.options.end());
    // The coded result is discarded. -y is needed because /dev/null already exists and ffmpeg
    // would otherwise refuse to overwrite it.
    args.insert(args.end(), {"-threads", "1", "-f", codec.format, "-y", "/dev/null"});
    RunFfmpeg(state, args, folder, "encode");
}

void FfmpegDecode(benchmark::State& state, int type, Size size) {
    if (!halvero::test::programExists("ffmpeg")) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    std::vector<Packet> packets;
    Bytes stream;
    // The joined stream is what ffmpeg reads; the packets are collected only because EncodeAll
    // needs somewhere to put them.
    if (!EncodeAll(type, size, packets, &stream)) {
        state.SkipWithError("the codec has no such picture size");
        return;
    }
    halvero::test::TempDir folder;
    {
        std::ofstream coded(folder / "in.coded", std::ios::binary);
        coded.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    const FfmpegCodec codec = FfmpegFor(type);
    const std::vector<std::string> args = {"-f", codec.format, "-i", folder / "in.coded", "-f", "rawvideo",
                                           "-pix_fmt", "bgr24", "-y", "/dev/null"};
    RunFfmpeg(state, args, folder, "decode");
}

void Depacketise(benchmark::State& state, int type) {
    std::vector<Packet> packets;
    EncodeAll(type, {352, 288}, packets, nullptr);
    halvero::video::H264Depacketiser h264;
    halvero::video::H263Depacketiser h263(type == kVideoCodecH263Rtp ? halvero::video::H263PayloadFormat::kRfc2190
                                                                      : halvero::video::H263PayloadFormat::kRfc4629);
    std::size_t i = 0;
    for (auto _ : state) {
        // One packet per iteration, so iterations equal items. The depacketiser is kept when the
        // index wraps, and the stream simply starts over from its first packet.
        const Packet& p = packets[i++ % packets.size()];
        if (type == kVideoCodecH264Rtp)
            benchmark::DoNotOptimize(h264.Put(p.payload.data(), p.payload.size(), p.marker));
        else
            benchmark::DoNotOptimize(h263.Put(p.payload.data(), p.payload.size(), p.marker));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel("items = packets");
}

const char* CodecName(int type) {
    return type == kVideoCodecH263Rtp ? "H263" : type == kVideoCodecH263PlusRtp ? "H263Plus" : "H264";
}

// Names take the form "Encode/H263Plus/352x288", which is what --benchmark_filter matches against.
// Our row and ffmpeg's are registered one after the other so that they stand together in the
// table.
int Register() {
    for (int type : {kVideoCodecH263Rtp, kVideoCodecH263PlusRtp, kVideoCodecH264Rtp}) {
        for (Size size : kSizes) {
            const std::string suffix = std::string(CodecName(type)) + "/" + std::to_string(size.width) + "x" +
                                       std::to_string(size.height);
            benchmark::RegisterBenchmark(("Encode/" + suffix).c_str(), Encode, type, size)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("FfmpegEncode/" + suffix).c_str(), FfmpegEncode, type, size)
                ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("Decode/" + suffix).c_str(), Decode, type, size)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("FfmpegDecode/" + suffix).c_str(), FfmpegDecode, type, size)
                ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark((std::string("Depacketise/") + CodecName(type)).c_str(), Depacketise, type);
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    // The H.263 encoder's warnings about clipped coefficients would bury the table.
    av_log_set_level(AV_LOG_ERROR);
    // Has to come before RunSpecifiedBenchmarks, which chooses only among benchmarks already
    // registered.
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
