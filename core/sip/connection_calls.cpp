/*
 * Keeps the set of connections each Call-ID has used, filled by heard and emptied by closed.
 */
#include "core/sip/connection_calls.h"

namespace halvero::sip {

ConnectionCalls::Connection ConnectionCalls::connectionOf(enum sip_transp transport,
                                                          const struct sa& peer) {
    char text[64] = "";
    re_snprintf(text, sizeof(text), "%J", &peer);
    return {int(transport), text};
}

void ConnectionCalls::heard(enum sip_transp transport, const struct sa& peer,
                            const std::string& callId,
                            const std::function<bool(const std::string&)>& live) {
    if (callId.empty())
        return;
    // Pruning runs only when a new Call-ID meets a full map; if all held calls are live, the map
    // grows past kRemembered.
    if (byCall_.size() >= kRemembered && byCall_.find(callId) == byCall_.end())
        std::erase_if(byCall_, [&](const auto& entry) { return !live(entry.first); });
    byCall_[callId].insert(connectionOf(transport, peer));
}

std::vector<std::string> ConnectionCalls::closed(enum sip_transp transport,
                                                 const struct sa& peer) {
    const Connection gone = connectionOf(transport, peer);
    std::vector<std::string> calls;
    for (auto it = byCall_.begin(); it != byCall_.end();) {
        // erase gives 0 for a call that never used this connection, so a call is reported only
        // when this connection was the last in its set.
        if (it->second.erase(gone) == 0 || !it->second.empty()) {
            ++it;
            continue;
        }
        calls.push_back(it->first);
        it = byCall_.erase(it);
    }
    return calls;
}

}  // namespace halvero::sip
