// Queries that reach the stack's name responder on loopback: any local process can
// send one.
#include <cstddef>
#include <cstdint>

#include "core/sip/system_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvero::sip::SystemResolver::Question question;
    halvero::sip::SystemResolver::parseQuestion(data, size, question);
    return 0;
}
