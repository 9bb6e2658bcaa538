#pragma once
// What the call history keeps of one call: when it started and ended, its two parties and
// its direction, with the duration and time-stamp texts the history's key is made of.
// Clock readings are passed in, so the record itself reads no clock.
//
// Thread: GUI thread only (owned by the call window's line records).

#include <cstdint>
#include <string>

class SessionInfo {
 public:
  // History call types.
  static constexpr int kIncoming = 1;          // established
  static constexpr int kOutgoing = 2;          // established
  static constexpr int kMissedIncoming = 3;    // never established
  static constexpr int kFailedOutgoing = 4;    // never established

  virtual ~SessionInfo() = default;

  // tickMs: a millisecond counter that wraps at 2^32 (any start); timeSec: seconds since
  // 1970-01-01 UTC.
  void MarkStartTick(std::uint32_t tickMs) {
    startTick = tickMs;
    established = true;
  }
  void MarkEndTick(std::uint32_t tickMs) { endTick = tickMs; }
  void MarkStartTime(std::int64_t timeSec) { startTime = timeSec; }
  void MarkEndTime(std::int64_t timeSec) { endTime = timeSec; }
  void SetCallerText(const std::string& text) { callerText = text; }
  const std::string& GetCallerText() const { return callerText; }
  void SetCalleeText(const std::string& text) { calleeText = text; }
  const std::string& GetCalleeText() const { return calleeText; }
  bool IsEstablished() const { return established; }

  // "HH:MM:SS" from start to end tick (hours not limited to two digits); "00:00:00" for a
  // call never established.
  std::string GetDurationText() const;
  // The start (or end) time in local time as "YYYY-MM-DD HH:MM:SS AM", always in the C
  // locale's words, since the history stores it as a key; empty when it cannot be made.
  std::string FormatTime(bool start) const;
  void Reset();

  std::uint32_t startTick = 0;  // [ms]
  std::uint32_t endTick = 0;    // [ms]
  std::int64_t startTime = 0;   // [s since 1970]
  std::int64_t endTime = 0;     // [s since 1970]
  std::string callerText;
  std::string calleeText;
  int callType = kOutgoing;
  // The tick counter may read 0 at any moment, so "established" is kept apart from it.
  bool established = false;
};
