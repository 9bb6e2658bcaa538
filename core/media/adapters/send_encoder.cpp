#include "core/media/adapters/send_encoder.h"

#include "core/media/audio/audio_block.h"

namespace halvero::media {

namespace {

bool isIlbc(int payloadType) {
  return payloadType == ENGINE_PAYLOAD_ILBC_30MS || payloadType == ENGINE_PAYLOAD_ILBC_20MS;
}

}  // namespace

int SendEncoder::encoderType(State state) {
  return isIlbc(state.line) && state.peerMode != kNoMode ? state.peerMode : state.line;
}

void SendEncoder::choose(int payloadType) {
  state_.store(State{static_cast<std::int16_t>(payloadType), kNoMode});
  settle(true);
}

void SendEncoder::followPeerMode(int ilbcPayloadType) {
  if (!isIlbc(ilbcPayloadType)) return;
  State state = state_.load();
  do {
    if (!isIlbc(state.line) || state.peerMode == ilbcPayloadType) return;
  } while (!state_.compare_exchange_weak(state, State{state.line, static_cast<std::int16_t>(ilbcPayloadType)}));
  settle(false);
}

void SendEncoder::settle(bool mayWait) {
  pending_.store(true);
  // A thread that finds the engine being set leaves its change pending: the setter looks
  // again after it lets go, so the last state always reaches the engine.
  while (pending_.load()) {
    std::unique_lock lock(setting_, std::defer_lock);
    if (mayWait) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return;
    }
    if (!pending_.exchange(false)) return;
    const int type = encoderType(state_.load());
    if (type != inEngine_) {
      set_(type);
      inEngine_ = type;
    }
  }
}

}  // namespace halvero::media
