// The local WAV player on real sound systems: a 44.1 kHz stereo file is heard on a
// private PulseAudio server's null sink (recorded from its monitor), and, with no
// PulseAudio server to answer, through ALSA's "default" device, which a private ALSA
// configuration makes a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse_capture.h"
#include "platform/audio/wav_file_player.h"
#include "support/pulse_test_server.h"
#include "support/temp_dir.h"
#include "support/tone_wav.h"

namespace halvero::audio {
namespace {

using namespace std::chrono_literals;

constexpr int kRateHz = 44100;
constexpr double kToneHz = 1000;

// Two seconds of the tone in both channels, a quarter of full scale each.
void writeStereoTone(const std::string& path) {
  const int frames = kRateHz * 2;
  std::vector<std::uint8_t> bytes;
  auto put = [&](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  put(36 + frames * 4, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(2, 2);
  put(kRateHz, 4);
  put(kRateHz * 4, 4);
  put(4, 2);
  put(16, 2);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  put(frames * 4, 4);
  for (int i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * kToneHz * i / kRateHz)));
    put(static_cast<std::uint16_t>(sample), 2);
    put(static_cast<std::uint16_t>(sample), 2);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// The tone's amplitude in the loudest half second of 44.1 kHz sound.
double loudestTone(const std::vector<std::int16_t>& pcm) {
  double best = 0;
  const std::size_t window = kRateHz / 2;
  for (std::size_t at = 0; at + window <= pcm.size(); at += window / 4) {
    const std::vector<std::int16_t> part(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + window));
    // The measure counts cycles per 8000 samples.
    best = std::max(best, test::toneAmplitude(part, kToneHz * 8000 / kRateHz));
  }
  return best;
}

class Recorder : public CaptureSink {
 public:
  void onCaptured(std::uint8_t* data, int lengthBytes) override {
    std::lock_guard lock(mutex_);
    const auto* samples = reinterpret_cast<const std::int16_t*>(data);
    pcm_.insert(pcm_.end(), samples, samples + lengthBytes / 2);
  }
  std::vector<std::int16_t> pcm() const {
    std::lock_guard lock(mutex_);
    return pcm_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> pcm_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(LocalWavePlayback, StereoAt44100IsHeardOnPulseAudio) {
  test::PulseTestServer server;
  ASSERT_TRUE(server.start()) << server.error();
  test::TempDir dir;
  writeStereoTone(dir / "tone.wav");
  PulseCapture monitor;
  Recorder recorder;
  AudioStreamFormat format;
  format.sampleRateHz = kRateHz;
  ASSERT_TRUE(monitor.open(std::string(test::PulseTestServer::kSinkName) + ".monitor", format, recorder));
  WavFilePlayer player;  // the system's sound system: the server answers
  ASSERT_TRUE(player.play(dir / "tone.wav"));
  EXPECT_TRUE(waitFor([&] { return player.finished(); }));
  // What was queued when the file ended has been played a moment later.
  const std::size_t seen = recorder.pcm().size();
  EXPECT_TRUE(waitFor([&] { return recorder.pcm().size() >= seen + kRateHz / 2; }));
  monitor.close();
  player.stop();
  EXPECT_GT(loudestTone(recorder.pcm()), 6000.0);
}

// ALSA reads its configuration again when the files it names change, so this private one
// holds while the test runs and the system's afterwards.
class PrivateAlsaDefault {
 public:
  PrivateAlsaDefault(const std::string& folder, const std::string& outputFile) {
    const std::string config = folder + "/asound.conf";
    std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << outputFile
                          << "\"\n  format \"raw\"\n}\n";
    remember("ALSA_CONFIG_PATH", config);
    // No PulseAudio server answers, so the player chooses ALSA.
    remember("PULSE_SERVER", "unix:" + folder + "/no-server");
  }
  ~PrivateAlsaDefault() {
    for (const auto& [name, value, had] : saved_) {
      if (had) {
        ::setenv(name.c_str(), value.c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back({name, old ? old : "", old != nullptr});
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved_;
};

TEST(LocalWavePlayback, StereoAt44100IsHeardThroughAlsa) {
  test::TempDir dir;
  writeStereoTone(dir / "tone.wav");
  const std::string played = dir / "played.raw";
  std::vector<std::int16_t> pcm;
  {
    PrivateAlsaDefault alsa(dir.path(), played);
    WavFilePlayer player;
    ASSERT_TRUE(player.play(dir / "tone.wav"));
    EXPECT_TRUE(waitFor([&] { return player.finished(); }));
    player.stop();
  }
  std::ifstream in(played, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pcm.resize(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  EXPECT_GE(pcm.size(), static_cast<std::size_t>(kRateHz * 2)) << "the whole file went to the device";
  EXPECT_GT(loudestTone(pcm), 6000.0);
}

}  // namespace
}  // namespace halvero::audio
