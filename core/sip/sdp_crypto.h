// Reading of SDES "a=crypto" values (RFC 4568) from a received description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvero::sip {

struct CryptoAttribute {
    int tag = 0;
    int suite = 0;    // 1 AES_CM_128_HMAC_SHA1_32, 2 AES_CM_128_HMAC_SHA1_80; 0 when the
                      // suite is unknown or no key of the value is usable
    std::string key;  // inline key text (Base64 of 30 bytes), empty with suite 0
    bool hasMki = false;  // the key in use carries a master key identifier
};

// One value: tag, suite, key parameters separated by ";", optional session parameters.
// A key is taken only from the "inline" method and only as Base64 of exactly 30 bytes
// with a well-formed lifetime and MKI when they are given.
CryptoAttribute parseCryptoAttribute(std::string_view value);

// The first value with a known suite and a usable key, in order; suite 0 when none.
// A key with an MKI is not usable: our SRTP contexts are set up without one, so every
// packet sent under it would fail authentication.
CryptoAttribute chooseCryptoAttribute(const std::vector<std::string>& values);

}  // namespace halvero::sip
