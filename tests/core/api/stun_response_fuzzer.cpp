// Feeds arbitrary datagrams to the STUN response reader, once with the transaction id
// taken from the input itself so that the attribute walk is reached.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/sip/stun_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvero::sip::stun::TransactionId id{};
    halvero::sip::stun::parseBindingResponse(data, size, id);
    if (size >= 20) {
        std::memcpy(id.data(), data + 8, id.size());
        halvero::sip::stun::parseBindingResponse(data, size, id);
    }
    return 0;
}
