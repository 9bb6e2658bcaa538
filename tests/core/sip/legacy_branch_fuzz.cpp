// Raw datagrams as the UDP transports receive them, and messages as they leave: the
// branch made for RFC 2543 requests, and the refusals of the decoded request.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/legacy_branch.h"
#include "core/sip/request_refusal.h"
#include "core/sip/wire_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto made = halvero::sip::withLegacyBranch(text);
    halvero::sip::withoutLegacyBranch(made ? std::string_view(*made) : text);
    halvero::sip::withDecoded(made ? std::string_view(*made) : text,
                              [](const sip_msg& msg) { halvero::sip::refusalFor(msg); });
    return 0;
}
