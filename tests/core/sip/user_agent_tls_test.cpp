// Registration over TLS: the registrar's certificate must chain to a trusted CA
// (SSL_CERT_FILE, as for any private CA) and name the host that was dialled.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/sip/user_agent.h"
#include "recording_core.h"
#include "sipp_process.h"
#include "tls_registrar.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// Each case pairs a fresh registrar with a fresh agent that dials 127.0.0.1. The second case
// breaks only the chain to the CA and the third only the name, so each check is seen to refuse by
// itself.
TEST(UserAgentTls, RegistrarCertificateIsVerified) {
    struct Case {
        const char* name;
        const char* san;
        bool trustedCa;
        bool registers;
    } cases[] = {
        {"trusted CA, right address", "IP:127.0.0.1", true, true},
        {"unknown CA", "IP:127.0.0.1", false, false},
        {"trusted CA, another host", "DNS:other.example", true, false},
    };
    for (const auto& c : cases) {
        TlsRegistrar registrar(c.san, c.trustedCa);
        // The final 1 overwrites the value left by the previous case, and the variable is in place
        // before the agent exists.
        setenv("SSL_CERT_FILE", registrar.caFile().c_str(), 1);
        RecordingCore core;
        core.setAgent(sip::createUserAgent(core, true));
        ASSERT_NE(core.agent(), nullptr) << c.name;
        const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
        {
            std::lock_guard<std::recursive_mutex> guard(core.coreLock());
            bool added = false;
            // A port reported free can be taken before it is bound, so each try asks for a new
            // one.
            for (int tries = 0; tries < 5 && !added; ++tries)
                added = core.addTlsTransport(freeUdpPort());
            ASSERT_TRUE(added) << c.name;
            core.agent()->startStackThread();
            core.startUp(aor, "secret", "alice", "", "127.0.0.1", registrar.port(), "Halvero-Test/1.0",
                         "", 0);
            core.registerAccount(aor, 600);
        }
        // Either outcome ends the wait, so a refused case need not run into the 20 s limit. The
        // lock was released with the block above.
        ASSERT_TRUE(core.pumpUntil([&] { return core.has("registered") || core.has("failed"); }, 20s))
            << c.name;
        EXPECT_EQ(core.has("registered " + aor + " 600"), c.registers) << c.name;
        // A refused case must also leave the registrar with no REGISTER answered, not just lack
        // the success event here.
        EXPECT_EQ(registrar.registersAnswered() > 0, c.registers) << c.name;
    }
    unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace halvero::test
