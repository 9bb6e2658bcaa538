// The session's source table, keyed by SSRC, with the cursor the data access walks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/media/rtp/rtcp_packet.h"
#include "core/media/rtp/rtp_source_data.h"

namespace halvero::rtp {

// Thread: not locked; the session holds its sources lock around every call.
class RTPSources {
public:
    using Clock = std::chrono::steady_clock;

    // Queues the packet at its source, creating the source; true when the source is new.
    bool ProcessRTPPacket(std::unique_ptr<RTPPacket> packet, double timestampUnitSeconds);
    // Applies one received compound packet; ownSSRC picks the report blocks about us.
    // Calls onBye for each source that said BYE (after it is marked).
    template <typename OnBye>
    void ProcessRTCPPacket(const RTCPCompoundPacket& packet, std::uint32_t ownSSRC, Clock::time_point now,
                           OnBye&& onBye);

    // Report blocks on the sources heard since the last report (at most 31).
    std::vector<RTCPReportBlock> MakeReportBlocks(Clock::time_point now);
    // Forgets sources silent for memberTimeout and sources that said BYE byeTimeout ago,
    // once their queued packets have been taken.
    void Timeout(Clock::time_point now, Clock::duration memberTimeout, Clock::duration byeTimeout);
    std::size_t GetMemberCount() const { return sources_.size(); }
    void Clear();

    bool GotoFirstSource();
    bool GotoNextSource();
    bool GotoFirstSourceWithData();
    bool GotoNextSourceWithData();
    RTPSourceData* GetCurrentSourceInfo();
    RTPSourceData* GetSourceInfo(std::uint32_t ssrc);

private:
    RTPSourceData& getOrCreate(std::uint32_t ssrc, Clock::time_point now, bool* created = nullptr);
    bool moveTo(std::map<std::uint32_t, std::unique_ptr<RTPSourceData>>::iterator from, bool withData);

    std::map<std::uint32_t, std::unique_ptr<RTPSourceData>> sources_;
    // The cursor is an SSRC, not an iterator, so that sources removed between two passes
    // never leave it dangling.
    std::optional<std::uint32_t> current_;
};

template <typename OnBye>
void RTPSources::ProcessRTCPPacket(const RTCPCompoundPacket& packet, std::uint32_t ownSSRC, Clock::time_point now,
                                   OnBye&& onBye) {
    for (const RTCPReport& report : packet.reports) {
        RTPSourceData& source = getOrCreate(report.ssrc, now);
        source.Touch(now);
        if (report.senderInfo) source.SetSenderInfo(*report.senderInfo, now);
        for (const RTCPReportBlock& block : report.blocks) {
            if (block.ssrc == ownSSRC) source.SetReportAboutUs(block);
        }
    }
    for (const RTCPSdesCname& entry : packet.cnames) {
        RTPSourceData& source = getOrCreate(entry.ssrc, now);
        source.Touch(now);
        source.SetCNAME(entry.cname);
    }
    for (const RTCPBye& bye : packet.byes) {
        for (std::uint32_t ssrc : bye.ssrcs) {
            RTPSourceData& source = getOrCreate(ssrc, now);
            source.SetBYE(bye.reason, now);
            onBye(source);
        }
    }
}

}  // namespace halvero::rtp
