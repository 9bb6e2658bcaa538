// Raw datagrams and stream messages as the transports receive them, and messages as
// they leave: the branch made for RFC 2543 requests, the refusals of the decoded
// request, and the 400 to one that still cannot be decoded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/legacy_branch.h"
#include "core/sip/request_refusal.h"
#include "core/sip/undecodable_message.h"
#include "core/sip/wire_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto made = halvero::sip::withLegacyBranch(text);
    halvero::sip::withoutLegacyBranch(made ? std::string_view(*made) : text);
    halvero::sip::withDecoded(made ? std::string_view(*made) : text,
                              [](const sip_msg& msg) { halvero::sip::refusalFor(msg); });
    if (!made) halvero::sip::checkDecodable(text, "192.0.2.4", 5060, "0123456789abcdef");
    return 0;
}
