/*
 * Turns the text of a keypad-tone body into a number by searching a lower-cased copy, with -1 for
 * whatever does not fit the expected form.
 */
#include "core/sip/dtmf_relay.h"

#include <string>

namespace halvero::sip {

int parseDtmfRelay(std::string_view text) {
    std::string copy(text.substr(0, kDtmfRelayReadChars));
    for (char& c : copy)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    constexpr std::string_view kSignal = "signal=";
    const std::size_t signal = copy.find(kSignal);
    if (signal == std::string::npos) return -1;
    const std::size_t duration = copy.find("duration=");
    if (duration == std::string::npos || duration < signal) return -1;
    // The key is the value of the Signal line, whatever comes before that line.
    std::size_t at = signal + kSignal.size();
    while (at < duration && (copy[at] == ' ' || copy[at] == '\t')) ++at;
    // Only blanks stood before the duration name, as in "Signal= Duration=160", so the body gave
    // no key.
    if (at >= duration) return -1;
    const char key = copy[at];
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    return -1;
}

}  // namespace halvero::sip
