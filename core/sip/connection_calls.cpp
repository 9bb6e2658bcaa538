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
    if (byCall_.size() >= kRemembered && byCall_.find(callId) == byCall_.end())
        std::erase_if(byCall_, [&](const auto& entry) { return !live(entry.first); });
    byCall_[callId] = connectionOf(transport, peer);
}

std::vector<std::string> ConnectionCalls::take(enum sip_transp transport, const struct sa& peer) {
    const Connection closed = connectionOf(transport, peer);
    std::vector<std::string> calls;
    std::erase_if(byCall_, [&](const auto& entry) {
        if (entry.second != closed)
            return false;
        calls.push_back(entry.first);
        return true;
    });
    return calls;
}

}  // namespace halvero::sip
