// An X server of the test's own (Xvfb on a free display number, no TCP), for tests that
// draw into real windows; stopped when the object goes.
#pragma once

#include <memory>
#include <string>

#include "support/peer_process.h"

namespace halvero::test {

class XvfbServer {
public:
    // screen: "WIDTHxHEIGHTxDEPTH".
    explicit XvfbServer(const std::string& screen = "640x480x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool available() { return programExists("Xvfb"); }
    // True once the server reported its display within 10 s.
    bool running() const { return !display_.empty(); }
    // ":N", empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    std::string folder_;
    std::unique_ptr<PeerProcess> process_;
    std::string display_;
};

}  // namespace halvero::test
