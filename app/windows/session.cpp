/*
 * Keeps a line's call timer as six decimal digits, moved on by one per tick. The digits are the
 * sole store of the counted time: both the row text and the seconds count are derived from them.
 */
#include "app/windows/session.h"

void Session::ResetTimer() {
  secondsOnes = secondsTens = minutesOnes = minutesTens = hoursOnes = hoursTens = 0;
}

int Session::ShownSeconds() const {
  return ((hoursTens * 10 + hoursOnes) * 60 + minutesTens * 10 + minutesOnes) * 60 + secondsTens * 10 +
         secondsOnes;
}

std::string Session::TickCallTimer() {
  // The carries must run from seconds to hours: at 00:59:59 one tick overflows each pair in turn
  // and gives 01:00:00.
  if (++secondsOnes > 9) {
    secondsOnes = 0;
    ++secondsTens;
  }
  if (secondsTens > 5) {
    secondsTens = secondsOnes = 0;
    if (++minutesOnes > 9) {
      minutesOnes = 0;
      ++minutesTens;
    }
  }
  if (minutesTens > 5) {
    minutesTens = minutesOnes = secondsTens = secondsOnes = 0;
    if (++hoursOnes > 9) {
      hoursOnes = 0;
      ++hoursTens;  // past 99 hours the tens digit keeps counting: 100:00:00
    }
  }
  row3Text = "Call timer: " + std::to_string(hoursTens) + std::to_string(hoursOnes) + ":" +
             std::to_string(minutesTens) + std::to_string(minutesOnes) + ":" + std::to_string(secondsTens) +
             std::to_string(secondsOnes);
  return row3Text;
}

void Session::Reset() {
  sessionId = 0;
  active = incoming = held = hasVideo = false;
  holdPending = heldByTransfer = ringback = false;
  ResetTimer();
  info.Reset();
}
