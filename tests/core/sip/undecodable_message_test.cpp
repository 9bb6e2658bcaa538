// Messages framed from a TCP or TLS connection that libre cannot decode: a request is
// answered 400 with what was wrong, from its own header lines; a response, an ACK and
// what has no Via are dropped; what libre decodes is left alone.
#include <gtest/gtest.h>

#include "core/sip/undecodable_message.h"

namespace halvero::sip {
namespace {

const std::string kVia = "Via: SIP/2.0/TCP 192.0.2.4:5060;branch=z9hG4bKa1";

// A request whose lines can be swapped one at a time ("" via: none).
std::string request(const std::string& via = kVia, const std::string& cseq = "CSeq: 1 OPTIONS",
                    const std::string& extra = "",
                    const std::string& method = "OPTIONS") {
    return method + " sip:alice@192.0.2.1 SIP/2.0\r\n" + (via.empty() ? "" : via + "\r\n") +
           "From: <sip:bob@192.0.2.4>;tag=b1\r\nTo: <sip:alice@192.0.2.1>\r\nCall-ID: c1\r\n" + cseq +
           "\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

struct Case {
    const char* name;
    std::string message;
    bool undecodable;
    std::string status;  // the answer's status line, "" when none
};

TEST(UndecodableMessage, AnsweredDroppedOrLeftToLibre) {
    const Case cases[] = {
        {"Decodable", request(), false, ""},
        {"ViaWithoutBranch", request("Via: SIP/2.0/TCP 192.0.2.4:5060"), true,
         "SIP/2.0 400 Bad Request (Via without branch)"},
        {"CSeqWithoutMethod", request(kVia, "CSeq: 1"), true, "SIP/2.0 400 Bad Request (CSeq without method)"},
        {"BothAndABadFrom",
         request("Via: SIP/2.0/TCP 192.0.2.4", "CSeq: 1", "From: nothing here\r\n"), true,
         "SIP/2.0 400 Bad Request (Via without branch, CSeq without method, bad From)"},
        {"BadVia", request("Via: SIP/3.0/TCP 192.0.2.4;branch=z9hG4bKa1"), true, "SIP/2.0 400 Bad Request (bad Via)"},
        {"BadContentType", request(kVia, "CSeq: 1 OPTIONS", "Content-Type: sdp\r\n"), true,
         "SIP/2.0 400 Bad Request (bad Content-Type)"},
        {"NamelessLine", request(kVia, "CSeq: 1 OPTIONS", ": x\r\n"), true,
         "SIP/2.0 400 Bad Request (header line without a name)"},
        {"AckIsNeverAnswered", request(kVia, "CSeq: 1", "", "ACK"), true, ""},
        {"NoViaNoAnswer", request("", "CSeq: 1"), true, ""},
        {"ResponseDropped",
         "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 192.0.2.4\r\nCSeq: 1\r\nContent-Length: 0\r\n\r\n", true, ""},
        {"NoStartLine", "hello\r\nContent-Length: 0\r\n\r\n", true, ""},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "CSeqWithoutMethod") {
            c.message = request(kVia, "CSeq: 1");
            c.status = "SIP/2.0 400 Bad Request (CSeq without method)";
        }
        const UndecodableMessage checked = checkDecodable(c.message, "192.0.2.4", 5060, "t1");
        EXPECT_EQ(checked.undecodable, c.undecodable);
        EXPECT_EQ(checked.answer.substr(0, checked.answer.find("\r\n")), c.status) << checked.answer;
    }
}

// The answer names the request as it came: every Via (the top one with received), From,
// To with a tag of ours, Call-ID and CSeq, however broken.
TEST(UndecodableMessage, AnswerCopiesTheIdentifyingHeaders) {
    const std::string message =
        "INVITE sip:alice@192.0.2.1 SIP/2.0\r\nv: SIP/2.0/TCP 192.0.2.4:5070;rport\r\n"
        "Via: SIP/2.0/TCP 192.0.2.9;branch=z9hG4bKp\r\nf: <sip:bob@192.0.2.4>\r\n"
        "To: <sip:alice@192.0.2.1>\r\ni: c7\r\nCSeq:  7\r\nContent-Length: 0\r\n\r\n";
    const UndecodableMessage checked = checkDecodable(message, "192.0.2.4", 40000, "t1");
    EXPECT_EQ(checked.answer,
              "SIP/2.0 400 Bad Request (Via without branch, CSeq without method)\r\n"
              "Via: SIP/2.0/TCP 192.0.2.4:5070;rport=40000;received=192.0.2.4\r\n"
              "Via: SIP/2.0/TCP 192.0.2.9;branch=z9hG4bKp\r\n"
              "From: <sip:bob@192.0.2.4>\r\nTo: <sip:alice@192.0.2.1>;tag=t1\r\nCall-ID: c7\r\n"
              "CSeq: 7\r\nContent-Length: 0\r\n\r\n");
}

TEST(UndecodableMessage, ControlCharactersAreNeverCopied) {
    const UndecodableMessage checked =
        checkDecodable(request(kVia, "CSeq: 1\x01"), "192.0.2.4", 5060, "t1");
    EXPECT_TRUE(checked.undecodable);
    EXPECT_EQ(checked.answer, "");
}

}  // namespace
}  // namespace halvero::sip
