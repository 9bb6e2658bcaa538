// The host a request goes to first, which a TLS connection opened for it must prove to
// be: what libre resolves for the request (RFC 3261 8.1.2).
#include "core/sip/tls_peer_identity.h"

#include <gtest/gtest.h>

namespace halvero::sip {
namespace {

std::string request(const std::string& requestUri, const std::string& routes = {}) {
    return "INVITE " + requestUri + " SIP/2.0\r\n"
           "Via: SIP/2.0/TLS 192.0.2.1:5061;branch=z9hG4bK1\r\n" + routes +
           "From: <sip:alice@a.example>;tag=1\r\nTo: <sip:bob@b.example>\r\n"
           "Call-ID: 1@a.example\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

TEST(RequestNextHop, IsTheLooseRouteElseTheRequestUri) {
    struct Case {
        const char* name;
        std::string message;
        std::string host;
    } cases[] = {
        {"no route: the request URI", request("sips:bob@b.example"), "b.example"},
        {"address and port", request("sip:bob@192.0.2.7:5071;transport=tls"), "192.0.2.7"},
        {"IPv6 literal", request("sip:bob@[2001:db8::7]:5061;transport=tls"), "2001:db8::7"},
        {"maddr wins", request("sip:bob@b.example;maddr=192.0.2.9;transport=tls"), "192.0.2.9"},
        {"loose route: the proxy",
         request("sips:bob@b.example", "Route: <sip:proxy.example:5061;transport=tls;lr>\r\n"),
         "proxy.example"},
        {"first of several routes",
         request("sips:bob@b.example",
                 "Route: <sip:p1.example;lr>, <sip:p2.example;lr>\r\nRoute: <sip:p3.example;lr>\r\n"),
         "p1.example"},
        // A strict router is the request URI itself; the remote target is the last route.
        {"strict route", request("sip:p1.example", "Route: <sip:bob@b.example>\r\n"), "p1.example"},
        {"a response", "SIP/2.0 200 OK\r\nVia: SIP/2.0/TLS b.example\r\nCall-ID: 1\r\nCSeq: 1 INVITE\r\n"
                       "From: <sip:a@a.example>;tag=1\r\nTo: <sip:b@b.example>;tag=2\r\n\r\n",
         ""},
        {"no SIP", "\x16\x03\x01 not a request", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestNextHop(c.message), c.host) << c.name;
}

}  // namespace
}  // namespace halvero::sip
