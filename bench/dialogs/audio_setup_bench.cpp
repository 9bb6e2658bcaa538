// Time to open the audio setup dialog (its skinned window built, the speaker and
// microphone lists and volumes read, the window shown) with 10 sinks and 10 sources on a
// private PulseAudio daemon, through the real device library; beside it the same dialog
// over the fake library (the window's own share) and pactl listing the same sinks and
// sources (a plain PulseAudio client's cost for the lists). Run with
// QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dialogs/audio_setup_dialog.h"
#include "app/stores/app_globals.h"
#include "app/stores/wrenfoil_stores.h"
#include "platform/gui/skin_window.h"
#include "support/pulse_test_server.h"
#include "tests/app/shell/fake_core_api.h"

namespace {

constexpr int kDevicesEach = 10;

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// One opening: the window from the skin, the dialog's initialisation, shown and drawn.
void OpenAudioSetup(const SkinDescription& skin, const CoreApi& api, Device* device) {
  AccountInfo account;
  WrenfoilStores stores(g_DataDB, g_UsersDB, g_Options, account, "/nonexistent/");
  DialogContext context{stores, g_Options, api, device};
  SkinWindow window(skin, *skin.FindWindow(audio_setup_ids::IDD_AUDIO_SETUP));
  CAudioSetupDialog dialog(context, window);
  dialog.OnInitDialog();
  window.show();
  QApplication::processEvents();
  benchmark::DoNotOptimize(window.ItemCount(audio_setup_ids::IDC_CMB_SPEAKER));
}

struct Setup {
  SkinDescription skin;
  halvero::test::PulseTestServer pulse;
  bool ready = false;
  Setup() {
    if (!skin.Load(WRENFOIL_SKIN_ART) || !pulse.start()) return;
    // The daemon's own null sink and source, and nine more of each.
    for (int i = 1; i < kDevicesEach; ++i) {
      Shell("pactl load-module module-null-sink sink_name=bench_sink_" + std::to_string(i) + " >/dev/null");
      Shell("pactl load-module module-null-source source_name=bench_source_" + std::to_string(i) + " >/dev/null");
    }
    ready = true;
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_OpenAudioSetup_DeviceLibraryOnPulse(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ready) return state.SkipWithError("no skin or PulseAudio daemon");
  const CoreApi& api = RealCoreApi();
  Device* device = api.deviceInitialize();
  state.counters["sinks"] = api.deviceGetAudioOutputDeviceNums(device);
  state.counters["sources"] = api.deviceGetAudioInputDeviceNums(device);
  for (auto _ : state) OpenAudioSetup(s.skin, api, device);
  api.deviceUnInitialize(device);
}
BENCHMARK(BM_OpenAudioSetup_DeviceLibraryOnPulse)->Unit(benchmark::kMillisecond);

void BM_OpenAudioSetup_FakeLibrary(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ready) return state.SkipWithError("no skin or PulseAudio daemon");
  FakeCoreApi fake;
  fake.audioOutputs.assign(kDevicesEach, "Null Output");
  fake.audioInputs.assign(kDevicesEach, "Null Input");
  Device* device = fake.api().deviceInitialize();
  for (auto _ : state) {
    OpenAudioSetup(s.skin, fake.api(), device);
    fake.calls.clear();
  }
}
BENCHMARK(BM_OpenAudioSetup_FakeLibrary)->Unit(benchmark::kMillisecond);

void BM_PactlListSinksAndSources(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ready) return state.SkipWithError("no skin or PulseAudio daemon");
  for (auto _ : state) Shell("pactl list short sinks >/dev/null && pactl list short sources >/dev/null");
}
BENCHMARK(BM_PactlListSinksAndSources)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
