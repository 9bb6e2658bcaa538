// Video codec entry of a call line: the audio entry's numbers and name plus the text of
// the format's "a=fmtp" parameters.
#pragma once

#include <string>

#include "core/sip/audio_codec.h"

namespace halvero::sip {

struct VideoCodec : AudioCodec {
    std::string formatParameters;  // empty when the format has none

    void setFormatParameters(const std::string& text) { formatParameters = text; }
    std::string getFormatParameters() const { return formatParameters; }
};

}  // namespace halvero::sip
