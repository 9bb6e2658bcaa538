/*
 * Reads the status line that opens a sipfrag body into a code and a reason, and writes such a
 * line. The reader checks version, code and reason in that order and returns null at the first
 * mismatch.
 */
#include "core/sip/sipfrag.h"

#include "core/sip/pidf.h"

namespace halvero::sip {

std::optional<SipfragStatus> readSipfrag(std::string_view body) {
    body = body.substr(0, kSipfragReadBytes);
    constexpr std::string_view kVersion = "SIP/2.0 ";
    // The extra 3 guarantees that the digit loop stays inside the body.
    if (body.size() < kVersion.size() + 3 || body.substr(0, kVersion.size()) != kVersion)
        return std::nullopt;
    body.remove_prefix(kVersion.size());
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char digit = body[static_cast<std::size_t>(i)];
        if (digit < '0' || digit > '9') return std::nullopt;
        code = code * 10 + (digit - '0');
    }
    if (code < 100 || code > 699) return std::nullopt;
    body.remove_prefix(3);
    std::size_t end = body.find('\n');
    // A body cut by the read bound mid-line is still judged by the part we saw.
    std::string_view line = body.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
        // A body that ends right after the code is accepted with an empty reason, but "SIP/2.0
        // 2000" is refused because the fourth digit is not a space.
        if (line.front() != ' ') return std::nullopt;
        line.remove_prefix(1);
    }
    for (const char c : line) {
        // Where char is signed, UTF-8 bytes above 0x7f would be negative and pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return std::nullopt;
    }
    return SipfragStatus{code, cutUtf8(line, kSipfragReasonBytes)};
}

std::string writeSipfrag(int statusCode, std::string_view reason) {
    std::string text = "SIP/2.0 " + std::to_string(statusCode) + ' ';
    text.append(reason);
    text += "\r\n";
    return text;
}

}  // namespace halvero::sip
