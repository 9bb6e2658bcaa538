#pragma once
// One line of the call window: its call's state flags and session id, the number typed
// while it was shown, its three row texts (party, status, call timer) and the call timer,
// which counts ticks of the line's one-second window timer digit by digit.
//
// Thread: GUI thread only (owned by the call window).

#include <cstdint>
#include <string>

#include "app/windows/session_info.h"

class Session {
 public:
  virtual ~Session() = default;

  bool IsActive() const { return active; }
  void SetActive(bool on) { active = on; }
  bool IsIncoming() const { return incoming; }
  void SetIncoming(bool on) { incoming = on; }
  bool IsHeld() const { return held; }
  void SetHeld(bool on) { held = on; }
  bool IsFree() const { return !active && !incoming; }
  int GetSessionId() const { return sessionId; }
  void SetSessionId(int id) { sessionId = id; }
  std::string GetNumber() const { return number; }
  void SetNumber(const std::string& text) { number = text; }
  void SetRow1Text(const std::string& text) { row1Text = text; }
  void SetRow2Text(const std::string& text) { row2Text = text; }
  void SetRow3Text(const std::string& text) { row3Text = text; }
  std::string GetRow1Text() const { return row1Text; }
  std::string GetRow2Text() const { return row2Text; }
  std::string GetRow3Text() const { return row3Text; }

  void ResetTimer();
  // One tick: the timer's text ("Call timer: HH:MM:SS"), also stored as row 3.
  std::string TickCallTimer();
  // The seconds the timer shows.
  int ShownSeconds() const;
  // Frees the line; its row texts and number stay, so a freed line shows its last call.
  void Reset();

  SessionInfo info;
  int sessionId = 0;  // 0: no call
  bool hasVideo = false;
  std::string row1Text, row2Text, row3Text;
  bool active = false;    // placed, or answered
  bool incoming = false;  // ringing here
  bool held = false;      // the core holds it for us
  std::string number;
  int secondsOnes = 0, secondsTens = 0, minutesOnes = 0, minutesTens = 0, hoursOnes = 0, hoursTens = 0;
  // When the timer last started counting from zero (the window clock's milliseconds).
  std::uint32_t timerStartTickMs = 0;

  // A hold the core refused before the call had media (the user switched away while it
  // rang out); it is applied once the call is answered.
  bool holdPending = false;
  // The first transfer click held the call, so abandoning the transfer resumes it.
  bool heldByTransfer = false;
  // Ringing out without early media: the ringback sound plays for it.
  bool ringback = false;
};
