// Keep-alive on the registered flow: a CRLF pair every 30 s towards the registrar,
// so NAT bindings on the way stay open between refreshes.
#include <gtest/gtest.h>

#include "core/sip/registration_client.h"
#include "core/sip/user_agent.h"
#include "raw_peer.h"
#include "recording_core.h"
#include "sipp_process.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

TEST(UserAgentKeepAlive, RegisteredFlowGetsCrlfEveryThirtySeconds) {
    RawPeer registrar;
    RecordingCore core;
    core.setAgent(sip::createUserAgent(core, false));
    const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
    int port = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        port = onFreePort([&](int candidate) { return core.addUdpTransport(candidate); });
        core.agent()->startStackThread();
        core.startUp(aor, "secret", "alice", "", "127.0.0.1", registrar.port(), "UA", "", 0);
        core.registerAccount(aor, 3600);
    }
    const std::string request = registrar.receiveStarting("REGISTER");
    registrar.sendTo(port, answer(request, "200 OK", "r", "Expires: 3600\r\n"));
    ASSERT_TRUE(core.pumpUntilEvent("registered"));
    const auto limit = std::chrono::milliseconds(sip::RegistrationClient::kKeepAliveMs) + 10s;
    EXPECT_EQ(registrar.receive(limit), "\r\n\r\n");
}

}  // namespace
}  // namespace halvero::test
