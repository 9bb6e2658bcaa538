/*
 * Builds a throwaway CA and server certificate by running openssl through the shell, and points
 * SSL_CERT_FILE at a CA file for the lifetime of an object.
 */
#include "test_certificates.h"

#include <cstdlib>

namespace halvero::test {
namespace {

int run(const std::string& command) { return system(command.c_str()); }

}  // namespace

bool makeTestCertificates(const std::string& dir, const std::string& address,
                          const std::string& name) {
    const std::string quiet = " >/dev/null 2>&1";
    // Each step reads files the ones before it wrote, so the order matters and the first failure
    // stops the chain: the last one needs the CA pair, server.csr and san.ext.
    return run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Halvero Test CA'"
               " -keyout " + dir + "/ca.key -out " + dir + "/ca.pem" + quiet) == 0 &&
           run("openssl req -newkey rsa:2048 -nodes -subj '/CN=peer' -keyout " + dir +
               "/server.key -out " + dir + "/server.csr" + quiet) == 0 &&
           run("printf 'subjectAltName=" + (name.empty() ? "IP:" + address : "DNS:" + name) +
               "\\n' > " + dir + "/san.ext") == 0 &&
           run("openssl x509 -req -days 2 -in " + dir + "/server.csr -CA " + dir +
               "/ca.pem -CAkey " + dir + "/ca.key -CAcreateserial -extfile " + dir +
               "/san.ext -out " + dir + "/server.pem" + quiet) == 0;
}

// An empty file name leaves the environment untouched, here and in the destructor.
TrustedCa::TrustedCa(const std::string& file) : set_(!file.empty()) {
    if (set_) setenv("SSL_CERT_FILE", file.c_str(), 1);
}

TrustedCa::~TrustedCa() {
    if (set_) unsetenv("SSL_CERT_FILE");
}

}  // namespace halvero::test
