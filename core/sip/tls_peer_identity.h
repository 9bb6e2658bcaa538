// Who the far end of a TLS connection the stack opens must prove to be: the host the
// connection was opened for, which its certificate must name (and, for a host name,
// which the ClientHello names too, RFC 6066). libre opens a connection the first time a
// message leaves for an address and starts TLS on it without telling anyone whom it
// dialled; the first request waiting in the connection's queue says it.
//
// Thread: the stack thread, with the stack lock held (inside libre's handshake).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sip/libre.h"

typedef struct ssl_st SSL;

namespace halvero::sip {

// The host a request in message goes to first, as libre resolves it (RFC 3261
// 8.1.2): the first Route's URI when it is a loose route, else the request URI; its
// maddr parameter when it has one. Empty for a response or what does not decode.
std::string requestNextHop(std::string_view message);

// The host the stack's outgoing TLS connection of ssl was opened for: the next hop of
// the request waiting first on it, else (nothing queued, or a response) the peer's
// address. Nothing when ssl is no connection of the stack, or when libre's private
// layouts are off (see libre_layout.h).
std::optional<std::string> dialledTlsHost(struct sip* stack, const SSL* ssl);

// Makes ssl accept only a certificate for host (a name, or an address literal), and
// name a host name in its ClientHello. Before the handshake; false when OpenSSL
// refused.
bool expectTlsPeer(SSL* ssl, const std::string& host);

// Makes ssl refuse every certificate: for a connection whose host cannot be told.
void refuseTlsPeer(SSL* ssl);

}  // namespace halvero::sip
