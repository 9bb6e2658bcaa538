// Checks on texts a host hands the agent before they go into a SIP message.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sip/libre.h"

namespace halvero::sip {

// Largest body the agent sends or takes apart.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// False when text holds a CR, LF or NUL: written into a header it would end that
// header (or the message) and start one of the host's choosing.
inline bool fitsInHeader(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// user "@" host [":" port] of a parsed URI, a literal IPv6 host in brackets, no
// scheme: how events name a party.
std::string addressText(const struct uri& uri);
// The same of an address text ("sip:bob@host:5070", "<sip:...>"); empty when it is none.
std::string addressText(const std::string& address);

// The text of a message a send helper is handed; nothing for what is not SIP text (a
// CR LF keep-alive, STUN): SIP text starts with a method or "SIP/".
std::optional<std::string_view> outgoingSipText(struct mbuf* mb);
// A fresh buffer holding text, read from its start; null when memory runs out.
struct mbuf* mbufHolding(const std::string& text);

// The body of a message as text; empty when it has none.
std::string_view bodyText(const sip_msg& msg);

// A pl as a string; empty when unset.
inline std::string plText(const struct pl& value) {
    return value.p ? std::string(value.p, value.l) : std::string();
}

// Decodes a message as a transport saw it (the wire trace) and hands it to use;
// false, use not called, when libre cannot decode it.
bool withDecoded(std::string_view packet, const std::function<void(const sip_msg&)>& use);

}  // namespace halvero::sip
