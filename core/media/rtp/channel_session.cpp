/*
 * Turns a line's endpoint into a session with one destination: the address is parsed, both keys
 * become an SRTP flow when present, the session is created and the peer is added last. A failing
 * step returns an empty result. The ports are narrowed to 16 bits without a check here, so the
 * caller runs isUsableEndpoint first. The session works on duplicated sockets, so closeLineSockets
 * belongs after a successful opening only.
 */
#include "core/media/rtp/channel_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include <openssl/crypto.h>

#include "core/media/rtp/rtp_ipv4_address.h"
#include "core/media/rtp/rtp_session.h"
#include "core/media/rtp/rtp_transmission_params.h"
#include "core/media/rtp/socket_handle.h"
#include "core/media/rtp/stream_flow.h"

namespace halvero::rtp {
namespace {

// Clearing a string leaves its characters in memory, and a plain memset before that may be
// optimised away.
void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

bool hasLineSockets(const ChannelEndpoint& endpoint) { return endpoint.rtpSocket >= 0 && endpoint.rtcpSocket >= 0; }

}  // namespace

void wipeKeys(ChannelEndpoint& endpoint) {
    wipe(endpoint.localKey);
    wipe(endpoint.peerKey);
}

bool isUsableEndpoint(const ChannelEndpoint& endpoint) {
    // 65534 is the highest even port and leaves 65535 for RTCP; the payload type is a 7-bit field.
    return !endpoint.remoteAddress.empty() && endpoint.localPort > 0 && endpoint.localPort <= 65534 &&
           endpoint.localPort % 2 == 0 && endpoint.remotePort > 0 && endpoint.remotePort <= 65535 &&
           endpoint.payloadType >= 0 && endpoint.payloadType <= 127;
}

ChannelSession openChannelSession(ChannelEndpoint& endpoint, const RTPSessionParams& params) {
    // Wipes the key texts from its destructor, so each return below, early or not, is covered.
    struct KeyWipe {
        ChannelEndpoint& endpoint;
        ~KeyWipe() { wipeKeys(endpoint); }
    } keyWipe{endpoint};

    // Members are destroyed in reverse order, so on an early return the session goes before the
    // flow it was given.
    ChannelSession result;
    in_addr address{};
    if (inet_pton(AF_INET, endpoint.remoteAddress.c_str(), &address) != 1) return {};

    RTPUDPv4TransmissionParams transmission;
    transmission.SetPortbase(static_cast<std::uint16_t>(endpoint.localPort));

    if (!endpoint.localKey.empty() && !endpoint.peerKey.empty()) {
        std::array<std::uint8_t, StreamFlow::kMasterKeyBytes> localKey{};
        std::array<std::uint8_t, StreamFlow::kMasterKeyBytes> peerKey{};
        bool keyed = StreamFlow::decodeMasterKey(endpoint.localKey, localKey) &&
                     StreamFlow::decodeMasterKey(endpoint.peerKey, peerKey);
        if (keyed) {
            result.flow = std::make_unique<StreamFlow>();
            // A refused key in either direction would leave a call that drops every
            // packet of that direction: fail instead.
            keyed = result.flow->setSendKey(localKey.data(), endpoint.srtpSuite, localKey.size()) &&
                    result.flow->setReceiveKey(peerKey.data(), endpoint.srtpSuite, peerKey.size());
        }
        // The decoded keys go before the outcome is tested, so a refused key is wiped too.
        OPENSSL_cleanse(localKey.data(), localKey.size());
        OPENSSL_cleanse(peerKey.data(), peerKey.size());
        if (!keyed) return {};
    }

    result.session = std::make_unique<RTPSession>();
    int status = 0;
    if (hasLineSockets(endpoint)) {
        // The session adopts what it is given on every result, while the line keeps its
        // sockets when opening fails: it gets duplicates.
        SocketHandle rtp(fcntl(endpoint.rtpSocket, F_DUPFD_CLOEXEC, 0));
        SocketHandle rtcp(fcntl(endpoint.rtcpSocket, F_DUPFD_CLOEXEC, 0));
        if (!rtp.valid() || !rtcp.valid()) return {};
        status = result.session->CreateFromSockets(params, static_cast<std::uint16_t>(endpoint.localPort),
                                                   std::move(rtp), std::move(rtcp), result.flow.get(),
                                                   &transmission);
    } else {
        status = result.session->Create(params, result.flow.get(), &transmission);
    }
    if (status != 0) return {};
    if (result.session->AddDestination(RTPIPv4Address(ntohl(address.s_addr),
                                                      static_cast<std::uint16_t>(endpoint.remotePort))) != 0) {
        result.session->Destroy();
        return {};
    }
    return result;
}

void closeLineSockets(const ChannelEndpoint& endpoint) {
    if (!hasLineSockets(endpoint)) return;
    ::close(endpoint.rtpSocket);
    ::close(endpoint.rtcpSocket);
}

}  // namespace halvero::rtp
