/*
 * Each operation makes the same round on a line object: Init opens the mixer, Get or Set runs only
 * if that succeeded, and Done closes it either way.
 */
#include "device/volume_control.h"

int CVolumeControl::GetInputVolume(int waveInId) {
  const int volume = in_.Init(waveInId) ? in_.Get() : -1;
  in_.Done();
  return volume;
}

void CVolumeControl::SetInputVolume(int waveInId, int volume) {
  // A negative volume becomes a huge unsigned number, -1 for instance 4294967295, which Set
  // ignores as above 65535.
  if (in_.Init(waveInId)) in_.Set(static_cast<unsigned>(volume));
  in_.Done();
}

int CVolumeControl::ReadLine(int waveOutId, CVolumeOut::LineType line) {
  const int volume = out_.Init(waveOutId, line) ? out_.Get() : -1;
  out_.Done();
  return volume;
}

void CVolumeControl::WriteLine(int waveOutId, CVolumeOut::LineType line, int volume) {
  if (out_.Init(waveOutId, line)) out_.Set(static_cast<unsigned>(volume));
  out_.Done();
}

int CVolumeControl::GetOutputVolume(int waveOutId) {
  const int wave = ReadLine(waveOutId, CVolumeOut::kWaveOutLine);
  const int speakers = ReadLine(waveOutId, CVolumeOut::kSpeakersLine);
  if (wave < 0) return speakers;
  if (speakers < 0) return wave;
  // 65535 and 32768 give 49151, the half dropped.
  return (wave + speakers) / 2;
}

void CVolumeControl::SetOutputVolume(int waveOutId, int volume) {
  WriteLine(waveOutId, CVolumeOut::kWaveOutLine, volume);
  WriteLine(waveOutId, CVolumeOut::kSpeakersLine, volume);
}
