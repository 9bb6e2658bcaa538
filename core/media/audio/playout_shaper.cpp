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
// A packet this late is bridged at full level: a desktop (or a virtual machine's host)
// holds a thread up for a few tens of milliseconds now and then, and a voice held for a
// pitch period or two more is not heard as a fault, where a fade and a crossfade are.
constexpr int kBridgeUs = 40000;
// Below this the two stretches need not match: a join in near silence is not heard.
constexpr double kSimilarEnough = 0.9;
constexpr double kAnyJoin = -1.0;
constexpr double kTie = 1e-9;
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
      bridgeSamples_(std::max(SamplesOf(sampleRateHz, kBridgeUs), 1)),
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
  // met later, a packet below the target at its highest (a target of no packets plays
  // each as it comes, and a block that finds its packet a moment late is bridged). The
  // band between is wider than the longest period, so a period taken out never brings
  // a stretch, nor a stretch a shrink.
  const int shrinkAbove = targetSamples + minLagSamples_;
  const int stretchBelow = targetSamples - std::max(packetSamples, maxLagSamples_);
  if (least > shrinkAbove + (kFastShrinkPackets - 1) * packetSamples) return Adjust::kShrinkFast;
  if (least > shrinkAbove) return Adjust::kShrink;
  if (most < stretchBelow) return Adjust::kStretch;
  return Adjust::kNone;
}

int CPlayoutShaper::SamplesWanted(Adjust adjust, int blockSamples, int packetSamples) const {
  const int search = maxLagSamples_ + matchSamples_;
  switch (adjust) {
  case Adjust::kNone: return blockSamples;
  case Adjust::kShrink: return blockSamples + maxLagSamples_ + search;
  case Adjust::kShrinkFast: return blockSamples + 2 * packetSamples + maxLagSamples_ + search;
  case Adjust::kStretch: return std::max(blockSamples, maxLagSamples_);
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
    change = -StretchAt();
  }
  Consume(out, blockSamples);
  bridgedInARow_ = bridgedNow_ ? bridgedInARow_ + blockSamples : 0;
  bridgedNow_ = false;
  return change;
}

bool CPlayoutShaper::IsQuiet(const int16_t* at, int samples) const {
  double energy = 0.0;
  for (int i = 0; i < samples; ++i) energy += static_cast<double>(at[i]) * at[i];
  return energy < kQuietRms * kQuietRms * samples;
}

CPlayoutShaper::Match CPlayoutShaper::BestLag(const int16_t* at, bool lookBack) const {
  Match best{minLagSamples_, -2.0};
  for (int lag = minLagSamples_; lag <= maxLagSamples_; ++lag) {
    const double similarity = lookBack ? Similarity(at - lag, at, matchSamples_) : Similarity(at, at + lag, matchSamples_);
    // A tie (a constant level matches itself at every lag) goes to the shortest lag.
    if (similarity > best.similarity + kTie) best = Match{lag, similarity};
  }
  return best;
}

int CPlayoutShaper::ShrinkAt(int at, double minSimilarity, int keepSamples) {
  if (heldSamples_ < at + maxLagSamples_ + matchSamples_) return 0;
  int16_t* x = held_.data() + at;
  int lag = maxLagSamples_;
  if (!IsQuiet(x, maxLagSamples_ + matchSamples_)) {
    const Match match = BestLag(x, false);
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

int CPlayoutShaper::StretchAt() {
  // The period repeated is the one just played, so a queue about to run dry needs only
  // that period's length of sound ahead.
  const int searched = maxLagSamples_ + matchSamples_;
  if (historySamples_ < searched) return 0;
  const int16_t* end = history_.data() + historySamples_;
  int lag = maxLagSamples_;
  if (!IsQuiet(end - searched, searched)) {
    const Match match = BestLag(end - matchSamples_, true);
    if (match.similarity < kSimilarEnough) return 0;
    lag = match.lagSamples;
  }
  if (heldSamples_ < lag) return 0;
  if (held_.size() < static_cast<size_t>(heldSamples_ + lag)) held_.resize(heldSamples_ + lag);
  // Before the held sound comes a period that fades from it into the period just played:
  // it starts where the played sound would go on and ends where that period ended, just
  // before the held sound, which then follows again.
  int16_t* y = held_.data();
  std::memmove(y + lag, y, static_cast<size_t>(heldSamples_) * 2);
  for (int i = 0; i < lag; ++i) y[i] = Blend(y[lag + i], end[i - lag], (i + 1.0) / (lag + 1.0));
  heldSamples_ += lag;
  return lag;
}

bool CPlayoutShaper::Bridge(int blockSamples) {
  // Only for a packet a moment late: what is missing for longer is a stall, and a period
  // repeated for long is heard as a buzz; the concealment fades it out.
  const int searched = maxLagSamples_ + matchSamples_;
  if (bridgedInARow_ >= bridgeSamples_ || concealing_ || fadeIn_ || historySamples_ < searched ||
      heldSamples_ >= blockSamples) {
    return false;
  }
  const int16_t* end = history_.data() + historySamples_;
  const int missing = blockSamples - heldSamples_;
  int lag = 0;
  if (IsQuiet(end - searched, searched)) {
    // Any stretch will do: as few pieces as fill what is missing, and little more.
    const int pieces = (missing + maxLagSamples_ - 1) / maxLagSamples_;
    lag = std::max((missing + pieces - 1) / pieces, minLagSamples_);
  } else {
    const Match match = BestLag(end - matchSamples_, true);
    if (match.similarity < kSimilarEnough) return false;
    lag = match.lagSamples;
  }
  // Whole periods, so the held sound follows the last of them as it followed the sound
  // played: only the join into the first is not the stream's own.
  const int periods = (missing + lag - 1) / lag;
  const int added = periods * lag;
  if (held_.size() < static_cast<size_t>(heldSamples_ + added)) held_.resize(heldSamples_ + added);
  std::memmove(held_.data() + added, held_.data(), static_cast<size_t>(heldSamples_) * 2);
  for (int i = 0; i < added; ++i) held_[i] = end[i % lag - lag];
  heldSamples_ += added;
  bridgedNow_ = true;
  return true;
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
  // The period that best continues the last sound played.
  const int16_t* end = history_.data() + historySamples_;
  const Match best = BestLag(end - matchSamples_, true);
  concealLagSamples_ = best.lagSamples;
  std::memcpy(concealCycle_.data(), end - concealLagSamples_, static_cast<size_t>(concealLagSamples_) * 2);
  concealedSamples_ = 0;
  concealing_ = true;
  bridgedInARow_ = 0;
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
  bridgedInARow_ = 0;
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
