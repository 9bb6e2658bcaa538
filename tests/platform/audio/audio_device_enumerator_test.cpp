/*
 * Checks how audio devices are listed and how an index from the host becomes a backend device. The
 * enumerator passes on its backend's lists, so the first tests drive it with a fake whose content
 * they know. The later ones use the ALSA and PulseAudio backends with PULSE_SERVER pointing at a
 * socket nobody serves, which makes the absence of a server certain on any machine.
 */
#include "platform/audio/audio_device_enumerator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "platform/audio/alsa_device_backend.h"
#include "platform/audio/pulse_device_backend.h"
#include "support/fake_audio_device_backend.h"

namespace halvero::audio {
namespace {

using test::FakeAudioDeviceBackend;

// The lists differ in length, so an index checked against the wrong direction shows: 1 is valid
// for capture and not for playback.
std::shared_ptr<FakeAudioDeviceBackend> twoMicsOneSpeaker() {
  return std::make_shared<FakeAudioDeviceBackend>(
      std::vector<AudioDeviceEntry>{{"Headset Mic", "src.headset"}, {"Webcam Mic", "src.cam"}},
      std::vector<AudioDeviceEntry>{{"Speakers", "sink.speakers"}});
}

TEST(AudioDeviceEnumerator, IndexesFromTheHostAreRangeChecked) {
  AudioDeviceEnumerator enumerator(twoMicsOneSpeaker());
  struct Case {
    AudioDirection direction;
    int index;
    const char* backendId;  // null: no device
  } cases[] = {
      {AudioDirection::capture, 0, "src.headset"},
      {AudioDirection::capture, 1, "src.cam"},
      {AudioDirection::capture, 2, nullptr},
      {AudioDirection::capture, -1, nullptr},
      {AudioDirection::capture, INT_MAX, nullptr},
      {AudioDirection::capture, INT_MIN, nullptr},
      {AudioDirection::playback, 0, "sink.speakers"},
      {AudioDirection::playback, 1, nullptr},
  };
  for (const auto& c : cases) {
    auto found = enumerator.device(c.direction, c.index);
    SCOPED_TRACE(c.index);
    // A null id in the table stands for "no device"; such an index must give an empty optional,
    // not the nearest entry.
    if (c.backendId) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(c.backendId, found->backendId);
    } else {
      EXPECT_FALSE(found.has_value());
    }
  }
  EXPECT_EQ(2, enumerator.count(AudioDirection::capture));
  EXPECT_EQ(1, enumerator.count(AudioDirection::playback));
  EXPECT_EQ(AudioBackendKind::fake, enumerator.kind());
}

TEST(AudioDeviceEnumerator, ListsAreReadAgainOnEveryCall) {
  auto backend = twoMicsOneSpeaker();
  AudioDeviceEnumerator enumerator(backend);
  // The list changes after the enumerator was built, so an enumerator that kept a copy would still
  // count 2.
  backend->set(AudioDirection::capture, {{"USB Mic", "src.usb"}});
  EXPECT_EQ(1, enumerator.count(AudioDirection::capture));
  EXPECT_EQ("src.usb", enumerator.device(AudioDirection::capture, 0)->backendId);
  EXPECT_FALSE(enumerator.device(AudioDirection::capture, 1).has_value());
}

TEST(AudioDeviceEnumerator, NoBackendListsNothing) {
  // An explicit null means no backend at all, unlike the default constructor, which chooses one
  // itself.
  AudioDeviceEnumerator enumerator(nullptr);
  EXPECT_EQ(AudioBackendKind::none, enumerator.kind());
  EXPECT_EQ(0, enumerator.count(AudioDirection::playback));
  EXPECT_FALSE(enumerator.device(AudioDirection::playback, 0).has_value());
}

// ALSA's configuration always defines the "null" PCM, sound card or not; it discards and
// invents sound without pacing, so it is never offered, and neither is a PCM that does
// not open (a plugin without its server).
TEST(AlsaDeviceBackend, OffersOnlyPcmsThatOpenAndNeverNull) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/halvero-test/native", 1);
  AlsaDeviceBackend alsa;
  for (auto direction : {AudioDirection::capture, AudioDirection::playback}) {
    // On a machine where no PCM opens the lists are empty and the loop has nothing to check.
    for (const auto& entry : alsa.devices(direction)) {
      EXPECT_FALSE(entry.name.empty());
      // ALSA's own descriptions may span two lines, while the host gets a name on one.
      EXPECT_EQ(std::string::npos, entry.name.find('\n'));
      EXPECT_NE("null", entry.backendId);
      EXPECT_NE("pulse", entry.backendId) << "no server answers";
    }
  }
  ::unsetenv("PULSE_SERVER");
}

TEST(PulseDeviceBackend, NoServerIsNoBackendAndNoList) {
  // A socket path nobody listens on: the probe must fail at once rather than spawn a server.
  ::setenv("PULSE_SERVER", "unix:/nonexistent/halvero-test/native", 1);
  EXPECT_FALSE(pulseServerAnswers(1000));
  EXPECT_TRUE(PulseDeviceBackend().devices(AudioDirection::capture).empty());
  // With no server answering, the default enumerator settles on ALSA. The variable must still be
  // set at this point, or a real server could answer.
  EXPECT_EQ(AudioBackendKind::alsa, AudioDeviceEnumerator().kind());
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace halvero::audio
