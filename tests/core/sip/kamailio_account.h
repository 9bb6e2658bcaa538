// An account of the user agent (on a recording core) at kamailio, over UDP, TCP or
// TLS, for the tests that run kamailio in a network namespace of their own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "core/sip/user_agent.h"
#include "kamailio_process.h"
#include "recording_core.h"
#include "sipp_process.h"

namespace halvero::test {

enum class Transport { Udp, Tcp, Tls };

struct Registered {
    RecordingCore core;
    std::string aor;
    int port = 0;

    // localAddress: the host's choice for the stream transports, or empty.
    // throughServer: the server is the outbound proxy of every request too.
    Registered(Transport transport, const std::string& server, int serverPort,
               const std::string& localAddress = {}, bool throughServer = false) {
        core.setAgent(sip::createUserAgent(core, transport == Transport::Tls));
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        port = onFreePort([&](int candidate) {
            return transport == Transport::Udp   ? core.addUdpTransport(candidate)
                   : transport == Transport::Tcp ? core.addTcpTransport(candidate, localAddress)
                                                 : core.addTlsTransport(candidate, localAddress);
        });
        core.agent()->startStackThread();
        aor = "sip:alice@" + server + ":" + std::to_string(serverPort);
        core.startUp(aor, "secret", "alice", "", server, serverPort, "Halvero-Test/1.0",
                     throughServer ? server : "", throughServer ? serverPort : 0);
    }
    template <typename F>
    void locked(F f) {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        f();
    }
    // The last 200 to a REGISTER, as the agent showed it.
    std::string lastRegisterOk() const {
        for (auto it = core.traces.rbegin(); it != core.traces.rend(); ++it)
            if (it->rfind("SIP/2.0 200", 0) == 0 && it->find(" REGISTER\r\n") != std::string::npos)
                return *it;
        return {};
    }
};

#define REQUIRE_PEERS(net)                                                            \
    if (!KamailioProcess::installed()) GTEST_SKIP() << "kamailio or sipsak not installed"; \
    if (!(net).available()) GTEST_SKIP() << "no network namespace for the peer (needs root and iproute2)"

// Registers the core for 300 s and waits for the outcome: registered, or why not.
inline ::testing::AssertionResult signsIn(Registered& a, const KamailioProcess& registrar) {
    using namespace std::chrono_literals;
    a.locked([&] { a.core.registerAccount(a.aor, 300); });
    if (!a.core.pumpUntil([&] { return a.core.has("registered") || a.core.has("failed"); }, 10s))
        return ::testing::AssertionFailure() << "no answer to the REGISTER\n" << registrar.log();
    if (!a.core.has("registered"))
        return ::testing::AssertionFailure() << a.core.events.front() << "\n" << registrar.log();
    return ::testing::AssertionSuccess();
}

// The address and port of the binding the registrar holds for us, as its 200 lists
// it ("address:port"), or "".
inline std::string bindingOf(const std::string& registerOk, const std::string& localAddress) {
    const std::string start = "<sip:alice@" + localAddress + ":";
    const size_t at = registerOk.find(start);
    if (at == std::string::npos)
        return {};
    const size_t digits = at + start.size();
    const size_t end = registerOk.find_first_not_of("0123456789", digits);
    return localAddress + ":" + registerOk.substr(digits, end - digits);
}

// Waits until the binding the registrar holds names our connection (over TCP and TLS
// a second REGISTER replaces the one that named the listening port); the binding then,
// "" when it did not come to that.
inline std::string settledBinding(Registered& a, const std::string& localAddress) {
    using namespace std::chrono_literals;
    std::string binding;
    const bool settled = a.core.pumpUntil(
        [&] {
            binding = bindingOf(a.lastRegisterOk(), localAddress);
            return !binding.empty() && binding != localAddress + ":" + std::to_string(a.port);
        },
        10s);
    return settled ? binding : std::string();
}

}  // namespace halvero::test
