#include "core/media/audio/audio_mix3.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/media/audio/mix_samples.h"

namespace OrvaLib {

namespace {
constexpr int kPoolSizePackets = 60;
constexpr size_t kMinBufferBytes = 2048;
} // namespace

CAudioMix3::CAudioMix3() : CAudioMix3(SteadyMonotonicClock()) {}

CAudioMix3::CAudioMix3(const IMonotonicClock& clock) : clock_(clock) { EnsureCapacity(kMinBufferBytes); }

CAudioMix3::~CAudioMix3() {
  CAutoMutex guard(&lock_);
  for (auto& [id, channel] : channels_) {
    channel->Flush();
    delete channel;
  }
  channels_.clear();
}

int CAudioMix3::AddChannel(int channelId, int payloadType) {
  JitterSettings jitter;
  {
    CAutoMutex guard(&lock_);
    if (channels_.count(channelId) != 0) return 1;
    jitter = jitter_;
  }
  // Made outside the lock: a codec open can wait on the process-wide codec lock, and
  // the playback thread must not wait behind it.
  auto channel = std::make_unique<CAudioChannel>(payloadType, 8000, kPoolSizePackets, clock_);
  // A channel added later (the microphone's of a conference) plays at the depth the
  // others were given, not at the depth of construction.
  if (jitter.set) channel->SetJitterBuffer(jitter.depthPackets, jitter.poolSize);
  CAutoMutex guard(&lock_);
  if (jitter_.set && !(jitter_ == jitter)) channel->SetJitterBuffer(jitter_.depthPackets, jitter_.poolSize);
  channels_.emplace(channelId, channel.get()); // keeps an existing channel
  if (channels_[channelId] == channel.get()) channel.release();
  return 1;
}

int CAudioMix3::RemoveChannel(int channelId) {
  IAudioChannel* removed = nullptr;
  {
    CAutoMutex guard(&lock_);
    auto it = channels_.find(channelId);
    if (it == channels_.end()) return 1;
    removed = it->second;
    channels_.erase(it);
  }
  delete removed; // outside the lock: freeing the pool and closing the codec take time
  return 1;
}

int CAudioMix3::HasChannel(int channelId) {
  CAutoMutex guard(&lock_);
  return channels_.count(channelId) != 0 ? 1 : 0;
}

int CAudioMix3::SetChannelHold(int channelId, int hold) {
  CAutoMutex guard(&lock_);
  auto it = channels_.find(channelId);
  return it == channels_.end() ? 0 : it->second->SetHold(hold);
}

int CAudioMix3::FlushChannels() {
  CAutoMutex guard(&lock_);
  for (auto& [id, channel] : channels_) channel->Flush();
  return 1;
}

int CAudioMix3::PutPacket(int channelId, const AudioBlock* block) {
  // A new payload type's codecs are opened here, between two holds of the lock, and the
  // ones a channel has finished with are closed after it: opening and closing can wait
  // on the process-wide codec lock, and the playback thread waits for ours.
  std::vector<ChannelCodecs> retired; // closed after the guards below are released
  {
    CAutoMutex guard(&lock_);
    auto it = channels_.find(channelId);
    if (it == channels_.end()) return 0;
    if (block == nullptr || !it->second->WantsCodecsFor(*block)) {
      it->second->QueuePacket(block);
      retired = it->second->TakeRetiredCodecs();
      return 1;
    }
  }
  ChannelCodecs fresh(block->payloadType);
  CAutoMutex guard(&lock_);
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return 0; // removed meanwhile
  it->second->AddFreshCodecs(std::move(fresh));
  it->second->QueuePacket(block);
  retired = it->second->TakeRetiredCodecs();
  return 1;
}

int CAudioMix3::SetConferenceMode(int on, CConfMixDataHandler* handler) {
  CAutoMutex guard(&lock_);
  conference_ = on;
  handler_ = handler;
  return 1;
}

int CAudioMix3::SetJitterBuffer(int depthPackets, int poolSize) {
  CAutoMutex guard(&lock_);
  jitter_ = JitterSettings{.set = true, .depthPackets = depthPackets, .poolSize = poolSize};
  for (auto& [id, channel] : channels_) channel->SetJitterBuffer(depthPackets, poolSize);
  return 1;
}

void CAudioMix3::EnsureCapacity(unsigned lengthBytes) {
  const size_t samples = (std::max<size_t>(lengthBytes, kMinBufferBytes) + 1) / 2;
  if (scratch_.size() < samples) {
    scratch_.resize(samples);
    memberMix_.resize(samples);
    sum_.resize(samples);
    encoded_.resize(2 * samples);
  }
  if (hasSound_.size() < channels_.size()) hasSound_.resize(channels_.size());
}

int CAudioMix3::Mix(uint8_t* data, unsigned lengthBytes) {
  if (data == nullptr || lengthBytes == 0) return 1;
  CAutoMutex guard(&lock_);
  EnsureCapacity(lengthBytes);
  const int length = static_cast<int>(lengthBytes);
  const int samples = length / 2;
  std::fill(sum_.begin(), sum_.begin() + samples, 0);
  if (conference_ && handler_ != nullptr) {
    MixConference(samples, length);
  } else {
    for (auto& [id, channel] : channels_) {
      if (channel->ReadPCM(reinterpret_cast<uint8_t*>(scratch_.data()), length) == length) {
        AccumulateSamples(sum_.data(), scratch_.data(), samples);
      }
    }
    ClampSamples(memberMix_.data(), sum_.data(), samples);
  }
  // Channel 0 (or, outside a conference, the sum) is what the local user hears; without
  // a local member the block is silence rather than whatever it held before.
  std::memcpy(data, memberMix_.data(), 2 * static_cast<size_t>(samples));
  if (length % 2 != 0) data[length - 1] = 0;
  return 1;
}

void CAudioMix3::MixConference(int samples, int length) {
  // Everyone's sound summed once; each member hears the sum without its own part, so
  // the result is exact and independent of the order of the members.
  size_t k = 0;
  for (auto& [id, channel] : channels_) {
    const bool sound = channel->ReadPCM(reinterpret_cast<uint8_t*>(scratch_.data()), length) == length;
    hasSound_[k++] = sound;
    if (sound) AccumulateSamples(sum_.data(), scratch_.data(), samples);
  }
  bool localHeard = false;
  k = 0;
  for (auto& [id, channel] : channels_) {
    const bool sound = hasSound_[k++];
    if (channel->GetHold()) continue;
    const int16_t* own = reinterpret_cast<const int16_t*>(channel->GetLastOutput());
    for (int i = 0; i < samples; ++i) {
      const int32_t v = sum_[i] - (sound ? int32_t{own[i]} : 0);
      memberMix_[i] = static_cast<int16_t>(std::clamp(v, kMixMinSample, kMixMaxSample));
    }
    if (id == 0) {
      localHeard = true;
      std::copy(memberMix_.begin(), memberMix_.begin() + samples, scratch_.begin());
      continue;
    }
    AudioBlock in;
    in.sequence = 0;
    in.rateHz = 0;
    in.payloadType = 0;
    in.data = reinterpret_cast<uint8_t*>(memberMix_.data());
    in.lengthBytes = length;
    AudioBlock out;
    out.data = encoded_.data();
    out.lengthBytes = static_cast<int32_t>(encoded_.size());
    if (channel->Encode(&in, &out)) handler_->OnConfMixData(id, encoded_.data(), out.lengthBytes);
  }
  // What the local user hears ends in memberMix_ for Mix to copy out.
  if (localHeard) {
    std::copy(scratch_.begin(), scratch_.begin() + samples, memberMix_.begin());
  } else {
    std::fill(memberMix_.begin(), memberMix_.begin() + samples, 0);
  }
}

} // namespace OrvaLib
