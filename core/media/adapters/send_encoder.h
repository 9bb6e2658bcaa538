#pragma once
// The codec of the engine's one encoder, which feeds every line. The lines choose it (a
// call opening, closing, held or resumed) and an iLBC peer moves it between iLBC's two
// frame modes (the peer's packets say which). Both come here, and the codec handed to the
// engine is always worked out from both together: a frame-mode change that arrives late
// can never bring iLBC back over a newer choice of another codec, so the encoder never
// encodes a codec that no line sends.
//
// Thread: choose on the adapter's calling thread (one at a time, under the adapter's
// engine lock); followPeerMode on the channels' receiver threads, which never wait here:
// while another thread is handing a codec to the engine, that thread hands over the
// newest state too before it lets go. `set` runs on one thread at a time.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace halvero::media {

class SendEncoder {
 public:
  // set: gives the engine's encoder an engine payload type.
  explicit SendEncoder(std::function<void(int payloadType)> set) : set_(std::move(set)) {}

  // The lines' codec (an engine payload type); the peer's frame mode is forgotten. Set in
  // the engine before it returns.
  void choose(int payloadType);
  // A received iLBC frame's mode (ENGINE_PAYLOAD_ILBC_30MS or _20MS): the encoder's too
  // while the lines' codec is iLBC; ignored otherwise.
  void followPeerMode(int ilbcPayloadType);
  // The lines' codec.
  int chosen() const { return state_.load().line; }

 private:
  struct State {
    std::int16_t line;
    std::int16_t peerMode;  // kNoMode until an iLBC peer's frame came
  };
  static constexpr std::int16_t kNoMode = INT16_MIN;
  static int encoderType(State state);
  // Hands the newest state to the engine; mayWait false: returns at once while another
  // thread is doing it (that thread then does it again).
  void settle(bool mayWait);

  const std::function<void(int)> set_;
  std::atomic<State> state_{State{-1, kNoMode}};
  std::atomic<bool> pending_{false};
  std::mutex setting_;
  int inEngine_ = INT_MIN;  // guarded by setting_
};

}  // namespace halvero::media
