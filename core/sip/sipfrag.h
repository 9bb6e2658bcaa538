// message/sipfrag bodies (RFC 3420) as a REFER's progress notifications carry them:
// one SIP status line, optionally followed by header lines we do not read. The
// reader is bounded: it looks at the first kSipfragReadBytes of a body only, and a
// reason phrase reaches the host cut to kSipfragReasonBytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvero::sip {

inline constexpr std::size_t kSipfragReadBytes = 1024;
inline constexpr std::size_t kSipfragReasonBytes = 255;

struct SipfragStatus {
    int statusCode = 0;  // 100 to 699
    std::string reason;  // may be empty
    bool operator==(const SipfragStatus&) const = default;
};

// Null unless the body starts with "SIP/2.0 ", three digits from 100 to 699 and a
// reason phrase up to the line end (CRLF, LF or the body's end) without control
// characters other than tab.
std::optional<SipfragStatus> readSipfrag(std::string_view body);

// "SIP/2.0 <code> <reason>\r\n"; reason must already fit in a header line.
std::string writeSipfrag(int statusCode, std::string_view reason);

}  // namespace halvero::sip
