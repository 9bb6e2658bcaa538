// Feeds arbitrary bytes to the description parser and, when it accepts them, through the
// line's codec and key choice and the answer writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sip/dialog_session.h"
#include "core/sip/sdp_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvero::sip;
    // Built on the first input and kept for the whole run, so later inputs skip the codec setup.
    // The constant clock and key make a finding repeatable from its input alone.
    static DialogSession* line = [] {
        SdpSources sources;
        sources.millisecondClock = [] { return std::uint32_t{1}; };
        sources.masterKey = [] { return std::string(40, 'A'); };
        auto* created = new DialogSession(sources);
        for (int number : {0, 8, 18, 3, 101}) created->sdp().addAudioCodec(number);
        for (int number : {34, 115, 125}) created->sdp().addVideoCodec(number);
        created->sdp().setSrtpPolicy(kSrtpOptional);
        created->sdp().setVideoResolution(2);
        return created;
    }();
    const auto description =
        SdpDescription::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!description) return 0;
    // The result is dropped on purpose: only a crash or a sanitizer report counts here.
    DialogSession::isHoldDescription(*description);
    if (line->applyOffer(*description)) {
        std::string answer;
        line->sdp().createAnswer(answer, true);
    }
    // The line is shared by all inputs, so an accepted offer must not influence how the next one
    // is read.
    line->reset();
    return 0;
}
