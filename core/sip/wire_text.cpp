/*
 * Moves SIP text between strings, libre's mbufs and decoded messages, and writes parsed addresses
 * without their scheme. Reads start at an mbuf's current position, so the helpers that fill a
 * buffer rewind it first. The views handed out own nothing and last no longer than the buffer
 * beneath them.
 */
#include "core/sip/wire_text.h"

#include <cctype>

#include "core/sip/sip_uri.h"

namespace halvero::sip {

std::optional<std::string_view> outgoingSipText(struct mbuf* mb) {
    if (!mb)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    return text;
}

struct mbuf* mbufHolding(const std::string& text) {
    struct mbuf* copy = mbuf_alloc(text.size());
    if (!copy)
        return nullptr;
    mbuf_write_mem(copy, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Writing left the position at the end, where mbuf_get_left would give 0. The caller owns the
    // buffer and releases it with mem_deref.
    copy->pos = 0;
    return copy;
}


std::string addressText(const struct uri& uri) {
    std::string host = uri.host.p ? std::string(uri.host.p, uri.host.l) : std::string();
    // Without brackets the port would run into the address: fe80::1 with port 5060 becomes
    // [fe80::1]:5060.
    if (uri.af == AF_INET6 && !host.empty() && host.front() != '[') host = "[" + host + "]";
    std::string address = uri.user.l ? std::string(uri.user.p, uri.user.l) + "@" + host : host;
    if (uri.port != 0) address += ":" + std::to_string(uri.port);
    return address;
}

std::string addressText(const std::string& address) {
    UriParts uri;
    if (!parseUri(address, uri)) return {};
    // For "sip:bob@host:5070" the scheme has 3 characters, so the cut at 4 also drops the colon.
    return accountText(uri).substr(uri.scheme.size() + 1);
}

std::string_view bodyText(const sip_msg& msg) {
    if (!msg.mb) return {};
    return {reinterpret_cast<const char*>(mbuf_buf(msg.mb)), mbuf_get_left(msg.mb)};
}

bool withDecoded(std::string_view packet, const std::function<void(const sip_msg&)>& use) {
    struct mbuf* buffer = mbuf_alloc(packet.size());
    if (!buffer) return false;
    mbuf_write_mem(buffer, reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    buffer->pos = 0;
    struct sip_msg* msg = nullptr;
    const bool decoded = sip_msg_decode(&msg, buffer) == 0 && msg;
    // The message is released right after this call, so use must copy whatever it wants to keep.
    if (decoded) use(*msg);
    mem_deref(msg);
    mem_deref(buffer);
    return decoded;
}

}  // namespace halvero::sip
