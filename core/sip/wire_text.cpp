#include "core/sip/wire_text.h"

#include "core/sip/sip_uri.h"

namespace halvero::sip {

std::string addressText(const struct uri& uri) {
    std::string host = uri.host.p ? std::string(uri.host.p, uri.host.l) : std::string();
    if (uri.af == AF_INET6 && !host.empty() && host.front() != '[') host = "[" + host + "]";
    std::string address = uri.user.l ? std::string(uri.user.p, uri.user.l) + "@" + host : host;
    if (uri.port != 0) address += ":" + std::to_string(uri.port);
    return address;
}

std::string addressText(const std::string& address) {
    UriParts uri;
    if (!parseUri(address, uri)) return {};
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
    if (decoded) use(*msg);
    mem_deref(msg);
    mem_deref(buffer);
    return decoded;
}

}  // namespace halvero::sip
