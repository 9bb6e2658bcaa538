/*
 * Queues one source's packets and turns their sequence numbers, arrival times and sender reports
 * into the figures of an RTCP report block. AddPacket runs the sequence counters first, because
 * the extended number it stamps on the packet is built from them, then updates the jitter and
 * queues the packet for TakePacket. MakeReportBlock reads the same counters and moves the interval
 * baselines, so calling it merely to look would disturb the next report.
 */
#include "core/media/rtp/rtp_source_data.h"

#include <algorithm>
#include <cmath>

namespace halvero::rtp {
namespace {

constexpr std::uint32_t kSequenceModulo = 1u << 16;
constexpr std::uint16_t kMaxDropout = 3000;
constexpr std::uint16_t kMaxMisorder = 100;

}  // namespace

// Both priors are zeroed along with the count: a baseline kept from the old numbering would make
// the next interval's unsigned subtraction wrap.
void RTPSourceData::initSequence(std::uint16_t sequence) {
    baseSequence_ = sequence;
    maxSequence_ = sequence;
    // 65537 lies outside the 16-bit range, so no packet can match it before a jump has been seen.
    badSequence_ = kSequenceModulo + 1;
    cycles_ = 0;
    receivedPackets_ = 0;
    receivedPrior_ = 0;
    expectedPrior_ = 0;
    sequenceInitialised_ = true;
}

// RFC 3550 appendix A.1 without probation: the counters follow the algorithm, but the
// caller delivers every packet.
bool RTPSourceData::updateSequence(std::uint16_t sequence) {
    const auto delta = static_cast<std::uint16_t>(sequence - maxSequence_);
    // The step is taken modulo 65536: 65534 followed by 2 gives delta 4, and since 2 is the
    // smaller number a cycle is added.
    if (delta < kMaxDropout) {
        if (sequence < maxSequence_) cycles_ += kSequenceModulo;
        maxSequence_ = sequence;
    } else if (delta <= kSequenceModulo - kMaxMisorder) {
        if (sequence == badSequence_) {
            initSequence(sequence);  // the source restarted its numbering
        } else {
            // A far-off number is remembered but not counted; the restart is accepted once its
            // successor arrives as a jump too, such as 20001 after 20000.
            badSequence_ = (sequence + 1u) & (kSequenceModulo - 1);
            return false;
        }
    }
    // Duplicates and packets up to 99 behind the highest are counted as well, so the loss can come
    // out negative.
    ++receivedPackets_;
    return true;
}

void RTPSourceData::AddPacket(std::unique_ptr<RTPPacket> packet, double timestampUnitSeconds) {
    const std::uint16_t sequence = packet->GetSequenceNumber();
    if (!sequenceInitialised_) {
        initSequence(sequence);
        receivedPackets_ = 1;
    } else {
        updateSequence(sequence);
    }
    // A late packet numbered above the highest one belongs to the previous cycle.
    const bool previousCycle = sequence > maxSequence_ && cycles_ >= kSequenceModulo;
    // With the highest at 2 and cycles_ at 65536, a late 65535 keeps the number 65535, below
    // packet 2's 65538.
    packet->SetExtendedSequenceNumber(cycles_ - (previousCycle ? kSequenceModulo : 0) + sequence);

    // Interarrival jitter, RFC 3550 section 6.4.1, in the source's timestamp units.
    if (timestampUnitSeconds > 0) {
        const double arrivalSeconds =
            std::chrono::duration<double>(packet->GetReceiveTime().time_since_epoch()).count();
        const auto arrivalTicks = static_cast<std::int64_t>(arrivalSeconds / timestampUnitSeconds);
        const std::int64_t transit = arrivalTicks - static_cast<std::int64_t>(packet->GetTimestamp());
        if (lastTransitTicks_) {
            // Timestamps wrap at 2^32: the difference is taken modulo that.
            const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(transit - *lastTransitTicks_));
            // At 8000 ticks per second, packets 160 ticks apart that arrive 25 ms (200 ticks)
            // apart give d = 40, which lifts a jitter of 0 to 2.5.
            jitterTicks_ += (std::abs(static_cast<double>(d)) - jitterTicks_) / 16.0;
        }
        lastTransitTicks_ = transit;
    }

    rtpSender_ = packet->GetSenderAddress();
    lastActivity_ = packet->GetReceiveTime();
    sentSinceLastReport_ = true;
    packets_.push_back(std::move(packet));
}

std::unique_ptr<RTPPacket> RTPSourceData::TakePacket() {
    if (packets_.empty()) return nullptr;
    std::unique_ptr<RTPPacket> packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
}

void RTPSourceData::SetSenderInfo(const RTCPSenderInfo& info, Clock::time_point now) {
    senderInfo_ = info;
    senderInfoTime_ = now;
}

void RTPSourceData::SetBYE(const std::string& reason, Clock::time_point now) {
    // The first BYE's time is kept, so repeated BYEs cannot postpone the removal in
    // RTPSources::Timeout.
    if (!byeTime_) byeTime_ = now;
    byeReason_ = reason;
}

RTCPReportBlock RTPSourceData::MakeReportBlock(Clock::time_point now) {
    RTCPReportBlock block;
    block.ssrc = ssrc_;
    const std::uint32_t extendedMax = cycles_ + maxSequence_;
    const std::uint32_t expected = extendedMax - baseSequence_ + 1;
    const std::int64_t lost = static_cast<std::int64_t>(expected) - receivedPackets_;
    // The report carries this count as a signed 24-bit field, hence the limits.
    block.cumulativeLost = static_cast<std::int32_t>(std::clamp<std::int64_t>(lost, -0x800000, 0x7fffff));
    const std::uint32_t expectedInterval = expected - expectedPrior_;
    const std::uint32_t receivedInterval = receivedPackets_ - receivedPrior_;
    expectedPrior_ = expected;
    receivedPrior_ = receivedPackets_;
    const std::int64_t lostInterval = static_cast<std::int64_t>(expectedInterval) - receivedInterval;
    if (expectedInterval != 0 && lostInterval > 0) {
        // The fraction is in 256ths: 10 lost of 50 expected gives 2560 / 50 = 51.
        block.fractionLost = static_cast<std::uint8_t>((lostInterval << 8) / expectedInterval);
    }
    block.extendedHighestSequence = extendedMax;
    block.jitterTicks = static_cast<std::uint32_t>(jitterTicks_);
    if (senderInfo_) {
        // The middle 32 bits of the NTP timestamp, in units of 1/65536 second like the delay
        // below, where 1.5 s becomes 98304.
        block.lastSenderReport = static_cast<std::uint32_t>(senderInfo_->ntpTimestamp >> 16);
        const double delaySeconds = std::chrono::duration<double>(now - senderInfoTime_).count();
        block.delaySinceLastSenderReport = static_cast<std::uint32_t>(delaySeconds * 65536.0);
    }
    sentSinceLastReport_ = false;
    return block;
}

}  // namespace halvero::rtp
