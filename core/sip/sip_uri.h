// Small pieces of SIP addresses as plain text.
#pragma once

#include <string>

namespace halvero::sip {

// Parts of "sip:user@host:port;params" or "<sip:...>" (with a display name or not).
struct UriParts {
    std::string scheme;  // "sip"
    std::string user;
    std::string host;
    int port = 0;        // 0 when the address has none
};

// False when text holds no "scheme:" address.
bool parseUri(const std::string& text, UriParts& out);

// "sip:host" or "sip:host:port" of an address of record: where REGISTER goes.
std::string registrarUri(const std::string& aor);

// "scheme:user@host", with ":port" when the address has one: how events name an account.
std::string accountText(const UriParts& uri);

// The user part of an address-of-record for our Contact, "halvero" when it has none.
std::string contactUserOf(const std::string& aor);

}  // namespace halvero::sip
