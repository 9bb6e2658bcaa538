/*
 * Turns a call's stored clock readings into texts. The duration uses the millisecond ticks, the
 * time stamps use the wall-clock seconds, and the two are never mixed.
 */
#include "app/windows/session_info.h"

#include <cstdio>
#include <ctime>

std::string SessionInfo::GetDurationText() const {
  if (!established) return "00:00:00";
  // Unsigned subtraction stays right across one wrap: start 4294967000 and end 704 give 1000 ms,
  // shown as 00:00:01.
  const std::uint32_t elapsedMs = endTick - startTick;  // wraps like the counter
  const unsigned seconds = elapsedMs / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}

std::string SessionInfo::FormatTime(bool start) const {
  const std::time_t when = static_cast<std::time_t>(start ? startTime : endTime);
  std::tm local{};
  if (!localtime_r(&when, &local)) return {};
  // Written out by hand rather than with strftime, whose %p follows the desktop's locale.
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %s", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                              local.tm_hour < 12 ? "AM" : "PM");
  // snprintf returns the length it needed, so 64 or more means a cut text, which is dropped.
  return n > 0 && n < static_cast<int>(sizeof text) ? std::string(text) : std::string();
}

void SessionInfo::Reset() {
  startTick = endTick = 0;
  startTime = endTime = 0;
  callerText.clear();
  calleeText.clear();
  callType = kOutgoing;
  established = false;
}
