#include "core/media/adapters/audio_base.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "core/media/adapters/rtp_timestamp_step.h"
#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_option.h"
#include "core/media/rtp/rtp_session.h"
#include "platform/audio/device_line.h"
#include "platform/audio/device_log.h"
#include "platform/paths/user_root.h"

namespace halvero::media {

namespace {

constexpr int kSampleRateHz = kEngineSampleRateHz;
constexpr int kBlockMs = kEngineBlockMs;
constexpr int kKeepAlivePayloadBytes = 10;
constexpr std::uint32_t kKeepAliveTimestampStep = kEngineBlockSamples;

// What the send worker does with a block handed to it.
enum SendKind : std::int32_t {
  kSendVoice = 1,    // tag: the engine's payload type; ticks: the timestamp step
  kSendConfMix = 2,  // tag: the member's channel id
  kSendKeepAlive = 3,
};

bool equalsIgnoringCase(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool isIlbc(int payloadType) {
  return payloadType == ENGINE_PAYLOAD_ILBC_30MS || payloadType == ENGINE_PAYLOAD_ILBC_20MS;
}

// Whether an encoded block of the engine's type may go out on a channel: only under the
// channel's own codec. Both iLBC frame modes are one codec (the mode follows the peer).
bool carriesCodecOf(int blockType, int channelType) {
  if (blockType == channelType) return true;
  return isIlbc(blockType) && isIlbc(channelType);
}

}  // namespace

std::unique_ptr<AudioBase> AudioBase::create(Options options) {
  std::unique_ptr<AudioBase> base(new AudioBase(std::move(options)));
  if (!base->start()) return nullptr;
  return base;
}

std::unique_ptr<AudioBase> AudioBase::create() { return create(Options{}); }

AudioBase::AudioBase(Options options)
    : options_(std::move(options)),
      encoder_([this](int payloadType) { setOption(AUDIO_OPTION_PAYLOAD_TYPE, payloadType); }),
      localPlayer_(std::move(options_.localPlayback)),
      pacer_(std::int64_t{kBlockMs} * 1000),
      // Real-time, as the capture thread: an ordinary worker's wake-ups for each block's
      // due time came late behind a busy machine's threads. Twinned: one worker alone on a
      // virtual machine woke over a millisecond late for about one block in a hundred.
      sends_("audio-send", options_.sendHandOffBytes,
             [this](const OrvaLib::HandOffBlock& block) { sendHandedOff(block); },
             OrvaLib::HandOffWorker::RealTimeTwin) {
  // The real-time worker allocates nothing for a block; more lines than this grow it once.
  sendTaken_.reserve(SendSpacing::kLinesHeld);
}

AudioBase::~AudioBase() { stop(); }

bool AudioBase::start() {
  devices_.start([this] { openDevices(); }, [this] { closeDevices(); });
  std::lock_guard engineLock(engineMutex_);
  OrvaLib::IAudioManager* engine = options_.createEngine ? options_.createEngine() : OrvaLib::CreateAudioManager();
  if (engine == nullptr) return false;
  engine_.reset(engine);
  setOption(AUDIO_OPTION_AEC, 0);
  std::string folder = options_.recordFolder;
  if (folder.empty()) {
    const std::string root = paths::userRoot();
    ::mkdir(root.c_str(), 0700);
    folder = root + "/RecordFiles";
  }
  ::mkdir(folder.c_str(), 0700);  // an existing folder is no error
  engine_->SetRecordPathName((folder + "/").c_str(), "AudioRecord", recordFormat_);
  engine_->SetJitterBuffer(1, 10);
  jitterBufferLength_ = 2;
  return true;
}

void AudioBase::stop() {
  devices_.stop();
  keepAlive_.stop();
  // The devices are closed and the keep-alives stopped: nothing more is handed over. What
  // was goes out first.
  sends_.Stop();
  std::vector<rtp::AudioChannel*> channels;
  {
    std::lock_guard listLock(channelsMutex_);
    channels.swap(channels_);
  }
  // Every channel goes whatever its count: its threads are joined by its destructor, and
  // no lookup can take it any more.
  for (rtp::AudioChannel* channel : channels) delete channel;
  localPlayer_.stop();
  std::unique_ptr<OrvaLib::IAudioManager> engine;
  {
    std::lock_guard engineLock(engineMutex_);
    if (engine_) {
      engine_->SetStreamCallback(0, nullptr, nullptr);
      engine_->SetMixedStreamCallback(0, nullptr, nullptr);
    }
    engine.swap(engine_);
  }
  // Destroyed without the engine lock: it joins its worker, which may be inside a hook
  // that calls an operation (one that now finds no engine).
  engine.reset();
  pool_.free();
}

void AudioBase::setOption(int option, int value) {
  if (engine_) engine_->SetOption(option, &value);
}

// ---- channels

int AudioBase::openChannel(const sip::AudioChannelRequest& request, bool recordingOn) {
  // Media goes to dotted IPv4 text only; anything else (an IPv6 address, a host name) is
  // an unusable stream, never read as IPv4 by a lenient conversion.
  in_addr parsed{};
  if (::inet_pton(AF_INET, request.remoteAddress.c_str(), &parsed) != 1) return 0;

  std::lock_guard engineLock(engineMutex_);
  if (!engine_) return 0;
  if (!recordFolder_.empty() && !recordFileName_.empty()) {
    engine_->SetRecordPathName((recordFolder_ + "/").c_str(), recordFileName_.c_str(), recordFormat_);
  }
  if (request.restartRecording && recordingOn) engine_->EnableRecording(1);

  const int id = nextChannelId_.fetch_add(1);
  auto* channel = new rtp::AudioChannel(this, id);
  bool othersSending = false;
  {
    std::lock_guard listLock(channelsMutex_);
    for (rtp::AudioChannel* other : channels_) othersSending = othersSending || other->isSending();
  }
  // The far end's decoder starts from nothing, so the call's encoder must too, from its
  // first packet: one that kept an earlier call's history is never matched (GSM's
  // long-term predictor held a steady sound 35 dB down for the whole call). A stream
  // that another line is still sending keeps its encoder.
  if (!othersSending) encoder_.choose(ENGINE_PAYLOAD_PCM);
  rtp::AudioChannelSettings settings;
  settings.remoteAddress = request.remoteAddress;
  settings.payloadType = request.payloadType;
  settings.codecName = request.codecName;
  settings.remotePort = request.remotePort;
  settings.localPort = request.localPort;
  settings.srtpSuite = request.srtpSuite;
  settings.localKey = request.localKey;
  settings.peerKey = request.peerKey;
  settings.rtpSocket = request.rtpSocket;
  settings.rtcpSocket = request.rtcpSocket;
  settings.telephoneEventPayloadType = request.telephoneEventPayloadType;
  // Listed only once open: the send worker takes a reference on every listed line, and a
  // line that failed must go at once, while open writes what the worker reads.
  if (!channel->open(std::move(settings))) {
    delete channel;
    return 0;
  }
  {
    std::lock_guard listLock(channelsMutex_);
    channels_.push_back(channel);
  }
  const int engineType = channel->getPayloadType();
  engine_->AddChannel(id, engineType);
  // The engine sets the depth of the channels it has: the new one gets it only now.
  applyJitterBuffer();
  devices_.want(true);
  // A new call sends at once: the one encoder follows its codec.
  encoder_.choose(engineType);
  keepAlive_.start(options_.keepAliveInterval, [this] { sendKeepAlive(); });
  return id;
}

void AudioBase::closeChannel(int channelId, bool stopRecording) {
  std::lock_guard engineLock(engineMutex_);
  if (!engine_) return;
  if (stopRecording) engine_->EnableRecording(0);
  rtp::AudioChannel* channel = findChannel(channelId);
  if (channel == nullptr) return;
  engine_->RemoveChannel(channelId);
  unlink(channel);
  bool empty = false;
  {
    std::lock_guard listLock(channelsMutex_);
    empty = channels_.empty();
  }
  if (empty) devices_.want(false);
  channel->release();  // the lookup's reference
  // The send worker may hold it across one send: it is deleted here once that is done,
  // never by the real-time worker (its threads joined, its BYE sent from there).
  if (channel->releaseLast()) delete channel;  // the list's reference
  keepEncoderOnSendingCodec(-1);
}

rtp::AudioChannel* AudioBase::findChannel(int channelId) {
  if (channelId < 1) return nullptr;
  std::lock_guard listLock(channelsMutex_);
  for (rtp::AudioChannel* channel : channels_) {
    if (channel->id() == channelId && channel->addRef()) return channel;
  }
  return nullptr;
}

void AudioBase::releaseChannel(rtp::AudioChannel* channel) {
  // Never the last reference: the list's is taken only by closeChannel (which waits for
  // this one) or stop.
  if (channel != nullptr) channel->release();
}

void AudioBase::unlink(rtp::AudioChannel* channel) {
  std::lock_guard listLock(channelsMutex_);
  channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
}

template <typename Apply>
void AudioBase::forChannel(int channelId, Apply apply) {
  rtp::AudioChannel* channel = findChannel(channelId);
  if (channel == nullptr) return;
  apply(*channel);
  releaseChannel(channel);
}

template <typename Send>
void AudioBase::forEachChannel(Send send) {
  std::vector<rtp::AudioChannel*>& taken = sendTaken_;
  taken.clear();
  {
    std::lock_guard listLock(channelsMutex_);
    for (rtp::AudioChannel* channel : channels_) {
      if (channel->addRef()) taken.push_back(channel);
    }
  }
  for (rtp::AudioChannel* channel : taken) {
    send(*channel);
    releaseChannel(channel);
  }
}

std::size_t AudioBase::channelCount() const {
  std::lock_guard listLock(channelsMutex_);
  return channels_.size();
}

void AudioBase::setChannelSending(int channelId, bool on) {
  std::lock_guard engineLock(engineMutex_);
  if (!engine_) return;
  int type = -1;
  forChannel(channelId, [&](rtp::AudioChannel& channel) {
    channel.setSending(on);
    type = channel.getPayloadType();
  });
  if (type == -1) return;
  engine_->SetChannelHold(channelId, on ? 0 : 1);
  // The one encoder serves every sending channel: it switches when a channel starts
  // sending, never to the codec of a channel that stops.
  keepEncoderOnSendingCodec(on ? type : -1);
}

void AudioBase::setChannelReceiving(int channelId, bool on) {
  std::lock_guard engineLock(engineMutex_);
  if (!engine_) return;
  bool found = false;
  forChannel(channelId, [&](rtp::AudioChannel& channel) {
    channel.setReceiving(on);
    found = true;
  });
  if (found) engine_->SetChannelHold(channelId, on ? 0 : 1);
}

void AudioBase::keepEncoderOnSendingCodec(int preferredType) {
  int chosen = preferredType;
  if (chosen == -1) {
    std::lock_guard listLock(channelsMutex_);
    const int current = encoder_.chosen();
    bool served = false;
    int firstSending = -1;
    for (rtp::AudioChannel* channel : channels_) {
      if (!channel->isSending()) continue;
      const int type = channel->getPayloadType();
      if (firstSending == -1) firstSending = type;
      if (carriesCodecOf(current, type)) served = true;
    }
    if (served || firstSending == -1) return;
    chosen = firstSending;
  }
  if (chosen == encoder_.chosen()) return;
  encoder_.choose(chosen);
}

void AudioBase::startConference(const std::vector<int>& channelIds) {
  std::lock_guard engineLock(engineMutex_);
  if (!engine_) return;
  engine_->EnableConference(1, this);
  for (const int id : channelIds) {
    forChannel(id, [](rtp::AudioChannel& channel) {
      channel.setSending(true);
      channel.setReceiving(true);
    });
  }
}

void AudioBase::stopConference(const std::vector<int>& channelIds) {
  std::lock_guard engineLock(engineMutex_);
  if (!engine_) return;
  engine_->EnableConference(0, this);
  for (const int id : channelIds) {
    forChannel(id, [](rtp::AudioChannel& channel) {
      channel.setSending(false);
      channel.setReceiving(false);
    });
  }
}

void AudioBase::sendDTMF(int payloadType, int channelId, char tone) {
  std::lock_guard engineLock(engineMutex_);
  forChannel(channelId, [&](rtp::AudioChannel& channel) { channel.sendDTMF(tone, payloadType, dtmfUnit_.load()); });
}

int AudioBase::popReceivedDTMF(int channelId) {
  std::lock_guard listLock(channelsMutex_);
  for (rtp::AudioChannel* channel : channels_) {
    if (channel->id() == channelId) return channel->popDTMF();
  }
  return -1;
}

// ---- devices

void AudioBase::openDevices() {
  const int captureCount = engine_->GetCaptureDevices(captureDevices_, kMaxAudioDevices);
  const int playbackCount = engine_->GetPlaybackDevices(playbackDevices_, kMaxAudioDevices);
  {
    std::lock_guard engineLock(engineMutex_);
    if (!waveFilePath_.empty() && waveFileOn_) engine_->SetCaptureInputFile(waveFilePath_.c_str(), 1, waveFileEndMode_);
  }
  // A host-given index outside the listed devices falls back to the first device; with
  // none listed the engine runs on silence (no record names no device).
  int capture = captureIndex_.load();
  int playback = playbackIndex_.load();
  if (capture < 0 || capture >= captureCount) capture = 0;
  if (playback < 0 || playback >= playbackCount) playback = 0;
  devicesOpen_ = true;
  const bool played =
      engine_->OpenPlayback(playbackCount > 0 ? &playbackDevices_[playback] : nullptr, kSampleRateHz, kBlockMs, this);
  const bool captured =
      engine_->OpenCapture(captureCount > 0 ? &captureDevices_[capture] : nullptr, kSampleRateHz, kBlockMs, this);
  if (!played || !captured) audio::logDeviceOnce("audio: the sound devices did not open");
}

void AudioBase::closeDevices() {
  devicesOpen_ = false;
  {
    std::lock_guard engineLock(engineMutex_);
    if (!waveFilePath_.empty()) engine_->SetCaptureInputFile(waveFilePath_.c_str(), 0, 0);
  }
  engine_->ClosePlayback();
  engine_->CloseCapture();
}

bool AudioBase::devicesOpen() const { return devicesOpen_.load(); }

void AudioBase::setDeviceIds(int inputDeviceId, int outputDeviceId) {
  captureIndex_ = inputDeviceId;
  playbackIndex_ = outputDeviceId;
}

// ---- settings

void AudioBase::setRecordPathName(const std::string& folder, const std::string& fileName, int format) {
  std::lock_guard engineLock(engineMutex_);
  recordFormat_ = format == 2 ? 2 : 1;
  recordFolder_ = folder;
  recordFileName_ = fileName;
  if (engine_) engine_->SetRecordPathName((folder + "/").c_str(), fileName.c_str(), recordFormat_);
}

void AudioBase::setPlayWaveFileToRemote(const std::string& path, bool on, int endMode) {
  std::lock_guard engineLock(engineMutex_);
  waveFileOn_ = on;
  waveFileEndMode_ = endMode;
  waveFilePath_ = path;
  if (!engine_) return;
  if (on) {
    engine_->SetCaptureInputFile(path.c_str(), 1, endMode);
  } else if (devicesOpen_) {
    engine_->SetCaptureInputFile(path.c_str(), 0, endMode);
  }
}

void AudioBase::setJitterBufferLength(int length) {
  std::lock_guard engineLock(engineMutex_);
  jitterBufferLength_ = length;
  applyJitterBuffer();
}

void AudioBase::applyJitterBuffer() {
  if (!engine_) return;
  if (jitterBufferLength_ > 5)
    engine_->SetJitterBuffer(6, 30);
  else
    engine_->SetJitterBuffer(1, 10);
}

void AudioBase::setSwitch(int option, bool on) {
  std::lock_guard engineLock(engineMutex_);
  setOption(option, on ? 1 : 0);
}

void AudioBase::enableAEC(bool on) { setSwitch(AUDIO_OPTION_AEC, on); }
void AudioBase::enableAGC(bool on) { setSwitch(AUDIO_OPTION_AGC, on); }
void AudioBase::muteMicrophone(bool on) { setSwitch(AUDIO_OPTION_MIC_MUTE, on); }
void AudioBase::muteSpeaker(bool on) { setSwitch(AUDIO_OPTION_SPEAKER_MUTE, on); }

void AudioBase::enableRecording(bool on) {
  std::lock_guard engineLock(engineMutex_);
  if (engine_) engine_->EnableRecording(on ? 1 : 0);
}

void AudioBase::setDTMFUnit(int samples) { dtmfUnit_ = samples; }

void AudioBase::setTelephoneEventPayload(int payloadType) { telephoneEventPayload_ = payloadType; }

void AudioBase::playLocalWaveFile(const std::string& path) {
  if (!path.empty()) localPlayer_.play(path);
}

void AudioBase::setAudioStreamCallback(int mode, api::AudioBlockHook hook) {
  std::lock_guard engineLock(engineMutex_);
  if (!engine_) return;
  if (mode != OrvaLib::AUDIO_STREAM_MICROPHONE && mode != OrvaLib::AUDIO_STREAM_FAR_END) hook = nullptr;
  if (!hook) {
    engine_->SetStreamCallback(0, nullptr, nullptr);
    microphoneHook_.Set(nullptr);
    farEndHook_.Set(nullptr);
    return;
  }
  // A hook of its own for each mode: a block of the mode left behind, still on its way to
  // the host, reaches the hook it was meant for or none, never the new mode's.
  const bool farEnd = mode == OrvaLib::AUDIO_STREAM_FAR_END;
  HostHook& chosen = farEnd ? farEndHook_ : microphoneHook_;
  chosen.Set(std::move(hook));
  engine_->SetStreamCallback(mode, &chosen, &HostHook::Call);
  (farEnd ? microphoneHook_ : farEndHook_).Set(nullptr);
}

void AudioBase::setMixedStreamCallback(api::AudioBlockHook hook) {
  std::lock_guard engineLock(engineMutex_);
  if (!engine_) return;
  if (mixedHook_.Set(std::move(hook))) {
    engine_->SetMixedStreamCallback(1, &mixedHook_, &HostHook::Call);
  } else {
    engine_->SetMixedStreamCallback(0, nullptr, nullptr);
  }
}

// ---- data paths

void AudioBase::OnCaptureData(AudioBlock* block) {
  if (block == nullptr || !devicesOpen_) return;
  const std::uint32_t step = rtpTimestampStep(block->payloadType, block->data, block->lengthBytes);
  if (step == 0) return;  // the encoder produced nothing for this block
  // Sound the device lost moves the timestamp on, so the far end hears the gap where it was
  // (engine blocks are 8 kHz: a sample is a tick of every codec's clock).
  const auto skipped = static_cast<std::uint32_t>(std::max(block->skippedSamples, 0));
  OrvaLib::HandOffBlock voice{.kind = kSendVoice, .tag = block->payloadType, .ticks = step,
                              .extraTicks = unsentTicks_.load(std::memory_order_relaxed) + skipped,
                              .data = block->data, .lengthBytes = block->lengthBytes,
                              .dueUs = pacer_.dueUs(block->timeUs, audio::steadyNowUs())};
  if (sends_.Put(voice)) {
    unsentTicks_.store(0, std::memory_order_relaxed);
  } else {
    unsentTicks_.store(voice.extraTicks + step, std::memory_order_relaxed);
  }
}

void AudioBase::OnPlayData(AudioBlock*) {}

void AudioBase::OnConfMixData(int channelId, const std::uint8_t* data, int lengthBytes) {
  if (!devicesOpen_) return;
  sends_.Put(OrvaLib::HandOffBlock{.kind = kSendConfMix, .tag = channelId, .data = data, .lengthBytes = lengthBytes});
}

void AudioBase::sendHandedOff(const OrvaLib::HandOffBlock& block) {
  if (block.kind == kSendVoice) sendVoiceNow(block);
  if (block.kind == kSendConfMix) queueConfMixNow(block);
  if (block.kind == kSendKeepAlive) sendKeepAlivesNow();
}

void AudioBase::sendVoiceNow(const OrvaLib::HandOffBlock& block) {
  forEachChannel([&](rtp::AudioChannel& channel) {
    if (!channel.isSending() || channel.isSendingDTMF()) return;
    // Another line's codec must never go out under this line's payload number.
    if (!carriesCodecOf(block.tag, channel.getPayloadType())) return;
    // A line that went late in the last block keeps its spacing rather than catch up at once.
    const std::int64_t notBeforeUs = spacing_.notBeforeUs(channel.id(), block.dueUs, audio::steadyNowUs());
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(notBeforeUs)));
    if (block.extraTicks != 0) channel.skipVoice(block.extraTicks);
    if (channel.sendVoice(block.data, static_cast<std::size_t>(block.lengthBytes), block.ticks)) {
      spacing_.sent(channel.id(), block.dueUs, audio::steadyNowUs());
    }
  });
  spacing_.endBlock();
}

void AudioBase::queueConfMixNow(const OrvaLib::HandOffBlock& block) {
  rtp::AudioChannel* channel = findChannel(block.tag);
  if (channel == nullptr) return;
  // The mix is encoded with the channel's own codec: its timestamp moves as voice does.
  const std::uint32_t step = rtpTimestampStep(channel->getPayloadType(), block.data, block.lengthBytes);
  if (channel->isSending() && step != 0) {
    std::uint8_t* buffer = pool_.take(block.data, block.lengthBytes);
    if (buffer != nullptr) channel->queuePacket(buffer, step);
  }
  releaseChannel(channel);
}

void AudioBase::putReceivedPacket(int channelId, int payloadType, const std::uint8_t* payload, std::size_t lengthBytes,
                                  std::uint16_t sequenceNumber, const std::string& codecName) {
  if (!devicesOpen_ || lengthBytes <= 2 || lengthBytes > 65535 || !engine_) return;
  if (equalsIgnoringCase(codecName, "iLBC") || isIlbc(payloadType)) {
    payloadType = lengthBytes == 50U ? ENGINE_PAYLOAD_ILBC_30MS : ENGINE_PAYLOAD_ILBC_20MS;
    // The peer's frame mode is ours too, when the lines chose iLBC at all (another line's
    // codec is left alone).
    encoder_.followPeerMode(payloadType);
  }
  AudioBlock block;
  block.sequence = sequenceNumber;
  block.payloadType = payloadType;
  block.lengthBytes = static_cast<std::int32_t>(lengthBytes);
  block.data = const_cast<std::uint8_t*>(payload);
  engine_->PutReceivedPacket(channelId, &block);
}

void AudioBase::returnPacketBuffer(std::uint8_t* buffer) { pool_.give(buffer); }

void AudioBase::sendKeepAlive() {
  // The send worker sends them: a keep-alive thread of the ordinary class would hold a
  // channel's send lock across its send while the real-time worker waits for it. Asked,
  // not put: the keep-alive thread must not hold the real-time producers' lock either.
  sends_.Ask(kSendKeepAlive);
}

void AudioBase::sendKeepAlivesNow() {
  const std::uint8_t payload[kKeepAlivePayloadBytes] = {};
  forEachChannel([&](rtp::AudioChannel& channel) {
    channel.sendKeepAlive(payload, kKeepAlivePayloadBytes, KEEPALIVE_AUDIO_PAYLOAD_TYPE, true, kKeepAliveTimestampStep);
  });
}

}  // namespace halvero::media
