#include "core/media/audio/mm_audio_manager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/media/audio/audio_aec.h"
#include "core/media/audio/audio_device_families.h"
#include "core/media/audio/mix_samples.h"
#include "core/media/audio/record_wav_file.h"
#include "core/media/audio/speex_gain_control.h"

namespace OrvaLib {

using halvero::audio::AudioBackendKind;
using halvero::audio::AudioDeviceEnumerator;
using halvero::audio::AudioDirection;

namespace {
constexpr int kMaxNameLength = kAudioDeviceNameMaxLength;

// What the worker does with a block handed to it.
enum HandOffKind : int32_t {
  kHandOffMicrophone = AUDIO_STREAM_MICROPHONE,  // the stream callback, microphone mode
  kHandOffFarEnd = AUDIO_STREAM_FAR_END,         // the stream callback, far-end mode
  kHandOffMixed = 10,                            // the recorder and/or the mixed callback
};
// The tag of a kHandOffMixed block: where it goes.
constexpr int32_t kToRecorder = 1;
constexpr int32_t kToMixedCallback = 2;
}

CMMAudioManager::CMMAudioManager(Parts parts)
    : capture_(std::move(parts.capture)),
      play_(std::move(parts.play)),
      devices_(std::move(parts.devices)),
      pulseFamily_(parts.pulseFamily),
      mixer_(parts.clock != nullptr ? *parts.clock : SteadyMonotonicClock()),
      recorder_(parts.recorder ? std::move(parts.recorder) : std::make_unique<CNullAudioRecorder>()),
      echo_(parts.echo ? std::move(parts.echo) : std::make_unique<CPassThroughEchoStage>()),
      gainFactory_(parts.gainControl ? std::move(parts.gainControl)
                                     : [] { return std::make_unique<CPassThroughGainControl>(); }),
      handOff_("audio-handoff", kManagerHandOffBytes, [this](const HandOffBlock& block) { HandedOff(block); }) {
  encoded_.data = encodedBytes_;
  encoded_.lengthBytes = kEncodedBlockBytes;
}

CMMAudioManager::~CMMAudioManager() {
  // The devices go first: after their Close no thread calls into the pieces below.
  if (capture_) capture_->Close();
  if (play_) play_->Close();
  capture_.reset();
  play_.reset();
  // The blocks already handed over still reach the recorder and the host.
  handOff_.Stop();
  {
    CAutoMutex guard(&lock_);
    gain_.reset();
  }
  echo_->SetDataHandler(nullptr);
  recorder_->Close();
}

bool CMMAudioManager::WaitHandedOff(std::chrono::milliseconds timeout) { return handOff_.WaitConsumed(timeout); }

void CMMAudioManager::HandedOff(const HandOffBlock& block) {
  switch (block.kind) {
    case kHandOffMicrophone:
    case kHandOffFarEnd:
      streamCallback_.Call(block.kind, block.data, block.lengthBytes);
      break;
    case kHandOffMixed:
      if ((block.tag & kToRecorder) != 0) recorder_->Write(block.data, block.lengthBytes);
      if ((block.tag & kToMixedCallback) != 0) mixedCallback_.Call(1, block.data, block.lengthBytes);
      break;
    default:
      break;
  }
}

int CMMAudioManager::GetCaptureDevices(AudioDeviceInfo* devices, int capacity) {
  return ListDevices(AudioDirection::capture, devices, capacity);
}

int CMMAudioManager::GetPlaybackDevices(AudioDeviceInfo* devices, int capacity) {
  return ListDevices(AudioDirection::playback, devices, capacity);
}

int CMMAudioManager::ListDevices(AudioDirection direction, AudioDeviceInfo* devices, int capacity) {
  if (devices == nullptr || capacity <= 0 || !devices_) return 0;
  if (pulseFamily_) capacity = std::min(capacity, kMaxPulseDevices);
  const auto list = devices_->devices(direction);
  int written = 0;
  for (size_t i = 0; i < list.size() && written < capacity; ++i) {
    const std::string& name = list[i].name;
    // A name that does not fit is left out, not cut: the index still finds the device.
    if (name.size() > static_cast<size_t>(kMaxNameLength)) continue;
    AudioDeviceInfo& record = devices[written++];
    record = AudioDeviceInfo{};
    record.index = static_cast<int32_t>(i);
    std::memcpy(record.name, name.c_str(), name.size() + 1);
  }
  return written;
}

int CMMAudioManager::OpenCapture(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                                 CAudioCaptureDataHandler* handler) {
  captureHandler_ = handler;
  // A new capture starts a new conversation: nothing queued or learnt from the last one.
  echo_->Reset();
  if (!capture_) return 0;
  return capture_->Open(device, sampleRateHz, msPerBuffer, this);
}

int CMMAudioManager::SetCaptureInputFile(const char* path, int on, int endMode) {
  return capture_ ? capture_->SetInputFile(path, on, endMode) : 0;
}

void CMMAudioManager::CloseCapture() {
  if (capture_) capture_->Close();
  echo_->Reset();
}

int CMMAudioManager::EnableRecording(int on) {
  // Blocks are marked for the recorder on the capture thread and written by the worker a
  // moment later: marking starts after the file is open and stops before it closes. A few
  // marked blocks still queued at a switch go to the next file (or none, at the end).
  if (on == 0) recording_ = 0;
  recorder_->Enable(on);
  recording_ = on;
  return 1;
}

int CMMAudioManager::SetRecordPathName(const char* folder, const char* baseName, int format) {
  recorder_->SetPathName(folder, baseName, format);
  return 1;
}

void CMMAudioManager::SetMixedStreamCallback(int enable, void* user, AudioStreamCallback function) {
  mixedCallback_.Set(enable != 0 ? 1 : 0, user, function);
  mixedEnabled_ = enable;
}

void CMMAudioManager::SetStreamCallback(int mode, void* user, AudioStreamCallback function) {
  streamCallback_.Set(mode, user, function);
}

int CMMAudioManager::EnableConference(int on, CConfMixDataHandler* handler) {
  if (on != 0) {
    // The capture path turns to channel 0 only once it exists: a block captured
    // meanwhile is still encoded, and none finds the channel missing.
    mixer_.AddChannel(0, ENGINE_PAYLOAD_PCM);
    const int result = mixer_.SetConferenceMode(on, handler);
    conference_ = on;
    return result;
  }
  conference_ = 0;
  mixer_.RemoveChannel(0);
  return mixer_.SetConferenceMode(on, handler);
}

int CMMAudioManager::FlushChannels() {
  mixer_.FlushChannels();
  return 1;
}

int CMMAudioManager::SetJitterBuffer(int depthPackets, int poolSize) {
  mixer_.SetJitterBuffer(depthPackets, poolSize);
  return 1;
}

int CMMAudioManager::AddChannel(int channelId, int payloadType) {
  mixer_.AddChannel(channelId, payloadType);
  return 1;
}

int CMMAudioManager::RemoveChannel(int channelId) {
  mixer_.RemoveChannel(channelId);
  return 1;
}

int CMMAudioManager::HasChannel(int channelId) { return mixer_.HasChannel(channelId); }

int CMMAudioManager::SetChannelHold(int channelId, int hold) {
  return mixer_.SetChannelHold(channelId, hold);
}

int CMMAudioManager::PutReceivedPacket(int channelId, const AudioBlock* block) {
  if (block == nullptr) return 0;
  return mixer_.PutPacket(channelId, block);
}

int CMMAudioManager::OpenPlayback(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                                  CAudioPlayDataHandler* handler) {
  playHandler_ = handler;
  if (!play_) return 0;
  return play_->Open(device, sampleRateHz, msPerBuffer, this);
}

void CMMAudioManager::ClosePlayback() {
  if (play_) play_->Close();
}

int CMMAudioManager::SetOption(int option, const int* value) {
  if (value == nullptr) return 0;
  if (option >= AUDIO_OPTION_PAYLOAD_TYPE) return encoder_.SetOption(option, value);
  switch (option) {
    case AUDIO_OPTION_AEC:
      // Blocks queued before a switch belong to another stretch of the call (or to
      // another call): they are dropped rather than sent late.
      if ((aec_.exchange(*value) != 0) != (*value != 0)) echo_->Reset();
      echo_->SetDataHandler(this);
      return 1;
    case AUDIO_OPTION_AGC:
      agc_ = *value;
      SetGainControl(*value);
      return 1;
    // The mutes answer 0 although they are stored; callers rely on reading them back.
    case AUDIO_OPTION_SPEAKER_MUTE:
      speakerMute_ = *value;
      return 0;
    case AUDIO_OPTION_MIC_MUTE:
      micMute_ = *value;
      return 0;
    default:
      return 0;
  }
}

int CMMAudioManager::GetOption(int option, int* value) {
  if (value == nullptr) return 0;
  if (option >= AUDIO_OPTION_PAYLOAD_TYPE) return encoder_.GetOption(option, value);
  switch (option) {
    case AUDIO_OPTION_AEC:
      *value = aec_;
      return 1;
    case AUDIO_OPTION_AGC:
      *value = agc_;
      return 1;
    case AUDIO_OPTION_SPEAKER_MUTE:
      *value = speakerMute_;
      return 0;
    case AUDIO_OPTION_MIC_MUTE:
      *value = micMute_;
      return 0;
    default:
      return 0;
  }
}

void CMMAudioManager::SetGainControl(int on) {
  // A state is made and freed outside the lock, which the capture thread takes per block.
  std::unique_ptr<IGainControl> other;
  if (on == 0) {
    CAutoMutex guard(&lock_);
    other = std::move(gain_);
    return;
  }
  {
    CAutoMutex guard(&lock_);
    if (gain_) return;
  }
  try {
    other = gainFactory_();
  } catch (const std::bad_alloc&) {
    // Without a state the sound passes unchanged, as with gain control off.
    return;
  }
  CAutoMutex guard(&lock_);
  if (!gain_) gain_ = std::move(other);
}

void CMMAudioManager::OnCaptureData(AudioBlock* block) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 0) return;
  if (micMute_ != 0) std::memset(block->data, 0, static_cast<size_t>(block->lengthBytes));
  if (aec_ != 0) {
    echo_->PutCaptured(block);
    return;
  }
  ProcessCapturedBlock(block);
}

void CMMAudioManager::OnAECData(AudioBlock* block) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 0) return;
  ProcessCapturedBlock(block);
}

void CMMAudioManager::ProcessCapturedBlock(AudioBlock* block) {
  {
    CAutoMutex guard(&lock_);
    if (agc_ != 0 && gain_) {
      auto* samples = reinterpret_cast<int16_t*>(block->data);
      const int frames = block->lengthBytes / 2 / kGainControlFrameSamples;
      for (int f = 0; f < frames; ++f) gain_->ProcessFrame(samples + f * kGainControlFrameSamples);
    }
  }
  std::lock_guard capture(captureLock_);
  if (recording_ != 0 || mixedEnabled_ != 0 || streamCallback_.Mode() == AUDIO_STREAM_MICROPHONE) {
    MixCapturedWithPlayed(block->data, block->lengthBytes);
  }
  encoded_.lengthBytes = kEncodedBlockBytes;
  skippedSamples_ += CountSkipped(*block);
  if (conference_ != 0) {
    // The remote members get the local microphone only through their mixes.
    skippedSamples_ = 0;
    mixer_.PutPacket(0, block);
    return;
  }
  if (encoder_.Process(block, &encoded_) == 0) return;
  CAudioCaptureDataHandler* handler = captureHandler_;
  if (encoded_.lengthBytes > 0 && handler != nullptr) {
    // A frame codec may carry the gap a block or two later; it is still before its sound.
    encoded_.skippedSamples = static_cast<int32_t>(skippedSamples_);
    skippedSamples_ = 0;
    handler->OnCaptureData(&encoded_);
  }
}

int64_t CMMAudioManager::CountSkipped(const AudioBlock& block) {
  // A gap longer than this is no loss but a new count (a device opened again).
  constexpr int64_t kMostSkipped = int64_t{kEngineSampleRateHz} * 10;
  const int64_t samples = block.lengthBytes / 2;
  int64_t skipped = 0;
  if (block.deviceSample >= 0) {
    const int64_t gap = block.deviceSample - nextDeviceSample_;
    if (nextDeviceSample_ >= 0 && gap > 0 && gap <= kMostSkipped) skipped = gap;
    nextDeviceSample_ = block.deviceSample + samples;
  } else if (block.deviceSample == kDeviceSamplePutIn && nextDeviceSample_ >= 0) {
    nextDeviceSample_ += samples;
  } else {
    nextDeviceSample_ = kDeviceSampleNotCounted;
  }
  return skipped;
}

void CMMAudioManager::MixCapturedWithPlayed(const uint8_t* data, int lengthBytes) {
  if (streamCallback_.Mode() == AUDIO_STREAM_MICROPHONE) {
    handOff_.Put(HandOffBlock{.kind = kHandOffMicrophone, .data = data, .lengthBytes = lengthBytes});
  }
  bool mixed = false;
  if (lengthBytes <= PLAYED_AUDIO_BUFFER_BYTES) {
    std::lock_guard played(playedLock_);
    if (playedFillBytes_ >= lengthBytes) {
      std::memcpy(mixedBytes_, played_, static_cast<size_t>(lengthBytes));
      playedFillBytes_ -= lengthBytes;
      std::memmove(played_, played_ + lengthBytes, static_cast<size_t>(playedFillBytes_));
      mixed = true;
    }
  }
  if (!mixed) {
    // Less far-end sound buffered than the block is long: the microphone alone.
    Deliver(data, lengthBytes);
    return;
  }
  MixSamples(reinterpret_cast<int16_t*>(mixedBytes_), reinterpret_cast<const int16_t*>(data),
             lengthBytes / 2);
  Deliver(mixedBytes_, lengthBytes);
}

void CMMAudioManager::Deliver(const uint8_t* data, int lengthBytes) {
  const int32_t to = (recording_ != 0 ? kToRecorder : 0) | (mixedEnabled_ != 0 ? kToMixedCallback : 0);
  if (to != 0) handOff_.Put(HandOffBlock{.kind = kHandOffMixed, .tag = to, .data = data, .lengthBytes = lengthBytes});
}

void CMMAudioManager::OnPlayData(AudioBlock* block) {
  if (block == nullptr || block->data == nullptr || block->lengthBytes <= 0) return;
  const auto length = static_cast<unsigned>(block->lengthBytes);
  const bool muted = speakerMute_ != 0;
  // On entry the block holds the sound the device took last time, and its place is where
  // that sound is heard: the echo canceller's reference is that pair, as it was played
  // (silence after a muted block).
  if (!muted) {
    if (aec_ != 0) echo_->PutPlayed(block);
    CAudioPlayDataHandler* handler = playHandler_;
    if (handler != nullptr) handler->OnPlayData(block);
  }
  // Muted, the mixer still runs so that the channels keep draining their queues.
  mixer_.Mix(block->data, length);
  // The far end's copies take each block as it is mixed, muted or not, so that a mute
  // neither drops a block from them nor repeats one.
  if (recording_ != 0 || mixedEnabled_ != 0 || streamCallback_.Mode() == AUDIO_STREAM_FAR_END) {
    AppendPlayedBlock(block->data, block->lengthBytes);
  }
  if (muted) std::memset(block->data, 0, length);
}

void CMMAudioManager::AppendPlayedBlock(const uint8_t* data, int lengthBytes) {
  {
    std::lock_guard played(playedLock_);
    // Only the excess is dropped: the oldest bytes make room for the new block.
    const int kept = std::min(lengthBytes, PLAYED_AUDIO_BUFFER_BYTES);
    const uint8_t* from = data + (lengthBytes - kept);
    const int excess = playedFillBytes_ + kept - PLAYED_AUDIO_BUFFER_BYTES;
    if (excess > 0) {
      playedFillBytes_ -= excess;
      std::memmove(played_, played_ + excess, static_cast<size_t>(playedFillBytes_));
    }
    std::memcpy(played_ + playedFillBytes_, from, static_cast<size_t>(kept));
    playedFillBytes_ += kept;
  }
  if (streamCallback_.Mode() == AUDIO_STREAM_FAR_END) {
    handOff_.Put(HandOffBlock{.kind = kHandOffFarEnd, .data = data, .lengthBytes = lengthBytes});
  }
}

void UseEngineProcessing(CMMAudioManager::Parts& parts) {
  parts.echo = std::make_unique<CAudioAEC>();
  parts.recorder = std::make_unique<CRecordWavFile>();
  parts.gainControl = SpeexGainControlFactory();
}

IAudioManager* CreateAudioManager() {
  try {
    auto devices = std::make_shared<const AudioDeviceEnumerator>();
    CMMAudioManager::Parts parts;
    parts.pulseFamily = devices->kind() == AudioBackendKind::pulseAudio;
    if (parts.pulseFamily) {
      parts.capture = std::make_unique<CDirectSoundCap>(devices);
      parts.play = std::make_unique<CDirectSoundPlay>(devices);
    } else {
      parts.capture = std::make_unique<CMMAudioCapture>(devices);
      parts.play = std::make_unique<CMMAudioPlay>(devices);
    }
    parts.devices = std::move(devices);
    UseEngineProcessing(parts);
    return new CMMAudioManager(std::move(parts));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace OrvaLib
