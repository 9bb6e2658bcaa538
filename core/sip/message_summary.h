// Message-waiting summary bodies (RFC 3842, application/simple-message-summary).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvero::sip {

struct MessageCounts {
    int newMessages = 0;
    int oldMessages = 0;
    int urgentNewMessages = 0;  // 0 when the line gives no urgent counts
    int urgentOldMessages = 0;
};

struct MessageSummary {
    bool messagesWaiting = false;
    // "scheme:user@host" of the Message-Account URI; empty when the body has none.
    std::string account;
    MessageCounts voice;
    MessageCounts fax;
};

// Parses a body from the network; nullopt when it is not a summary (no valid
// Messages-Waiting line). Unknown lines and message classes are skipped; counts
// saturate at INT_MAX.
std::optional<MessageSummary> parseMessageSummary(std::string_view body);

}  // namespace halvero::sip
