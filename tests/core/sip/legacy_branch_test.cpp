// The branch made for RFC 2543 requests: one transaction per RFC 3261 17.2.3 (the
// request, its retransmission, its CANCEL and the ACK of its refusal), another for the
// next request, and the Via given back untouched in the responses.
#include <gtest/gtest.h>

#include <regex>

#include "core/sip/legacy_branch.h"

namespace halvero::sip {
namespace {

// The default Via has no branch, which is what marks the sender as RFC 2543. From tag, Call-ID and
// request URI are fixed, so two requests differ only by what the arguments change.
std::string legacy(const std::string& method, int cseq, const std::string& toTag = "",
                   const std::string& via = "SIP/2.0/UDP 192.0.2.4:5060") {
    return method + " sip:alice@192.0.2.1 SIP/2.0\r\nVia: " + via + "\r\nFrom: <sip:bob@192.0.2.4>;tag=b1\r\n" +
           "To: <sip:alice@192.0.2.1>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: c1\r\nCSeq: " +
           std::to_string(cseq) + " " + method + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

std::string branchOf(const std::optional<std::string>& message) {
    std::smatch found;
    if (!message || !std::regex_search(*message, found, std::regex("branch=(z9hG4bK[^;\r ,]+)"))) return {};
    return found[1];
}

TEST(LegacyBranch, OneBranchPerTransactionOfRfc3261Section17_2_3) {
    const std::string invite = branchOf(withLegacyBranch(legacy("INVITE", 1)));
    // Needed before the comparisons: branchOf() gives an empty string when no branch was made, and
    // two empty strings would pass as equal.
    ASSERT_FALSE(invite.empty());
    EXPECT_EQ(branchOf(withLegacyBranch(legacy("INVITE", 1))), invite) << "a retransmission";
    EXPECT_EQ(branchOf(withLegacyBranch(legacy("CANCEL", 1))), invite);
    // This ACK carries the To tag of the refusal, which the INVITE did not have, so the tag must
    // not change the branch.
    EXPECT_EQ(branchOf(withLegacyBranch(legacy("ACK", 1, "a1"))), invite) << "the ACK of a refusal";
    EXPECT_NE(branchOf(withLegacyBranch(legacy("BYE", 2, "a1"))), invite);
    EXPECT_NE(branchOf(withLegacyBranch(legacy("INVITE", 1, "", "SIP/2.0/UDP 192.0.2.5:5060"))), invite)
        << "another sender";
}

TEST(LegacyBranch, LeavesOtherMessagesAlone) {
    // A branch of the sender's own is kept, with the RFC 3261 cookie or, as in the next line,
    // without it, in capitals and with spaces around the semicolon.
    EXPECT_FALSE(withLegacyBranch(legacy("INVITE", 1, "", "SIP/2.0/UDP 192.0.2.4;branch=z9hG4bKx")));
    EXPECT_FALSE(withLegacyBranch(legacy("INVITE", 1, "", "SIP/2.0/UDP 192.0.2.4 ; BRANCH=1")));
    EXPECT_FALSE(withLegacyBranch("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.4\r\n\r\n"));
    EXPECT_FALSE(withLegacyBranch("INVITE sip:a SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.4\r\n"));
    // The cookie alone does not mark a branch as made here: one that a sender chose stays in the
    // response.
    EXPECT_FALSE(withoutLegacyBranch("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\n\r\n"));
}

TEST(LegacyBranch, ResponsesCarryTheViaAsSent) {
    const auto made = withLegacyBranch(legacy("OPTIONS", 4, "", "SIP/2.0/UDP 192.0.2.4:5060 , SIP/2.0/UDP p"));
    ASSERT_TRUE(made);
    EXPECT_NE(made->find("Via: SIP/2.0/UDP 192.0.2.4:5060;branch=" + branchOf(made) + " , SIP/2.0/UDP p\r\n"),
              std::string::npos)
        << "in the top value";
    // libre answers with each value on a line of its own, the top one received-marked.
    const std::string response = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.4:5060;branch=" + branchOf(made) +
                                 ";received=192.0.2.9\r\nVia: SIP/2.0/UDP p\r\nCSeq: 4 OPTIONS\r\n\r\n";
    // Only the made branch goes; the received parameter after it and the second Via stay. An
    // absent result becomes an empty string, which fails the comparison.
    EXPECT_EQ(withoutLegacyBranch(response).value_or(""),
              "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.4:5060;received=192.0.2.9\r\nVia: SIP/2.0/UDP p\r\n"
              "CSeq: 4 OPTIONS\r\n\r\n");
}

}  // namespace
}  // namespace halvero::sip
