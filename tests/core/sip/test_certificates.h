// A certificate authority of a test's own for TLS peers (kamailio, socat in front of
// sipp), and the trust in it that the agent's TLS takes from SSL_CERT_FILE.
#pragma once

#include <string>

namespace halvero::test {

// Writes into folder a CA (ca.pem, ca.key) and a server certificate it signs
// (server.pem, server.key) for name as DNS name, or for address as IP address when
// name is empty; made with the openssl command-line tool. False when it failed.
bool makeTestCertificates(const std::string& folder, const std::string& address,
                          const std::string& name = {});

// SSL_CERT_FILE names the test CA while this lives, and is unset again also when an
// assertion ends the test early (a later test would trust a removed file). Set it
// before the agent is made: its TLS context reads the trusted CAs then.
class TrustedCa {
public:
    explicit TrustedCa(const std::string& file);
    ~TrustedCa();
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

private:
    bool set_;
};

}  // namespace halvero::test
