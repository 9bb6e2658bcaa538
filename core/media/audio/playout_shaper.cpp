#include "core/media/audio/playout_shaper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace OrvaLib {

namespace {
// Pitch periods of voices lie between 2.5 ms and 15 ms; a steady tone repeats within the
// range too, so a lag of whole periods keeps its phase to a fraction of a sample.
constexpr int kMinLagUs = 2500;
constexpr int kMaxLagUs = 15000;
constexpr int kFadeUs = 10000;
// Repeating one period longer than this sounds like a buzz: fade out by then.
constexpr int kConcealUs = 60000;
// Below this the two stretches need not match: a join in near silence is not heard.
constexpr double kSimilarEnough = 0.9;
constexpr double kAnyJoin = -1.0;
constexpr double kQuietRms = 64.0; // about -54 dBFS
// A backlog this many packets above the target is a burst after a stall, not drift.
constexpr int kFastShrinkPackets = 3;

int SamplesOf(int sampleRateHz, int us) { return static_cast<int>(static_cast<int64_t>(sampleRateHz) * us / 1000000); }

double Similarity(const int16_t* a, const int16_t* b, int samples) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int i = 0; i < samples; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  if (aa == 0.0 || bb == 0.0) return 0.0;
  return ab / std::sqrt(aa * bb);
}

// weight in (0, 1): the share of `to`.
int16_t Blend(int from, int to, double weight) {
  const double mixed = from + (to - from) * weight;
  return static_cast<int16_t>(std::clamp(std::lround(mixed), -32768L, 32767L));
}
} // namespace

CPlayoutShaper::CPlayoutShaper(int sampleRateHz)
    : minLagSamples_(std::max(SamplesOf(sampleRateHz, kMinLagUs), 1)),
      maxLagSamples_(std::max(SamplesOf(sampleRateHz, kMaxLagUs), 2)),
      matchSamples_(maxLagSamples_),
      fadeSamples_(std::max(SamplesOf(sampleRateHz, kFadeUs), 1)),
      concealSamples_(std::max(SamplesOf(sampleRateHz, kConcealUs), 1)),
      history_(maxLagSamples_ + matchSamples_),
      concealCycle_(maxLagSamples_) {}

void CPlayoutShaper::Append(const uint8_t* pcm, int samples) {
  if (samples <= 0) return;
  const size_t needed = static_cast<size_t>(heldSamples_) + samples;
  if (held_.size() < needed) held_.resize(needed);
  std::memcpy(held_.data() + heldSamples_, pcm, static_cast<size_t>(samples) * 2);
  heldSamples_ += samples;
}

CPlayoutShaper::Adjust CPlayoutShaper::Decide(int targetSamples, int packetSamples) const {
  if (levelCount_ < kLevelWindow) return Adjust::kNone;
  const int least = *std::min_element(levels_, levels_ + kLevelWindow);
  const int most = *std::max_element(levels_, levels_ + kLevelWindow);
  // Jitter moves the level about; what stood above the target at its lowest for the whole
  // window only delays the call, and goes down to the target at once. Running short is
  // met later, a packet below the target at its highest: a period taken out (at most
  // the longest lag) then never brings a stretch, nor a stretch a shrink.
  if (least > targetSamples + kFastShrinkPackets * packetSamples) return Adjust::kShrinkFast;
  if (least > targetSamples + minLagSamples_) return Adjust::kShrink;
  if (most < targetSamples - std::max(packetSamples, maxLagSamples_)) return Adjust::kStretch;
  return Adjust::kNone;
}

int CPlayoutShaper::SamplesWanted(Adjust adjust, int blockSamples, int packetSamples) const {
  const int search = maxLagSamples_ + matchSamples_;
  switch (adjust) {
  case Adjust::kNone: return blockSamples;
  case Adjust::kShrink: return blockSamples + maxLagSamples_ + search;
  case Adjust::kShrinkFast: return blockSamples + 2 * packetSamples + maxLagSamples_ + search;
  case Adjust::kStretch: return std::max(blockSamples, search);
  }
  return blockSamples;
}

int CPlayoutShaper::Play(int16_t* out, int blockSamples, Adjust adjust, int packetSamples) {
  int change = 0;
  if (concealing_) {
    // The sound is back: crossfade from the repeated period into it.
    const int n = std::min(fadeSamples_, heldSamples_);
    for (int i = 0; i < n; ++i) held_[i] = Blend(NextConcealed(), held_[i], (i + 1.0) / (fadeSamples_ + 1.0));
    concealing_ = false;
  } else if (fadeIn_) {
    const int n = std::min(fadeSamples_, heldSamples_);
    for (int i = 0; i < n; ++i) held_[i] = Blend(0, held_[i], (i + 1.0) / (fadeSamples_ + 1.0));
    fadeIn_ = false;
  } else if (adjust == Adjust::kShrink) {
    change = ShrinkAt(0, kSimilarEnough, blockSamples);
  } else if (adjust == Adjust::kShrinkFast) {
    // Each join starts where the last one's crossfade ended, so no stretch is blended twice.
    for (int at = 0; change < packetSamples;) {
      const int removed = ShrinkAt(at, kAnyJoin, blockSamples);
      if (removed == 0) break;
      change += removed;
      at += removed;
    }
  } else if (adjust == Adjust::kStretch) {
    change = -StretchAt(0);
  }
  Consume(out, blockSamples);
  return change;
}

bool CPlayoutShaper::IsQuiet(const int16_t* at, int samples) const {
  double energy = 0.0;
  for (int i = 0; i < samples; ++i) energy += static_cast<double>(at[i]) * at[i];
  return energy < kQuietRms * kQuietRms * samples;
}

CPlayoutShaper::Match CPlayoutShaper::BestLag(const int16_t* at) const {
  Match best{minLagSamples_, -2.0};
  for (int lag = minLagSamples_; lag <= maxLagSamples_; ++lag) {
    const double similarity = Similarity(at, at + lag, matchSamples_);
    if (similarity > best.similarity) best = Match{lag, similarity};
  }
  return best;
}

int CPlayoutShaper::ShrinkAt(int at, double minSimilarity, int keepSamples) {
  if (heldSamples_ < at + maxLagSamples_ + matchSamples_) return 0;
  int16_t* x = held_.data() + at;
  int lag = maxLagSamples_;
  if (!IsQuiet(x, maxLagSamples_ + matchSamples_)) {
    const Match match = BestLag(x);
    if (match.similarity < minSimilarity) return 0;
    lag = match.lagSamples;
  }
  if (heldSamples_ - lag < keepSamples) return 0;
  // x[0, lag) fades into x[lag, 2 lag), which then goes: the sound continues from x[2 lag).
  for (int i = 0; i < lag; ++i) x[i] = Blend(x[i], x[lag + i], (i + 1.0) / (lag + 1.0));
  std::memmove(x + lag, x + 2 * lag, static_cast<size_t>(heldSamples_ - at - 2 * lag) * 2);
  heldSamples_ -= lag;
  return lag;
}

int CPlayoutShaper::StretchAt(int at) {
  if (heldSamples_ < at + maxLagSamples_ + matchSamples_) return 0;
  const int16_t* x = held_.data() + at;
  int lag = maxLagSamples_;
  if (!IsQuiet(x, maxLagSamples_ + matchSamples_)) {
    const Match match = BestLag(x);
    if (match.similarity < kSimilarEnough) return 0;
    lag = match.lagSamples;
  }
  if (held_.size() < static_cast<size_t>(heldSamples_ + lag)) held_.resize(heldSamples_ + lag);
  int16_t* y = held_.data() + at;
  // After y[0, lag) comes a period that fades from y[lag, 2 lag) into y[0, lag), and
  // then y[lag, ...) again: one period heard twice, both joins seamless.
  std::memmove(y + 2 * lag, y + lag, static_cast<size_t>(heldSamples_ - at - lag) * 2);
  for (int i = 0; i < lag; ++i) y[lag + i] = Blend(y[2 * lag + i], y[i], (i + 1.0) / (lag + 1.0));
  heldSamples_ += lag;
  return lag;
}

void CPlayoutShaper::Consume(int16_t* out, int samples) {
  std::memcpy(out, held_.data(), static_cast<size_t>(samples) * 2);
  heldSamples_ -= samples;
  std::memmove(held_.data(), held_.data() + samples, static_cast<size_t>(heldSamples_) * 2);
  Remember(out, samples);
}

void CPlayoutShaper::Remember(const int16_t* played, int samples) {
  const int size = static_cast<int>(history_.size());
  if (samples >= size) {
    std::memcpy(history_.data(), played + samples - size, static_cast<size_t>(size) * 2);
    historySamples_ = size;
    return;
  }
  const int keep = std::min(historySamples_, size - samples);
  std::memmove(history_.data(), history_.data() + historySamples_ - keep, static_cast<size_t>(keep) * 2);
  std::memcpy(history_.data() + keep, played, static_cast<size_t>(samples) * 2);
  historySamples_ = keep + samples;
}

bool CPlayoutShaper::Conceal(int16_t* out, int blockSamples) {
  if (concealing_) {
    if (concealedSamples_ >= concealSamples_) return false;
    for (int i = 0; i < blockSamples; ++i) out[i] = NextConcealed();
    Remember(out, blockSamples);
    return true;
  }
  const int real = std::min(heldSamples_, blockSamples);
  if (std::min(historySamples_ + real, static_cast<int>(history_.size())) < maxLagSamples_ + matchSamples_) return false;
  Consume(out, real);
  StartConcealment();
  for (int i = real; i < blockSamples; ++i) out[i] = NextConcealed();
  Remember(out + real, blockSamples - real);
  return true;
}

void CPlayoutShaper::StartConcealment() {
  // The period that best continues the last sound played: the end of the history
  // compared with the stretch one lag before it.
  const int16_t* end = history_.data() + historySamples_;
  Match best{maxLagSamples_, -2.0};
  for (int lag = minLagSamples_; lag <= maxLagSamples_; ++lag) {
    const double similarity = Similarity(end - matchSamples_ - lag, end - matchSamples_, matchSamples_);
    if (similarity > best.similarity) best = Match{lag, similarity};
  }
  concealLagSamples_ = best.lagSamples;
  std::memcpy(concealCycle_.data(), end - concealLagSamples_, static_cast<size_t>(concealLagSamples_) * 2);
  concealedSamples_ = 0;
  concealing_ = true;
  ForgetLevels();
}

int16_t CPlayoutShaper::NextConcealed() {
  const double gain = std::max(0.0, 1.0 - static_cast<double>(concealedSamples_) / concealSamples_);
  const int16_t sample = concealCycle_[concealedSamples_ % concealLagSamples_];
  ++concealedSamples_;
  return Blend(0, sample, gain);
}

void CPlayoutShaper::Interrupt() {
  if (historySamples_ > 0) fadeIn_ = true;
  concealing_ = false;
  ForgetLevels();
}

void CPlayoutShaper::NoteLevel(int levelSamples) {
  levels_[levelNext_] = levelSamples;
  levelNext_ = (levelNext_ + 1) % kLevelWindow;
  levelCount_ = std::min(levelCount_ + 1, kLevelWindow);
}

void CPlayoutShaper::ForgetLevels() {
  levelCount_ = 0;
  levelNext_ = 0;
}

} // namespace OrvaLib
