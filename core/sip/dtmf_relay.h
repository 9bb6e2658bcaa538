// SIP INFO DTMF bodies (application/dtmf-relay): "Signal=5\r\nDuration=160\r\n".
#pragma once

#include <cstddef>
#include <string_view>

namespace halvero::sip {

// How much of a received body is looked at; a longer body is read in its start only.
inline constexpr std::size_t kDtmfRelayReadChars = 127;

// The tone number of a received body: '0' to '9' give 0 to 9, '*' 10, '#' 11; -1 when the
// body names no such key or lacks a Signal= or a Duration= after it. Names are matched
// without regard to case; blanks after "Signal=" are skipped.
int parseDtmfRelay(std::string_view text);

}  // namespace halvero::sip
