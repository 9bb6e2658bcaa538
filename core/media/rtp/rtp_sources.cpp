/*
 * Keeps the remote sources in a map ordered by SSRC, creating them on first contact and dropping
 * them once they are silent or gone and their queues are empty. Readers walk the map through a
 * cursor that holds an SSRC rather than an iterator, so a source erased between two steps does not
 * break the walk. There is no locking inside.
 */
#include "core/media/rtp/rtp_sources.h"

namespace halvero::rtp {

RTPSourceData& RTPSources::getOrCreate(std::uint32_t ssrc, Clock::time_point now, bool* created) {
    auto [it, inserted] = sources_.try_emplace(ssrc);
    if (inserted) {
        it->second = std::make_unique<RTPSourceData>(ssrc);
        // Without this the last activity would be the clock's epoch, and Timeout could take the
        // new source for one long silent.
        it->second->Touch(now);
    }
    if (created != nullptr) *created = inserted;
    return *it->second;
}

bool RTPSources::ProcessRTPPacket(std::unique_ptr<RTPPacket> packet, double timestampUnitSeconds) {
    bool created = false;
    // SSRC and receive time are read here, before the next line gives the packet away.
    RTPSourceData& source = getOrCreate(packet->GetSSRC(), packet->GetReceiveTime(), &created);
    source.AddPacket(std::move(packet), timestampUnitSeconds);
    return created;
}

std::vector<RTCPReportBlock> RTPSources::MakeReportBlocks(Clock::time_point now) {
    std::vector<RTCPReportBlock> blocks;
    for (auto& [ssrc, source] : sources_) {
        if (blocks.size() == kMaxReportBlocks) break;
        // A source without new RTP is skipped and its report interval stays open.
        if (source->SentSinceLastReport()) blocks.push_back(source->MakeReportBlock(now));
    }
    return blocks;
}

void RTPSources::Timeout(Clock::time_point now, Clock::duration memberTimeout, Clock::duration byeTimeout) {
    for (auto it = sources_.begin(); it != sources_.end();) {
        const RTPSourceData& source = *it->second;
        const auto bye = source.GetBYETime();
        // Once a BYE is known only its age counts, not later activity: with a timeout of 1 s, a
        // BYE at 10 s expires at 11 s, though queued packets still hold the source back.
        const bool expired = bye ? now - *bye >= byeTimeout : now - source.GetLastActivity() >= memberTimeout;
        if (expired && !source.HasData()) {
            it = sources_.erase(it);
        } else {
            ++it;
        }
    }
}

void RTPSources::Clear() {
    sources_.clear();
    current_.reset();
}

bool RTPSources::moveTo(std::map<std::uint32_t, std::unique_ptr<RTPSourceData>>::iterator from, bool withData) {
    for (auto it = from; it != sources_.end(); ++it) {
        if (!withData || it->second->HasData()) {
            current_ = it->first;
            return true;
        }
    }
    // A walk that ran out leaves no current source, so the GotoNext calls return false until a
    // GotoFirst call succeeds.
    current_.reset();
    return false;
}

bool RTPSources::GotoFirstSource() { return moveTo(sources_.begin(), false); }
bool RTPSources::GotoFirstSourceWithData() { return moveTo(sources_.begin(), true); }
// upper_bound needs no entry for the current SSRC: with 5, 9 and 12 and the cursor on an erased 9,
// it still finds 12.
bool RTPSources::GotoNextSource() { return current_ && moveTo(sources_.upper_bound(*current_), false); }
bool RTPSources::GotoNextSourceWithData() { return current_ && moveTo(sources_.upper_bound(*current_), true); }

// Looked up afresh on every call, so the result is null if Timeout has erased the source
// meanwhile.
RTPSourceData* RTPSources::GetCurrentSourceInfo() { return current_ ? GetSourceInfo(*current_) : nullptr; }

RTPSourceData* RTPSources::GetSourceInfo(std::uint32_t ssrc) {
    auto it = sources_.find(ssrc);
    return it == sources_.end() ? nullptr : it->second.get();
}

}  // namespace halvero::rtp
