/*
 * Runs one RTP session over a transmitter: it sends packets, takes in what arrives and sends RTCP
 * reports when they fall due. Incoming work is done either by the session's own poll thread or by
 * the caller through Poll, and both go through processIncoming and then sendRTCPIfDue. sendMutex_
 * covers the builder and the sending side, sourcesMutex_ the table of remote sources, and
 * arrivalMutex_ the counter that wakes readers. The scheduler and the next report time have no
 * lock, so the poll thread must be joined before another thread touches them.
 */
#include "core/media/rtp/rtp_session.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/media/rtp/rtp_errors.h"
#include "core/media/rtp/rtp_udpv4_transmitter.h"
#include "core/media/rtp/stream_flow.h"
#include "platform/audio/real_time_priority.h"

namespace halvero::rtp {
namespace {

constexpr std::size_t kMinimumPacketSizeBytes = 600;
// The poll thread wakes at least this often to send RTCP and time sources out.
constexpr double kMaximumWaitSeconds = 1.0;
constexpr std::uint64_t kNtpEpochOffsetSeconds = 2208988800ull;  // 1900 to 1970

// Builds user@host for sessions whose parameters carry no CNAME. A failed user lookup gives the
// name "user", a failed host lookup "localhost".
std::string defaultCname() {
    std::string user = "user";
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        // The name points into the local buffer, so it has to be copied before the function
        // returns.
        user = found->pw_name;
    }
    std::array<char, 256> host{};
    // Passing one byte less than the zero-filled array holds keeps a terminator at the end even if
    // the host name is cut.
    if (gethostname(host.data(), host.size() - 1) != 0) return user + "@localhost";
    return user + "@" + host.data();
}

// Current time as 32.32 fixed point: seconds since 1900 in the upper half, the fraction of a
// second in the lower. Half a second past the 1970 epoch gives 2208988800 above and 0.5 * 2^32 =
// 2147483648 below.
std::uint64_t ntpNow() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto fraction = std::chrono::duration<double>(sinceEpoch - seconds).count();
    return ((static_cast<std::uint64_t>(seconds.count()) + kNtpEpochOffsetSeconds) << 32) |
           static_cast<std::uint32_t>(fraction * 4294967296.0);
}

}  // namespace

RTPSession::~RTPSession() { Destroy(); }

// Common path of Create and CreateFromSockets, which differ only in the callback that opens the
// transmitter. The transmitter stays in a local variable until Init and the callback have both
// succeeded, so an earlier error return leaves the session's members as they were.
template <typename CreateTransmitter>
int RTPSession::create(const RTPSessionParams& params, StreamFlow* flow, TransmissionProtocol protocol,
                       CreateTransmitter&& createTransmitter) {
    if (created_) return kErrSessionAlreadyCreated;
    if (params.GetMaximumPacketSize() < kMinimumPacketSizeBytes) return kErrMaxPacketSizeTooSmall;
    if (params.GetOwnTimestampUnit() <= 0) return kErrIllegalTimestampUnit;

    std::unique_ptr<RTPTransmitter> transmitter;
    switch (protocol) {
        case TransmissionProtocol::IPv4UDPProto: transmitter = std::make_unique<RTPUDPv4Transmitter>(); break;
        case TransmissionProtocol::UserDefinedProto:
            transmitter = NewUserDefinedTransmitter();
            if (!transmitter) return kErrUserDefinedTransmitterNull;
            break;
        default: return kErrUnsupportedTransmissionProtocol;
    }
    int status = transmitter->Init(params.IsUsingPollThread());
    if (status < 0) return status;
    status = createTransmitter(*transmitter);
    if (status < 0) return status;
    transmitter->SetStreamFlow(flow);

    params_ = params;
    cname_ = params.GetCNAME().empty() ? defaultCname() : params.GetCNAME();
    {
        std::lock_guard lock(sendMutex_);
        transmitter_ = std::move(transmitter);
        builder_.emplace(params.GetMaximumPacketSize());
        // A session object can be created again after Destroy; without this reset the first report
        // could pass for a sender report on the strength of a packet from the earlier run.
        lastSentTime_.reset();
    }
    scheduler_.emplace(params, randomUint32());
    // Before anyone is heard the session counts one member, itself, and no senders. The
    // unrandomised interval is kept because the sender-report window and the source timeout are
    // multiples of it.
    lastIntervalSeconds_ = scheduler_->DeterministicIntervalSeconds(1, 0, false, true);
    nextRtcpTime_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       scheduler_->NextIntervalSeconds(1, 0, false, true)));
    // This has to be set before the thread starts: Destroy in the catch below returns at once
    // while created_ is false and would leave the transmitter open.
    created_ = true;

    if (params.IsUsingPollThread()) {
        stopPolling_ = false;
        try {
            pollThread_ = std::thread([this] { pollLoop(); });
        } catch (const std::system_error&) {
            Destroy();
            return kErrCantStartPollThread;
        }
    }
    return 0;
}

int RTPSession::Create(const RTPSessionParams& params, StreamFlow* flow, const RTPTransmissionParams* transmissionParams,
                       TransmissionProtocol protocol) {
    return create(params, flow, protocol, [&](RTPTransmitter& transmitter) {
        return transmitter.Create(params.GetMaximumPacketSize(), transmissionParams);
    });
}

int RTPSession::CreateFromSockets(const RTPSessionParams& params, std::uint16_t portBase, SocketHandle rtpSocket,
                                  SocketHandle rtcpSocket, StreamFlow* flow,
                                  const RTPTransmissionParams* transmissionParams, TransmissionProtocol protocol) {
    // Sockets not passed on to a transmitter are closed with the handles on return.
    return create(params, flow, protocol, [&](RTPTransmitter& transmitter) {
        // The handles are moved only here, once Init has succeeded; until then this function's
        // parameters own them.
        return transmitter.CreateFromSockets(params.GetMaximumPacketSize(), portBase, std::move(rtpSocket),
                                             std::move(rtcpSocket), transmissionParams);
    });
}

// Ends the poll thread and waits for it. It does nothing when no thread runs, so BYEDestroy can
// call it and then go on to Destroy, which calls it again. It must not run on the poll thread,
// which cannot join itself.
void RTPSession::stopPollThread() {
    if (!pollThread_.joinable()) return;
    // The flag goes first, so that a loop woken by AbortWait already sees it and leaves.
    stopPolling_ = true;
    transmitter_->AbortWait();
    pollThread_.join();
}

void RTPSession::Destroy() {
    if (!created_) return;
    // The poll loop uses transmitter_ without sendMutex_, so it has to be finished before the
    // pointer is moved away below.
    stopPollThread();
    std::unique_ptr<RTPTransmitter> transmitter;
    {
        // A sender racing with the end finds the session gone instead of a dangling
        // transmitter.
        std::lock_guard lock(sendMutex_);
        created_ = false;
        builder_.reset();
        transmitter = std::move(transmitter_);
    }
    // The local pointer lets the transmitter shut down without sendMutex_ held, so senders can
    // take the lock and get kErrSessionNotCreated meanwhile.
    transmitter->Destroy();
    {
        // This waits for a thread that is still between BeginDataAccess and EndDataAccess.
        std::lock_guard lock(sourcesMutex_);
        sources_.Clear();
    }
    scheduler_.reset();
}

// Sends a last report with a BYE straight away and then destroys the session; the wait time is not
// used. A null reason still sends the BYE, with an empty text.
void RTPSession::BYEDestroy(const RTPTime& /*maxWait*/, const void* reason, std::size_t reasonLengthBytes) {
    if (!created_) return;
    // sendRTCP changes the scheduler without a lock, so it may run here only after the poll thread
    // has ended. That also keeps a regular report from following the BYE.
    stopPollThread();
    const std::string byeReason =
        reason == nullptr ? std::string()
                          : std::string(static_cast<const char*>(reason), std::min<std::size_t>(reasonLengthBytes, 255));
    sendRTCP(Clock::now(), &byeReason);
    Destroy();
}

std::uint32_t RTPSession::GetLocalSSRC() const {
    std::lock_guard lock(sendMutex_);
    return builder_ ? builder_->GetSSRC() : 0;
}

std::uint16_t RTPSession::GetPortbase() const {
    std::lock_guard lock(sendMutex_);
    return transmitter_ ? transmitter_->GetPortbase() : 0;
}

int RTPSession::AddDestination(const RTPIPv4Address& address) {
    std::lock_guard lock(sendMutex_);
    if (!transmitter_) return kErrSessionNotCreated;
    return transmitter_->AddDestination(address);
}

int RTPSession::DeleteDestination(const RTPIPv4Address& address) {
    std::lock_guard lock(sendMutex_);
    if (!transmitter_) return kErrSessionNotCreated;
    return transmitter_->DeleteDestination(address);
}

void RTPSession::ClearDestinations() {
    std::lock_guard lock(sendMutex_);
    if (transmitter_) transmitter_->ClearDestinations();
}

int RTPSession::SendPacket(const void* data, std::size_t lengthBytes) {
    std::optional<std::uint8_t> payloadType;
    std::optional<bool> marker;
    std::optional<std::uint32_t> increment;
    {
        // The lock covers only the copying of the defaults, because the full SendPacket takes
        // sendMutex_ itself. If the session ends in between, that call notices the missing
        // builder.
        std::lock_guard lock(sendMutex_);
        if (!builder_) return kErrSessionNotCreated;
        payloadType = builder_->GetDefaultPayloadType();
        marker = builder_->GetDefaultMark();
        increment = builder_->GetDefaultTimestampIncrement();
    }
    if (!payloadType) return kErrDefaultPayloadTypeNotSet;
    if (!marker) return kErrDefaultMarkNotSet;
    if (!increment) return kErrDefaultTimestampIncrementNotSet;
    return SendPacket(data, lengthBytes, *payloadType, *marker, *increment, false);
}

int RTPSession::SendPacket(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                           std::uint32_t timestampIncrement) {
    return SendPacket(data, lengthBytes, payloadType, marker, timestampIncrement, false);
}

// Builds, sends and only then moves the counters on. When the build or the send fails, sequence
// number and timestamp stay as they were and the next packet uses them again.
int RTPSession::SendPacket(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                           std::uint32_t timestampIncrement, bool repeat) {
    std::lock_guard lock(sendMutex_);
    if (!builder_) return kErrSessionNotCreated;
    int status = builder_->BuildPacket(data, lengthBytes, payloadType, marker);
    if (status < 0) return status;
    status = transmitter_->SendRTPData(builder_->GetPacket(), builder_->GetPacketLength());
    if (status < 0) return status;
    // The timestamp must be read before PacketSent advances it, so that it belongs to the packet
    // just sent. With a timestamp of 1000 and a step of 160, 1000 is stored here and the next
    // packet carries 1160.
    lastSentTimestamp_ = builder_->GetTimestamp();
    lastSentTime_ = Clock::now();
    builder_->PacketSent(timestampIncrement, repeat);
    return 0;
}

// The defaults live in the builder, which create makes anew, so they have to be set again after
// each Create.
int RTPSession::SetDefaultPayloadType(std::uint8_t payloadType) {
    std::lock_guard lock(sendMutex_);
    if (!builder_) return kErrSessionNotCreated;
    if (payloadType > 127) return kErrBadPayloadType;
    builder_->SetDefaultPayloadType(payloadType);
    return 0;
}

int RTPSession::SetDefaultMark(bool marker) {
    std::lock_guard lock(sendMutex_);
    if (!builder_) return kErrSessionNotCreated;
    builder_->SetDefaultMark(marker);
    return 0;
}

int RTPSession::SetDefaultTimestampIncrement(std::uint32_t ticks) {
    std::lock_guard lock(sendMutex_);
    if (!builder_) return kErrSessionNotCreated;
    builder_->SetDefaultTimestampIncrement(ticks);
    return 0;
}

int RTPSession::IncrementTimestamp(std::uint32_t ticks) {
    std::lock_guard lock(sendMutex_);
    if (!builder_) return kErrSessionNotCreated;
    builder_->IncrementTimestamp(ticks);
    return 0;
}

// Moves the timestamp on by the default step without sending, for example over a stretch of
// silence; the sequence number stays.
int RTPSession::IncrementTimestampDefault() {
    std::lock_guard lock(sendMutex_);
    if (!builder_) return kErrSessionNotCreated;
    const auto increment = builder_->GetDefaultTimestampIncrement();
    if (!increment) return kErrDefaultTimestampIncrementNotSet;
    builder_->IncrementTimestamp(*increment);
    return 0;
}

int RTPSession::SetMaximumPacketSize(std::size_t bytes) {
    if (bytes < kMinimumPacketSizeBytes) return kErrMaxPacketSizeTooSmall;
    std::lock_guard lock(sendMutex_);
    if (!builder_) return kErrSessionNotCreated;
    // The transmitter is asked first: if it refuses, the builder keeps its old limit and does not
    // build packets larger than the transmitter accepted.
    const int status = transmitter_->SetMaximumPacketSize(bytes);
    if (status < 0) return status;
    builder_->SetMaximumPacketSize(bytes);
    return 0;
}

// One round of the work pollLoop repeats, for sessions without their own thread. It is refused
// when a poll thread exists, since both would then use the unlocked scheduler and report time.
int RTPSession::Poll() {
    if (!created_) return kErrSessionNotCreated;
    if (params_.IsUsingPollThread()) return kErrUsingPollThread;
    processIncoming();
    sendRTCPIfDue(Clock::now());
    return 0;
}

void RTPSession::pollLoop() {
    if (params_.IsPollingInRealTime()) halvero::audio::askRealTimePriority();
    while (!stopPolling_) {
        // This is negative once a report is overdue, and the clamp turns that into no wait. A
        // report due in 3.2 s on a quiet session is reached through waits of up to 1, 1, 1 and 0.2
        // s.
        const double untilRtcpSeconds = std::chrono::duration<double>(nextRtcpTime_ - Clock::now()).count();
        transmitter_->WaitForIncomingData(RTPTime(std::clamp(untilRtcpSeconds, 0.0, kMaximumWaitSeconds)));
        // Checked again because the wait may have ended through AbortWait.
        if (stopPolling_) break;
        processIncoming();
        sendRTCPIfDue(Clock::now());
    }
}

// Lets the transmitter read its sockets, then empties its queue of raw packets. Our SSRC is
// fetched once per round, as GetLocalSSRC takes sendMutex_.
void RTPSession::processIncoming() {
    transmitter_->Poll();
    const std::uint32_t ownSSRC = GetLocalSSRC();
    while (std::unique_ptr<RTPRawPacket> raw = transmitter_->GetRawPacket()) {
        if (raw->isRTP) {
            processRTP(*raw, ownSSRC);
        } else {
            processRTCP(*raw, ownSSRC);
        }
    }
}

void RTPSession::processRTP(const RTPRawPacket& raw, std::uint32_t ownSSRC) {
    std::unique_ptr<RTPPacket> packet = RTPPacket::Parse(raw.data.data(), raw.data.size(), raw.sender, raw.receiveTime);
    if (!packet) return;
    if (packet->GetSSRC() == ownSSRC && !params_.AcceptOwnPackets()) return;
    // Read now because the packet is moved into sources_ below and can no longer be asked.
    const std::uint32_t ssrc = packet->GetSSRC();
    {
        std::lock_guard lock(sourcesMutex_);
        if (sources_.ProcessRTPPacket(std::move(packet), params_.GetOwnTimestampUnit())) {
            // OnNewSource runs with sourcesMutex_ held, so it must not call BeginDataAccess, which
            // locks the same mutex.
            OnNewSource(*sources_.GetSourceInfo(ssrc));
        }
    }
    {
        std::lock_guard lock(arrivalMutex_);
        // The count rises only after the source table has handled the packet, so a woken reader
        // does not look too early.
        ++arrivals_;
    }
    arrival_.notify_all();
}

// Waits until the arrival count differs from the one the caller saw last, and returns the current
// count for the next call. A caller passing 7 when the count is already 8 gets 8 at once, so a
// packet arriving between two calls is not missed. After a timeout the same number comes back.
std::uint64_t RTPSession::WaitForPackets(std::uint64_t seenArrivals, std::chrono::milliseconds timeout) {
    std::unique_lock lock(arrivalMutex_);
    arrival_.wait_for(lock, timeout, [&] { return arrivalAborted_ || arrivals_ != seenArrivals; });
    return arrivals_;
}

void RTPSession::AbortPacketWait() {
    {
        // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing
        // its condition and going to sleep. While the flag is set, later waits return at once.
        std::lock_guard lock(arrivalMutex_);
        arrivalAborted_ = true;
    }
    arrival_.notify_all();
}

void RTPSession::processRTCP(const RTPRawPacket& raw, std::uint32_t ownSSRC) {
    const std::optional<RTCPCompoundPacket> compound = RTCPCompoundPacket::Parse(raw.data.data(), raw.data.size());
    if (!compound) return;
    // The size counts towards the average even if the packet turns out to be our own.
    scheduler_->OnRTCPPacket(raw.data.size());
    if (!params_.AcceptOwnPackets() && !compound->reports.empty() && compound->reports.front().ssrc == ownSSRC) {
        return;  // our own report looped back
    }
    std::lock_guard lock(sourcesMutex_);
    // The BYE callback and OnRTCPCompoundPacket both run with sourcesMutex_ held, under the same
    // rule as OnNewSource.
    sources_.ProcessRTCPPacket(*compound, ownSSRC, raw.receiveTime,
                               [this](RTPSourceData& source) { OnBYEPacket(source); });
    OnRTCPCompoundPacket(*compound, raw.sender);
}

void RTPSession::sendRTCPIfDue(Clock::time_point now) {
    if (now < nextRtcpTime_) return;
    sendRTCP(now, nullptr);
}

// Sends one compound packet and plans the next. It gathers the sender data under sendMutex_ and
// the source data under sourcesMutex_, one after the other and not nested, and builds and sends
// with neither held. A null byeReason means a regular report without BYE.
void RTPSession::sendRTCP(Clock::time_point now, const std::string* byeReason) {
    std::uint32_t ssrc = 0;
    std::optional<RTCPSenderInfo> senderInfo;
    {
        std::lock_guard lock(sendMutex_);
        if (!builder_) return;
        ssrc = builder_->GetSSRC();
        // A sender report while we sent within the last two report intervals.
        const auto recent = std::chrono::duration<double>(2 * lastIntervalSeconds_);
        if (lastSentTime_ && now - *lastSentTime_ <= recent) {
            RTCPSenderInfo info;
            info.ntpTimestamp = ntpNow();
            const double elapsedSeconds = std::chrono::duration<double>(now - *lastSentTime_).count();
            // Carries the last sent timestamp forward to now, so that it names the same instant as
            // the NTP time. With a unit of 1/8000 s, 0.5 s after the last packet adds 4000 ticks.
            info.rtpTimestamp =
                lastSentTimestamp_ + static_cast<std::uint32_t>(elapsedSeconds / params_.GetOwnTimestampUnit());
            info.packetCount = builder_->GetPacketCount();
            info.octetCount = builder_->GetPayloadOctetCount();
            senderInfo = info;
        }
    }
    std::vector<RTCPReportBlock> blocks;
    // Starts at 1 for ourselves; the sources are added below.
    std::size_t members = 1;
    {
        std::lock_guard lock(sourcesMutex_);
        blocks = sources_.MakeReportBlocks(now);
        members += sources_.GetMemberCount();
        const double interval = params_.GetSourceTimeoutMultiplier() * lastIntervalSeconds_;
        // Runs after the blocks and the member count are taken, so its effect shows in the next
        // report at the earliest.
        sources_.Timeout(now, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval)),
                         params_.GetBYETimeout().ToDuration());
    }
    RTCPCompoundBuilder compound;
    compound.AddReport(ssrc, senderInfo, blocks);
    compound.AddSdesCname(ssrc, cname_);
    if (byeReason != nullptr) compound.AddBye(ssrc, *byeReason);
    transmitter_->SendRTCPData(compound.GetData().data(), compound.GetData().size());
    // Our own packet enters the average before the interval is worked out, so its size already
    // affects the next wait.
    scheduler_->OnRTCPPacket(compound.GetData().size());

    // Each source with a report block counts as a sender, and so do we after a sender report: two
    // blocks plus our own sender info make 3.
    const std::size_t senders = blocks.size() + (senderInfo ? 1 : 0);
    lastIntervalSeconds_ = scheduler_->DeterministicIntervalSeconds(members, senders, senderInfo.has_value(), false);
    // Counted from now and not from the missed due time, so a late report does not cause a burst
    // of further ones.
    nextRtcpTime_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              scheduler_->NextIntervalSeconds(members, senders, senderInfo.has_value(), false)));
}

// Holds sourcesMutex_ across several calls until EndDataAccess on the same thread. Incoming
// packets and reports wait meanwhile, so the stretch should be short.
void RTPSession::BeginDataAccess() { sourcesMutex_.lock(); }
void RTPSession::EndDataAccess() { sourcesMutex_.unlock(); }
// The methods from here to GetNextPacket take no lock and share the table's current position, so
// they belong between BeginDataAccess and EndDataAccess. Source pointers should not be kept beyond
// that, as a later report may time sources out.
bool RTPSession::GotoFirstSource() { return sources_.GotoFirstSource(); }
bool RTPSession::GotoNextSource() { return sources_.GotoNextSource(); }
bool RTPSession::GotoFirstSourceWithData() { return sources_.GotoFirstSourceWithData(); }
bool RTPSession::GotoNextSourceWithData() { return sources_.GotoNextSourceWithData(); }
RTPSourceData* RTPSession::GetCurrentSourceInfo() { return sources_.GetCurrentSourceInfo(); }
RTPSourceData* RTPSession::GetSourceInfo(std::uint32_t ssrc) { return sources_.GetSourceInfo(ssrc); }

// Takes a packet out of the current source and passes ownership to the caller, who returns it
// through DeletePacket. The result is null when there is no current source. The packet holds its
// own copy of the data, so it can be used after EndDataAccess.
RTPPacket* RTPSession::GetNextPacket() {
    RTPSourceData* source = sources_.GetCurrentSourceInfo();
    return source == nullptr ? nullptr : source->TakePacket().release();
}

void RTPSession::DeletePacket(RTPPacket* packet) { delete packet; }

}  // namespace halvero::rtp
