// The echo canceller in a call, idle and with every core kept busy by a spinning process
// (one per core, normal priority). A host on the C interface answers a call from sipp
// (in a network namespace of its own); the far end (this program's RTP socket there)
// talks a speech-like composite signal and measures the level of what our core sends it.
// The engine's devices are a private PulseAudio daemon's, set up per measurement:
// - near-end loss: the microphone hears a talker (another composite, other pitch, played
//   with pacat into a sink of its own) and no echo path; the level at the far end with
//   the canceller on (judged from 4 s on) beside the level with it off, in the same call;
// - echo reduction: no talker; what our core plays comes back to the microphone 20, 40 or
//   60 ms later at -10 dB, through the delay-line room of echo_room.h; the level at the
//   far end with the canceller off over the level with it on (judged after 6 s of
//   convergence). echo_path is the echo's level with the canceller off against the far
//   end's own sound.
// Each measurement is repeated three times (argument 1 changes that), and the median of
// each is printed at the end.
// With "loopback" as argument 2, only calls through PulseAudio's module-loopback (argument
// 1 of them per room and load, 20 if none is given): rate-adjusted and fixed-rate, idle
// and busy, the canceller switched on in the call; the figure is the worst call's, over
// all calls and over those whose loopback stayed steady (its own log tells when it ran
// dry). "pause" as argument 3 stops the daemon for 80 ms in each call.
// First, with no daemon and no thread in between, the ceiling the engine's own rate
// converters leave to the canceller at each quality and device rate: the far end's voice
// through the playback converter, a -10 dB, 20 ms echo path at the device's rate and the
// capture converter, cancelled against the voice block by block (what its quality is
// chosen by). Then the same through a private daemon run as a desktop's, with the device
// streams alone (no engine clock or echo stage): the far end's voice played into the
// same room (20 ms), the echo path's sound recorded, both lined up once by their
// cross-correlation and cancelled; once with the daemon converting 8 kHz streams, once
// with the streams at the devices' rate and the engine's converters. What a call adds to
// that is timing.
// baresip is not beside these figures: Debian's baresip 1.0.0 ships no echo canceller
// module (its speex_pp does noise suppression and gain only).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <halvero/halvero.h>
#include <tamblin/tamblin.h>

#include "answering_core.h"
#include "core/media/audio/speex_aec.h"
#include "platform/audio/pulse_capture.h"
#include "platform/audio/pulse_device_backend.h"
#include "platform/audio/pulse_playback.h"
#include "platform/audio/resampling_capture.h"
#include "platform/audio/resampling_playback.h"
#include "figures.h"
#include "rtp_probe.h"
#include "support/echo_room.h"
#include "support/peer_process.h"
#include "support/pulse_test_server.h"
#include "support/speech_like_signal.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using halvero::bench::ReceivedRtp;

using halvero::test::kFarEndTalker;
using halvero::test::kNearEndTalker;

// One spinning process per core while it lives; each is ended by its own pid.
class Spinners {
public:
    explicit Spinners(bool on) {
        if (!on) return;
        for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Spinners() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

private:
    std::vector<pid_t> pids_;
};

double meanSquare(const std::vector<std::int16_t>& pcm) {
    double sum = 0;
    for (std::int16_t v : pcm) sum += double(v) * v;
    return pcm.empty() ? 0 : sum / double(pcm.size());
}

// Level in dB (full scale 32768) of what arrived in [fromNs, toNs).
double levelDb(const std::vector<ReceivedRtp>& packets, std::int64_t fromNs, std::int64_t toNs) {
    double sum = 0;
    std::size_t samples = 0;
    for (const ReceivedRtp& p : packets)
        if (p.arrivalNs >= fromNs && p.arrivalNs < toNs) {
            for (std::int16_t v : p.pcm) sum += double(v) * v;
            samples += p.pcm.size();
        }
    return 10 * std::log10((samples ? sum / double(samples) : 0) + 1e-3) - 20 * std::log10(32768.0);
}

// The index of the first device whose name contains text (Tamblin numbers devices as the
// core does), or -1.
int deviceIndex(bool input, const std::string& text) {
    Device* device = Device_initialize();
    if (!device) return -1;
    int found = -1;
    const int count = input ? Device_getAudioInputDeviceNums(device) : Device_getAudioOutputDeviceNums(device);
    for (int i = 0; i < count && found < 0; ++i) {
        char name[512] = {};  // the size Tamblin asks for
        const bool ok = input ? Device_getAudioInputDeviceName(device, i, name, sizeof name)
                              : Device_getAudioOutputDeviceName(device, i, name, sizeof name);
        if (ok && std::string(name).find(text) != std::string::npos) found = i;
    }
    Device_unInitialize(device);
    return found;
}

struct Levels {
    bool ok = false;
    std::string error;
    double onDb = 0, offDb = 0;
    std::vector<double> roomDisturbed;  // loopback rooms: when the loopback ran dry, jumped or strayed [s]
};

// The order of a call's two stretches: the canceller on first (the figure of a call that
// starts with it, as calls do), or off first and switched on in the call (a user turning
// it on, the filter learning an echo path that is already there).
enum class Order { onFirst, offFirst };

// With "pause" as argument 3, the daemon is stopped this long once in each loopback call,
// this far into the canceller's stretch (it holds the echo by then): a weak call made on
// purpose, to show what the room did in one and that the bench sees it.
constexpr auto kConverged = std::chrono::milliseconds(2500);
constexpr auto kDaemonPause = std::chrono::milliseconds(80);

// A call with the canceller on for onSeconds (judged from judgedFrom on) and off for 6 s
// (judged from its second second on), in the given order.
Levels callLevels(const halvero::test::PeerNamespace& ns, const std::string& microphone, const std::string& speakerName,
                  double onSeconds, double judgedFrom, Order order = Order::onFirst,
                  const std::function<void()>& afterConverging = nullptr) {
    Levels levels;
    halvero::bench::AnsweringCore host(ns.localAddress(), 5);
    const int mic = deviceIndex(true, microphone);
    const int speaker = deviceIndex(false, speakerName);
    if (!host.ok() || mic < 0 || speaker < 0) {
        levels.error = "the core or the daemon's devices are missing";
        return levels;
    }
    Halvero_setAudioDeviceId(host.core(), mic, speaker);
    Halvero_enableAEC(host.core(), order == Order::onFirst);
    int port = 0;
    const int fd = ns.socketIn(SOCK_DGRAM, port);
    if (fd < 0) {
        levels.error = "no socket in the namespace";
        return levels;
    }
    halvero::bench::RtpProbe farEnd(fd, true);
    const int holdMs = int((onSeconds + 6 + 4) * 1000);
    auto call = halvero::bench::startCaller(ns, ns.localAddress() + ":" + std::to_string(host.sipPort()), farEnd.port(),
                                            holdMs, {"-timeout", "90s"});
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (farEnd.received().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    if (farEnd.received().empty()) {
        levels.error = "no RTP from the core";
        return levels;
    }
    farEnd.startSendingSound(halvero::test::speechLikePeriod(kFarEndTalker));
    const auto stretch = [&](bool on, double seconds, double judgedFromSecond) {
        Halvero_enableAEC(host.core(), on);
        const std::int64_t from = halvero::bench::realtimeNs();
        if (on && afterConverging) {
            std::this_thread::sleep_for(kConverged);
            afterConverging();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds) - kConverged);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
        const std::int64_t to = halvero::bench::realtimeNs();
        (on ? levels.onDb : levels.offDb) = levelDb(farEnd.received(), from + std::int64_t(judgedFromSecond * 1e9), to);
    };
    for (const bool on : order == Order::onFirst ? std::vector{true, false} : std::vector{false, true})
        on ? stretch(true, onSeconds, judgedFrom) : stretch(false, 6, 1);
    farEnd.stop();
    levels.ok = true;
    call->wait(20s);
    return levels;
}

// The far end's own sound level, for the echo path's gain.
double farEndDb() {
    const auto sound = halvero::test::speechLikePeriod(kFarEndTalker);
    return 10 * std::log10(meanSquare(sound)) - 20 * std::log10(32768.0);
}

Levels nearEndLoss(const halvero::test::PeerNamespace& ns) {
    halvero::test::PulseTestServer pulse;
    if (!pulse.start(10000, {"module-null-sink sink_name=talker_room sink_properties=device.description=TalkerRoom",
                             "module-remap-source master=talker_room.monitor source_name=talker_mic "
                             "source_properties=device.description=TalkerMicrophone"})) {
        Levels failed;
        failed.error = pulse.error();
        return failed;
    }
    halvero::test::TempDir folder;
    const auto talk = halvero::test::speechLike(kNearEndTalker, 60);
    std::ofstream(folder / "talker.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(talk.data()), std::streamsize(talk.size() * 2));
    halvero::test::PeerProcess talker({"pacat", "--playback", "--device=talker_room", "--format=s16le", "--rate=8000",
                                       "--channels=1", folder / "talker.raw"},
                                      folder.path());
    return callLevels(ns, "TalkerMicrophone", "Null", 14, 4);
}

// Starts the daemon with the room and sets the microphone's volume.
bool startEchoRoom(halvero::test::PulseTestServer& pulse, int echoDelayMs) {
    return pulse.start(10000, halvero::test::EchoRoom::modules(echoDelayMs)) && halvero::test::EchoRoom::lowerEcho();
}

Levels echoReduction(const halvero::test::PeerNamespace& ns, int echoDelayMs) {
    halvero::test::PulseTestServer pulse;
    if (!startEchoRoom(pulse, echoDelayMs)) {
        Levels failed;
        failed.error = "no echo room: " + pulse.error();
        return failed;
    }
    return callLevels(ns, "RoomMicrophone", "EchoPath", 12, 6);
}

// When the daemon's loopback itself ran dry, jumped or strayed from its latency, from its
// own log (its status every second, log_interval=1): the seconds since the daemon started
// of each "Could not peek into queue" (its queue ran dry: silence put in, the echo path
// longer by that from then on), "Adding/Dropping ... to/from queue" (a jump), "Too many
// underruns" (its latency raised by 5 ms) or end-to-end latency more than
// kLoopbackStrayMs off the room's, after its start-up (kLoopbackStartup). After a pause of
// the daemon (80 ms, SIGSTOP) its end-to-end latency went from 20 to 95 ms, and it then
// slewed back at 0.2-0.85 % of its rate for seconds: an echo path that moves 16-68
// samples a second at 8 kHz, which no fixed filter holds.
constexpr double kLoopbackStartup = 3.0;
constexpr double kLoopbackStrayMs = 1.0;
std::vector<double> loopbackDisturbances(const std::string& log, double roomMs) {
    std::vector<double> times;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] != '(' || line.find("module-loopback.c:") == std::string::npos) continue;
        bool disturbed = line.find("Could not peek into queue") != std::string::npos ||
                         line.find("of silence to queue") != std::string::npos ||
                         line.find("of audio from queue") != std::string::npos ||
                         line.find("Too many underruns") != std::string::npos;
        constexpr const char* kLatency = "End-to-end latency:";
        if (const std::size_t latency = line.find(kLatency); latency != std::string::npos)
            disturbed = std::abs(std::strtod(line.c_str() + latency + std::strlen(kLatency), nullptr) - roomMs) >
                        kLoopbackStrayMs;
        const double seconds = std::strtod(line.c_str() + 1, nullptr);  // "(  10.614|   0.000) I: ..."
        if (disturbed && seconds >= kLoopbackStartup) times.push_back(seconds);
    }
    return times;
}

// The echo path as a desktop's loopback makes it: what the speaker (a sink of its own)
// plays comes into the room the microphone hears through PulseAudio's module-loopback,
// 20 ms late and -10 dB. With rate adjustment (the module's default) the loopback
// resamples by a little to hold its latency, so the echo wanders by a fraction of a
// millisecond now and then; fixed-rate (adjust_time=0) it stays where it started unless
// its queue runs dry. Shared memory on or off is the daemon's setting.
struct LoopbackRoom {
    bool rateAdjusted = true;
    bool sharedMemory = true;
    std::string name() const {
        return std::string(rateAdjusted ? "rate-adjusted" : "fixed-rate") + (sharedMemory ? ", shm on" : ", shm off");
    }
};

Levels loopbackEchoReduction(const halvero::test::PeerNamespace& ns, const LoopbackRoom& room, bool pauseDaemon) {
    halvero::test::PulseTestServer pulse;
    pulse.setSharedMemory(room.sharedMemory);
    pulse.setLogModules(true);
    const std::string loopback = std::string("module-loopback source=halvero_speaker.monitor sink=") +
                                 halvero::test::EchoRoom::kSink + " latency_msec=20 log_interval=1" +
                                 (room.rateAdjusted ? "" : " adjust_time=0");
    std::vector<std::string> modules = halvero::test::EchoRoom::modules(0);
    modules.push_back("module-null-sink sink_name=halvero_speaker sink_properties=device.description=LoopSpeaker");
    modules.push_back(loopback);
    if (!pulse.start(10000, modules) || !halvero::test::EchoRoom::lowerEcho()) {
        Levels failed;
        failed.error = "no loopback room: " + pulse.error();
        return failed;
    }
    // A virtual machine's host stops the daemon now and then, as this does.
    const auto pause = [&pulse] {
        ::kill(pulse.pid(), SIGSTOP);
        std::this_thread::sleep_for(kDaemonPause);
        ::kill(pulse.pid(), SIGCONT);
    };
    Levels levels = callLevels(ns, "RoomMicrophone", "LoopSpeaker", 9, 4, Order::offFirst,
                               pauseDaemon ? std::function<void()>(pause) : nullptr);
    levels.roomDisturbed = loopbackDisturbances(pulse.log(), 20);
    return levels;
}

// At least 20 calls per room and load: the figure is the worst call's, not the median.
// A call in which the daemon's loopback ran dry, jumped or strayed (loopbackDisturbances)
// had an echo path other than the room's: it is printed with when, and counted apart, and
// another call is made in its stead (up to half as many again).
void loopbackCalls(const halvero::test::PeerNamespace& ns, int calls, bool pauseDaemon) {
    std::printf("\necho reduction through module-loopback (20 ms, -10 dB): canceller off 6 s, then on 9 s "
                "(the last 5 s judged); shared memory on and off in turn%s\n",
                pauseDaemon ? "; the daemon stopped for 80 ms 2.5 s after the canceller is on" : "");
    std::printf("%-6s %-14s %5s %10s %10s %10s\n", "load", "loopback", "call", "aec_off", "aec_on", "reduced");
    struct Row {
        std::string name;
        std::vector<double> all, steady;
    };
    std::vector<Row> rows;
    for (const bool busy : {false, true}) {
        Spinners spinners(busy);
        for (const bool rateAdjusted : {true, false}) {
            Row& row = rows.emplace_back();
            row.name = std::string(busy ? "busy  " : "idle  ") + (rateAdjusted ? "rate-adjusted" : "fixed-rate");
            // Calls go on until `calls` of them had a steady room, or half as many again.
            for (int call = 1; int(row.steady.size()) < calls && call <= calls + calls / 2; ++call) {
                const LoopbackRoom room{rateAdjusted, call % 2 == 1};
                const Levels l = loopbackEchoReduction(ns, room, pauseDaemon);
                if (!l.ok) {
                    std::printf("%-20s %5d  failed: %s\n", row.name.c_str(), call, l.error.c_str());
                    continue;
                }
                const double reduced = l.offDb - l.onDb;
                row.all.push_back(reduced);
                std::string roomState = "room steady";
                if (l.roomDisturbed.empty()) {
                    row.steady.push_back(reduced);
                } else {
                    char text[96];
                    std::snprintf(text, sizeof text,
                                  "loopback ran dry, jumped or strayed (%zu reports), first %.1f s into the call",
                                  l.roomDisturbed.size(), l.roomDisturbed.front());
                    roomState = text;
                }
                std::printf("%-20s %5d %8.1fdB %8.1fdB %8.1fdB  %-8s %s\n", row.name.c_str(), call, l.offDb, l.onDb,
                            reduced, room.sharedMemory ? "shm on" : "shm off", roomState.c_str());
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nper room and load: lowest, median, highest over the calls; then over the calls whose room "
                "stayed steady\n");
    const auto summary = [](const std::vector<double>& values) {
        if (values.empty()) return std::string("no calls");
        char text[128];
        std::snprintf(text, sizeof text, "%3zu calls  lowest %6.1fdB  median %6.1fdB  highest %6.1fdB", values.size(),
                      halvero::bench::percentile(values, 0), halvero::bench::percentile(values, 0.5),
                      halvero::bench::percentile(values, 1));
        return std::string(text);
    };
    for (const Row& row : rows) {
        std::printf("%-24s all:    %s\n", row.name.c_str(), summary(row.all).c_str());
        std::printf("%-24s steady: %s\n", "", summary(row.steady).c_str());
    }
}

// A device pair at deviceHz joined by the echo path: each block played comes back, -10 dB
// and echoPathMs later, as the next captured block's sound.
class EchoRoom : public halvero::audio::CaptureStream, public halvero::audio::PlaybackStream {
public:
    EchoRoom(int deviceHz, int echoPathMs) : delay_(std::size_t(deviceHz) * echoPathMs / 1000, 0) {}
    bool open(const std::string&, const halvero::audio::AudioStreamFormat& format,
              halvero::audio::CaptureSink& sink) override {
        sink_ = &sink;
        block_.assign(std::size_t(format.blockBytes() / 2), 0);
        return true;
    }
    bool open(const std::string&, const halvero::audio::AudioStreamFormat&,
              halvero::audio::PlaybackSource& source) override {
        source_ = &source;
        return true;
    }
    void close() override {}
    // One device block each way.
    void step() {
        source_->onPlayback(reinterpret_cast<std::uint8_t*>(block_.data()), int(block_.size() * 2));
        for (std::int16_t& sample : block_) {
            delay_.push_back(sample);
            sample = std::int16_t(std::lround(delay_.front() * 0.316));  // -10 dB
            delay_.pop_front();
        }
        sink_->onCaptured(reinterpret_cast<std::uint8_t*>(block_.data()), int(block_.size() * 2));
    }

private:
    std::deque<std::int16_t> delay_;
    std::vector<std::int16_t> block_;
    halvero::audio::CaptureSink* sink_ = nullptr;
    halvero::audio::PlaybackSource* source_ = nullptr;
};

// The engine's side: plays the far end's voice, cancels each captured block against the
// block played with it, and sums the echo before and after.
class CancellingEngine : public halvero::audio::CaptureSink, public halvero::audio::PlaybackSource {
public:
    void onPlayback(std::uint8_t* data, int lengthBytes) override {
        std::vector<std::int16_t> block(std::size_t(lengthBytes / 2));
        for (std::int16_t& sample : block) sample = voice_[next_++ % voice_.size()];
        std::memcpy(data, block.data(), std::size_t(lengthBytes));
        played_.push_back(std::move(block));
    }
    void onCaptured(std::uint8_t* data, int lengthBytes) override {
        std::vector<std::int16_t> near(std::size_t(lengthBytes / 2)), out(near.size());
        std::memcpy(near.data(), data, std::size_t(lengthBytes));
        const std::vector<std::int16_t> far = played_.empty() ? std::vector<std::int16_t>(near.size(), 0) : played_.front();
        if (!played_.empty()) played_.pop_front();
        canceller_.Process(near.data(), far.data(), out.data(), int(near.size()));
        // Judged after 6 s of convergence, over 4 s.
        if (++captured_ > 300 && captured_ <= 500) echo_ += meanSquare(near), left_ += meanSquare(out);
    }
    bool done() const { return captured_ > 500; }
    double reductionDb() const { return 10 * std::log10((echo_ + 1e-9) / (left_ + 1e-9)); }

private:
    std::vector<std::int16_t> voice_ = halvero::test::speechLikePeriod(kFarEndTalker);
    std::size_t next_ = 0;
    std::deque<std::vector<std::int16_t>> played_;
    OrvaLib::CSpeexAEC canceller_;
    int captured_ = 0;
    double echo_ = 0, left_ = 0;
};

double converterCeilingDb(int deviceHz, int quality) {
    auto room = std::make_shared<EchoRoom>(deviceHz, 20);
    struct Shared : halvero::audio::CaptureStream, halvero::audio::PlaybackStream {
        explicit Shared(std::shared_ptr<EchoRoom> r) : room(std::move(r)) {}
        bool open(const std::string& id, const halvero::audio::AudioStreamFormat& f, halvero::audio::CaptureSink& s) override {
            return room->open(id, f, s);
        }
        bool open(const std::string& id, const halvero::audio::AudioStreamFormat& f, halvero::audio::PlaybackSource& s) override {
            return room->open(id, f, s);
        }
        void close() override {}
        std::shared_ptr<EchoRoom> room;
    };
    const auto rate = [deviceHz](const std::string&) { return deviceHz; };
    halvero::audio::ResamplingPlayback playback(std::make_unique<Shared>(room), rate, quality);
    halvero::audio::ResamplingCapture capture(std::make_unique<Shared>(room), rate, quality);
    CancellingEngine engine;
    if (!playback.open("", {8000, 20}, engine) || !capture.open("", {8000, 20}, engine)) return 0;
    while (!engine.done()) room->step();
    return engine.reductionDb();
}

// Both ends of the device streams, recorded whole: the voice played and what came back.
class Recorder : public halvero::audio::CaptureSink, public halvero::audio::PlaybackSource {
public:
    void onPlayback(std::uint8_t* data, int lengthBytes) override {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < lengthBytes / 2; ++i) {
            const std::int16_t sample = voice_[played_.size() % voice_.size()];
            std::memcpy(data + 2 * i, &sample, 2);
            played_.push_back(sample);
        }
    }
    void onCaptured(std::uint8_t* data, int lengthBytes) override {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < lengthBytes / 2; ++i) {
            std::int16_t sample;
            std::memcpy(&sample, data + 2 * i, 2);
            captured_.push_back(sample);
        }
    }
    std::size_t captured() {
        std::lock_guard lock(mutex_);
        return captured_.size();
    }
    // The canceller over the two, the reference 10 ms ahead of the echo found by their
    // cross-correlation; the reduction over the last 4 s of 12.
    double reductionDb() {
        std::lock_guard lock(mutex_);
        // Either stream may have started first: lags both ways.
        constexpr std::ptrdiff_t kTotal = 12 * 8000, kJudged = 4 * 8000, kMaxLag = 3200, kLead = 80;
        if (std::ptrdiff_t(captured_.size()) < kTotal || std::ptrdiff_t(played_.size()) < kTotal + kMaxLag) return 0;
        std::ptrdiff_t lag = 0;
        double best = -1;
        for (std::ptrdiff_t d = -kMaxLag; d < kMaxLag; ++d) {
            double c = 0;
            for (std::ptrdiff_t n = 16000; n < 32000; ++n) c += double(captured_[std::size_t(n)]) * played_[std::size_t(n - d)];
            if (std::abs(c) > best) best = std::abs(c), lag = d;
        }
        OrvaLib::CSpeexAEC canceller;
        std::vector<std::int16_t> near(160), far(160), out(160);
        double echo = 0, left = 0;
        for (std::ptrdiff_t n = kMaxLag; n + 160 <= kTotal; n += 160) {
            for (std::ptrdiff_t i = 0; i < 160; ++i) {
                near[std::size_t(i)] = captured_[std::size_t(n + i)];
                far[std::size_t(i)] = played_[std::size_t(n + i + kLead - lag)];
            }
            canceller.Process(near.data(), far.data(), out.data(), 160);
            if (n >= kTotal - kJudged) echo += meanSquare(near), left += meanSquare(out);
        }
        return 10 * std::log10((echo + 1e-9) / (left + 1e-9));
    }

private:
    std::mutex mutex_;
    std::vector<std::int16_t> voice_ = halvero::test::speechLikePeriod(kFarEndTalker);
    std::vector<std::int16_t> played_, captured_;
};

// One call's worth of the device streams through the daemon's echo room; converters:
// the engine's (streams at the devices' rate) or the daemon's (8 kHz streams).
double deviceEchoReductionDb(bool engineConverts) {
    halvero::test::PulseTestServer pulse;
    if (!startEchoRoom(pulse, 20)) return 0;
    using namespace halvero::audio;
    std::unique_ptr<PlaybackStream> speaker = std::make_unique<PulsePlayback>();
    std::unique_ptr<CaptureStream> microphone = std::make_unique<PulseCapture>();
    if (engineConverts) {
        speaker = std::make_unique<ResamplingPlayback>(std::move(speaker), [](const std::string& id) {
            return pulseDeviceRateHz(AudioDirection::playback, id);
        });
        microphone = std::make_unique<ResamplingCapture>(std::move(microphone), [](const std::string& id) {
            return pulseDeviceRateHz(AudioDirection::capture, id);
        });
    }
    Recorder ends;
    if (!speaker->open(halvero::test::EchoRoom::kSpeaker, {8000, 20}, ends) ||
        !microphone->open(halvero::test::EchoRoom::kMicrophone, {8000, 20}, ends))
        return 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (ends.captured() < 13 * 8000 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    microphone->close();
    speaker->close();
    return ends.reductionDb();
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    halvero::test::PeerNamespace ns("echo");
    if (!halvero::bench::peersReady(ns, {"sipp", "pacat"})) return 1;
    if (argc > 2 && std::string(argv[2]) == "loopback") {
        loopbackCalls(ns, argc > 1 ? std::max(1, std::atoi(argv[1])) : 20, argc > 3 && std::string(argv[3]) == "pause");
        return 0;
    }
    std::printf("the converters' own ceiling (no daemon; echo path 20 ms, -10 dB), echo reduction:\n");
    std::printf("%-8s", "quality");
    for (const int deviceHz : {48000, 44100, 16000}) std::printf(" %8d Hz", deviceHz);
    std::printf("\n");
    for (const int quality : {1, 3, 5, 8, 10}) {
        std::printf("%-8d", quality);
        for (const int deviceHz : {48000, 44100, 16000}) std::printf(" %9.1fdB", converterCeilingDb(deviceHz, quality));
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\nthe device streams alone through the daemon (echo path 20 ms, -10 dB), echo reduction:\n");
    for (const bool busy : {false, true}) {
        Spinners spinners(busy);
        for (const bool engineConverts : {false, true}) {
            std::printf("%-6s %-24s", busy ? "busy" : "idle", engineConverts ? "engine converts (48 kHz)" : "daemon converts (8 kHz)");
            for (int rep = 1; rep <= repetitions; ++rep) std::printf(" %6.1fdB", deviceEchoReductionDb(engineConverts));
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    if (argc > 2 && std::string(argv[2]) == "converters") return 0;
    std::printf("\nbaresip: no echo canceller module in Debian's baresip 1.0.0; ours only\n\n");
    std::printf("%-6s %-16s %4s %10s %10s %16s %10s\n", "load", "measurement", "rep", "aec_on", "aec_off", "figure",
                "echo_path");
    // Per load and measurement: the figure of each repetition (loss or reduction, dB).
    std::vector<std::pair<std::string, std::vector<double>>> figures;
    for (const bool busy : {false, true}) {
        Spinners spinners(busy);
        const std::string load = busy ? "busy" : "idle";
        for (const int delayMs : {0, 20, 40, 60}) {
            const std::string name = delayMs == 0 ? "near-end talker" : "echo " + std::to_string(delayMs) + " ms";
            auto& row = figures.emplace_back(load + "  " + name, std::vector<double>{}).second;
            for (int rep = 1; rep <= repetitions; ++rep) {
                const Levels l = delayMs == 0 ? nearEndLoss(ns) : echoReduction(ns, delayMs);
                if (!l.ok) {
                    std::printf("%-6s %-16s %4d  failed: %s\n", load.c_str(), name.c_str(), rep, l.error.c_str());
                } else if (delayMs == 0) {
                    row.push_back(l.offDb - l.onDb);
                    std::printf("%-6s %-16s %4d %8.1fdB %8.1fdB %6.1fdB loss    %10s\n", load.c_str(), name.c_str(), rep,
                                l.onDb, l.offDb, row.back(), "none");
                } else {
                    row.push_back(l.offDb - l.onDb);
                    std::printf("%-6s %-16s %4d %8.1fdB %8.1fdB %6.1fdB reduced %8.1fdB\n", load.c_str(), name.c_str(),
                                rep, l.onDb, l.offDb, row.back(), l.offDb - farEndDb());
                }
                std::fflush(stdout);
            }
        }
        std::ifstream loadAverage("/proc/loadavg");
        std::string lastMinute;
        loadAverage >> lastMinute;
        std::printf("%-6s load average over the last minute: %s\n", load.c_str(), lastMinute.c_str());
    }
    std::printf("\nmedian over the repetitions (lowest - highest)\n");
    for (const auto& [name, values] : figures)
        if (!values.empty())
            std::printf("%-24s %6.1fdB (%.1f - %.1f)\n", name.c_str(), halvero::bench::percentile(values, 0.5),
                        halvero::bench::percentile(values, 0), halvero::bench::percentile(values, 1));
    return 0;
}
