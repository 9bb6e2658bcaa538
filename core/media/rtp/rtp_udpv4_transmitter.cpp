/*
 * Moves datagrams between a session and its UDP socket pair. Init must come first, then one of the
 * two creation calls, which meet in finishCreate. A sent packet is checked, protected when a flow
 * is set, and then written to each destination by send. Incoming data takes two steps:
 * WaitForIncomingData reports that a socket is readable, and Poll then moves the datagrams into a
 * queue that GetRawPacket empties one at a time. The state flags, descriptors and destinations are
 * read under the send lock and the queue under the receive lock, so a blocked wait holds up
 * neither senders nor AbortWait.
 */
#include "core/media/rtp/rtp_udpv4_transmitter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/media/rtp/rtp_errors.h"

namespace halvero::rtp {
namespace {

// Takes address and port in host byte order and converts both to network order here, so callers
// never swap bytes themselves.
sockaddr_in makeAddress(std::uint32_t ipHostOrder, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipHostOrder);
    address.sin_port = htons(port);
    return address;
}

// The port a socket is bound to, or -1 when it is not an IPv4 socket bound to a port.
int boundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // A descriptor that is closed or not a socket fails here, so callers need no separate check
    // for it.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.sin_family != AF_INET || length < sizeof address) return -1;
    return ntohs(address.sin_port);
}

// The type must be asked for because a TCP socket on the right port would pass the boundPort check
// as well.
bool isDatagramSocket(int socket) {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

// Success means the option was accepted, not that the full size was granted: Linux silently caps
// the request at a system limit.
bool setBuffer(int socket, int option, int bytes) {
    return setsockopt(socket, SOL_SOCKET, option, &bytes, sizeof bytes) == 0;
}

bool setNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Returns an empty handle on any failure, whether in creating or in binding. No address reuse is
// requested, so a port already taken makes bind fail; the search for a free pair in Create relies
// on that.
SocketHandle bindUdp(std::uint32_t ipHostOrder, std::uint16_t port) {
    SocketHandle socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return socket;
    const sockaddr_in address = makeAddress(ipHostOrder, port);
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) socket.reset();
    return socket;
}

}  // namespace

// Destroy does nothing when no sockets are held, so an earlier explicit call does no harm.
RTPUDPv4Transmitter::~RTPUDPv4Transmitter() { Destroy(); }

int RTPUDPv4Transmitter::Init(bool /*threadSafe*/) {
    // Always locked: an uncontended mutex costs less than a second code path.
    std::lock_guard lock(sendMutex_);
    // Destroy leaves this flag set: after it the transmitter can be created again without another
    // Init, and a second Init is refused for good.
    if (initialised_) return kErrTransmitterAlreadyInit;
    initialised_ = true;
    return 0;
}

// On success udp points either at params or at the caller's defaults, so both must outlive its
// use; that is why each caller keeps defaults as a local.
int RTPUDPv4Transmitter::checkCreatable(const RTPTransmissionParams* params,
                                        const RTPUDPv4TransmissionParams& defaults,
                                        const RTPUDPv4TransmissionParams*& udp) const {
    {
        std::lock_guard lock(sendMutex_);
        if (!initialised_) return kErrTransmitterNotInit;
        if (created_) return kErrTransmitterAlreadyCreated;
    }
    // Parameters of another transmitter type make the cast yield null and are refused, while a
    // null params selects the defaults, with port base 5000.
    udp = params == nullptr ? &defaults : dynamic_cast<const RTPUDPv4TransmissionParams*>(params);
    return udp == nullptr ? kErrIllegalParameters : 0;
}

int RTPUDPv4Transmitter::Create(std::size_t maximumPacketSizeBytes, const RTPTransmissionParams* params) {
    const RTPUDPv4TransmissionParams defaults;
    const RTPUDPv4TransmissionParams* udp = nullptr;
    if (const int status = checkCreatable(params, defaults, udp); status < 0) return status;
    // RTCP takes the port after RTP, so the base must be even: 5000 gives the pair 5000 and 5001.
    // Zero passes this test and selects the search below.
    if (udp->GetPortbase() % 2 != 0) return kErrPortBaseNotEven;

    SocketHandle rtp;
    SocketHandle rtcp;
    std::uint16_t portBase = udp->GetPortbase();
    if (portBase != 0) {
        rtp = bindUdp(udp->GetBindIP(), portBase);
        if (!rtp.valid()) return kErrCantBindRtpSocket;
        rtcp = bindUdp(udp->GetBindIP(), static_cast<std::uint16_t>(portBase + 1));
        if (!rtcp.valid()) return kErrCantBindRtcpSocket;
    } else {
        // Any free pair: let the system pick an RTP port, keep it when it is even and
        // the next one is free.
        for (int attempt = 0; attempt < 100 && !rtcp.valid(); ++attempt) {
            // Assigning the new handle closes the RTP socket of the previous attempt, so failed
            // attempts do not pile up descriptors.
            rtp = bindUdp(udp->GetBindIP(), 0);
            if (!rtp.valid()) return kErrCantBindRtpSocket;
            const int port = boundPort(rtp.get());
            // If the system picks 40001, the port is odd and the next attempt starts; with 40002,
            // RTCP tries 40003, and if that is taken the loop goes round again.
            if (port <= 0 || port % 2 != 0 || port >= 65535) continue;
            rtcp = bindUdp(udp->GetBindIP(), static_cast<std::uint16_t>(port + 1));
            portBase = static_cast<std::uint16_t>(port);
        }
        if (!rtcp.valid()) return kErrCantBindRtcpSocket;
    }
    return finishCreate(maximumPacketSizeBytes, portBase, std::move(rtp), std::move(rtcp), *udp);
}

int RTPUDPv4Transmitter::CreateFromSockets(std::size_t maximumPacketSizeBytes, std::uint16_t portBase,
                                           SocketHandle rtpSocket, SocketHandle rtcpSocket,
                                           const RTPTransmissionParams* params) {
    // Every early return below closes both sockets: the handles own them.
    const RTPUDPv4TransmissionParams defaults;
    // Of the parameters only the buffer sizes matter on this path; the port base comes from the
    // argument, and the bind address is not consulted.
    const RTPUDPv4TransmissionParams* udp = nullptr;
    if (const int status = checkCreatable(params, defaults, udp); status < 0) return status;
    if (portBase % 2 != 0) return kErrPortBaseNotEven;
    if (!rtpSocket.valid() || !rtcpSocket.valid()) return kErrCantCreateSocket;
    // Adopted sockets are not bound again: they must already sit on the pair.
    if (!isDatagramSocket(rtpSocket.get()) || boundPort(rtpSocket.get()) != portBase) return kErrCantBindRtpSocket;
    if (!isDatagramSocket(rtcpSocket.get()) || boundPort(rtcpSocket.get()) != portBase + 1) {
        return kErrCantBindRtcpSocket;
    }
    return finishCreate(maximumPacketSizeBytes, portBase, std::move(rtpSocket), std::move(rtcpSocket), *udp);
}

// Everything that can fail runs on the local handles before any member changes. An early return
// therefore closes both sockets and leaves the transmitter not created.
int RTPUDPv4Transmitter::finishCreate(std::size_t maximumPacketSizeBytes, std::uint16_t portBase,
                                      SocketHandle rtpSocket, SocketHandle rtcpSocket,
                                      const RTPUDPv4TransmissionParams& params) {
    if (!setBuffer(rtpSocket.get(), SO_RCVBUF, params.GetRTPReceiveBuffer())) return kErrCantSetRtpReceiveBuffer;
    if (!setBuffer(rtpSocket.get(), SO_SNDBUF, params.GetRTPSendBuffer())) return kErrCantSetRtpSendBuffer;
    if (!setBuffer(rtcpSocket.get(), SO_RCVBUF, params.GetRTCPReceiveBuffer())) return kErrCantSetRtcpReceiveBuffer;
    if (!setBuffer(rtcpSocket.get(), SO_SNDBUF, params.GetRTCPSendBuffer())) return kErrCantSetRtcpSendBuffer;
    // Poll drains each socket until EAGAIN, so reads must never block.
    if (!setNonBlocking(rtpSocket.get()) || !setNonBlocking(rtcpSocket.get())) return kErrCantCreateSocket;
    // Non-blocking, so that neither the write in AbortWait nor the read that resets the counter
    // can stall a thread.
    SocketHandle abortEvent(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!abortEvent.valid()) return kErrCantCreateAbortDescriptors;
    // This limit keeps the copy in send within protectBuffer_, which has room for the largest
    // datagram plus the SRTP trailer.
    if (maximumPacketSizeBytes > kMaxDatagramBytes) return kErrSpecifiedSizeTooBig;

    // Both locks are taken together, without a risk of deadlock, so other threads see either no
    // sockets or the complete set.
    std::scoped_lock lock(sendMutex_, receiveMutex_);
    rtpSocket_ = std::move(rtpSocket);
    rtcpSocket_ = std::move(rtcpSocket);
    abortEvent_ = std::move(abortEvent);
    maximumPacketSizeBytes_ = maximumPacketSizeBytes;
    portBase_ = portBase;
    created_ = true;
    return 0;
}

// Packets still queued are discarded. The stream flow and the port base stay, so a later creation
// goes on with the same flow unless it is replaced.
void RTPUDPv4Transmitter::Destroy() {
    std::scoped_lock lock(sendMutex_, receiveMutex_);
    if (!created_) return;
    rtpSocket_.reset();
    rtcpSocket_.reset();
    abortEvent_.reset();
    destinations_.clear();
    rawPackets_.clear();
    created_ = false;
}

// Takes effect from the next packet in either direction. It does not wait for a packet in
// progress, so the previous flow must stay alive until such calls have returned.
void RTPUDPv4Transmitter::SetStreamFlow(StreamFlow* flow) { flow_.store(flow); }

// Gives 0 before the first creation. After a search for a free pair, this is how a caller learns
// which port was chosen.
std::uint16_t RTPUDPv4Transmitter::GetPortbase() const {
    std::lock_guard lock(sendMutex_);
    return portBase_;
}

int RTPUDPv4Transmitter::WaitForIncomingData(RTPTime delay, bool* dataAvailable) {
    if (dataAvailable != nullptr) *dataAvailable = false;
    int rtp, rtcp, abort;
    {
        // Only the descriptors are copied under the lock. Holding it during the wait would block
        // every send, and AbortWait, which needs the same lock, could never end the wait.
        std::lock_guard lock(sendMutex_);
        if (!initialised_) return kErrTransmitterNotInit;
        if (!created_) return kErrTransmitterNotCreated;
        rtp = rtpSocket_.get();
        rtcp = rtcpSocket_.get();
        abort = abortEvent_.get();
    }
    pollfd descriptors[3] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}, {abort, POLLIN, 0}};
    // Negative delays become 0 and long ones stop at an hour, so the conversion to int cannot
    // overflow.
    const double milliseconds = std::clamp(delay.GetDouble() * 1000.0, 0.0, 3600.0 * 1000.0);
    // Adding 0.999 rounds a fraction up: 0.4 ms waits 1 ms instead of 0, which would make a
    // waiting loop spin, while an exact 20 ms stays 20.
    const int ready = ::poll(descriptors, 3, static_cast<int>(milliseconds + 0.999));
    // A signal counts as an early wake-up without data, not as an error.
    if (ready < 0) return errno == EINTR ? 0 : kErrCantCreateSocket;
    if (descriptors[2].revents & POLLIN) {
        // Reading sets the event back to zero; otherwise every later wait would return at once.
        // Several aborts before this read collapse into one wake-up.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(abort, &count, sizeof count);
    }
    // Error conditions count as data too, so the caller goes on to Poll, whose read picks up the
    // pending socket error.
    if (dataAvailable != nullptr) *dataAvailable = (descriptors[0].revents | descriptors[1].revents) != 0;
    return 0;
}

// The event stays signalled until a wait reads it, so an abort that comes just before the wait
// begins is not lost: that wait returns immediately.
int RTPUDPv4Transmitter::AbortWait() {
    std::lock_guard lock(sendMutex_);
    if (!created_) return kErrTransmitterNotCreated;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(abortEvent_.get(), &one, sizeof one);
    return 0;
}

int RTPUDPv4Transmitter::Poll() {
    int rtp, rtcp;
    {
        std::lock_guard lock(sendMutex_);
        if (!initialised_) return kErrTransmitterNotInit;
        if (!created_) return kErrTransmitterNotCreated;
        rtp = rtpSocket_.get();
        rtcp = rtcpSocket_.get();
    }
    // RTP is drained first, so within one Poll its packets are queued ahead of the RTCP ones,
    // whatever their order of arrival.
    drain(rtp, true);
    drain(rtcp, false);
    return 0;
}

// Runs until the socket has nothing left; a datagram that is empty, oversized or refused by the
// flow is dropped without ending the loop.
void RTPUDPv4Transmitter::drain(int socket, bool rtp) {
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // One byte more than a datagram can hold, so an oversized read is recognised.
        const ssize_t received = ::recvfrom(socket, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            if (errno == EINTR) continue;
            // EAGAIN: drained. ECONNREFUSED (an ICMP error of an earlier send) is
            // reported once: read on.
            if (errno == ECONNREFUSED) continue;
            return;
        }
        if (received < 1 || static_cast<std::size_t>(received) > kMaxDatagramBytes) continue;
        int length = static_cast<int>(received);
        // Unprotecting happens in place and shortens length to the plain packet. A flow that was
        // never given a receive key passes the data unchanged; one whose key was refused drops it.
        if (StreamFlow* flow = flow_.load()) {
            if (!flow->unprotect(receiveBuffer_.data(), length,
                                 rtp ? StreamFlow::PacketKind::Rtp : StreamFlow::PacketKind::Rtcp)) {
                continue;
            }
            if (length < 1) continue;
        }
        auto packet = std::make_unique<RTPRawPacket>();
        packet->data.assign(receiveBuffer_.data(), receiveBuffer_.data() + length);
        packet->sender = RTPIPv4Address(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
        // This is the time of reading, not of arrival at the socket, so a late Poll shows up as
        // delay.
        packet->receiveTime = std::chrono::steady_clock::now();
        packet->isRTP = rtp;
        // Locked only for the push, so receiving and decrypting never hold up a thread that is
        // looking at the queue.
        std::lock_guard lock(receiveMutex_);
        rawPackets_.push_back(std::move(packet));
    }
}

// Looks at the queue, not at the sockets: waiting datagrams count only after Poll has read them.
bool RTPUDPv4Transmitter::NewDataAvailable() {
    std::lock_guard lock(receiveMutex_);
    return !rawPackets_.empty();
}

// Returns null when the queue is empty, so a caller can loop until null.
std::unique_ptr<RTPRawPacket> RTPUDPv4Transmitter::GetRawPacket() {
    std::lock_guard lock(receiveMutex_);
    if (rawPackets_.empty()) return nullptr;
    std::unique_ptr<RTPRawPacket> packet = std::move(rawPackets_.front());
    rawPackets_.pop_front();
    return packet;
}

int RTPUDPv4Transmitter::SendRTPData(const void* data, std::size_t lengthBytes) { return send(data, lengthBytes, true); }

int RTPUDPv4Transmitter::SendRTCPData(const void* data, std::size_t lengthBytes) {
    return send(data, lengthBytes, false);
}

// The lock is held from protection to the last sendto, because all senders share protectBuffer_
// and packets should leave in the order in which they were protected.
int RTPUDPv4Transmitter::send(const void* data, std::size_t lengthBytes, bool rtp) {
    std::lock_guard lock(sendMutex_);
    if (!initialised_) return kErrTransmitterNotInit;
    if (!created_) return kErrTransmitterNotCreated;
    // The limit applies to the packet before protection; the SRTP trailer comes on top of it.
    if (lengthBytes > maximumPacketSizeBytes_) return kErrSpecifiedSizeTooBig;
    // Returning before protection means that a packet with nowhere to go does not reach the flow
    // or use up an SRTP index.
    if (destinations_.empty() || lengthBytes == 0) return 0;

    const void* out = data;
    std::size_t outBytes = lengthBytes;
    if (StreamFlow* flow = flow_.load()) {
        // Protected once for all destinations: one SRTP index per packet, and the
        // caller's data stays untouched.
        std::memcpy(protectBuffer_.data(), data, lengthBytes);
        int length = static_cast<int>(lengthBytes);
        // A full 65535-byte packet still passes the capacity check in protect, since the buffer is
        // larger by exactly the trailer allowance.
        if (!flow->protect(protectBuffer_.data(), length, protectBuffer_.size(),
                           rtp ? StreamFlow::PacketKind::Rtp : StreamFlow::PacketKind::Rtcp)) {
            return 0;  // not sent; per-packet failures are not reported
        }
        out = protectBuffer_.data();
        outBytes = static_cast<std::size_t>(length);
    }
    const int socket = rtp ? rtpSocket_.get() : rtcpSocket_.get();
    for (const RTPIPv4Address& destination : destinations_) {
        // A destination is stored with its RTP port; for port 6000, RTCP goes to 6001.
        const std::uint16_t port = rtp ? destination.GetPort() : static_cast<std::uint16_t>(destination.GetPort() + 1);
        const sockaddr_in address = makeAddress(destination.GetIP(), port);
        // Send errors are not reported: a lost datagram is RTP's normal case.
        [[maybe_unused]] const ssize_t sent =
            ::sendto(socket, out, outBytes, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    return 0;
}

int RTPUDPv4Transmitter::AddDestination(const RTPIPv4Address& address) {
    std::lock_guard lock(sendMutex_);
    if (!initialised_) return kErrTransmitterNotInit;
    if (!created_) return kErrTransmitterNotCreated;
    // A duplicate entry would send every packet twice to the same receiver.
    if (std::find(destinations_.begin(), destinations_.end(), address) != destinations_.end()) {
        return kErrDestinationExists;
    }
    destinations_.push_back(address);
    return 0;
}

int RTPUDPv4Transmitter::DeleteDestination(const RTPIPv4Address& address) {
    std::lock_guard lock(sendMutex_);
    if (!created_) return kErrTransmitterNotCreated;
    auto it = std::find(destinations_.begin(), destinations_.end(), address);
    if (it == destinations_.end()) return kErrNoSuchDestination;
    destinations_.erase(it);
    return 0;
}

// Needs no created transmitter. Later sends succeed without sending anything until a destination
// is added.
void RTPUDPv4Transmitter::ClearDestinations() {
    std::lock_guard lock(sendMutex_);
    destinations_.clear();
}

// A refused size leaves the previous limit in force; an accepted one applies from the next send.
int RTPUDPv4Transmitter::SetMaximumPacketSize(std::size_t bytes) {
    std::lock_guard lock(sendMutex_);
    if (!initialised_) return kErrTransmitterNotInit;
    if (!created_) return kErrTransmitterNotCreated;
    if (bytes > kMaxDatagramBytes) return kErrSpecifiedSizeTooBig;
    maximumPacketSizeBytes_ = bytes;
    return 0;
}

}  // namespace halvero::rtp
