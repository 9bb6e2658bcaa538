/*
 * Issues its certificates in memory, then runs a TLS server on a loopback port from a background
 * thread. The constructor prepares the context and listening socket before starting the thread
 * that uses them, and the destructor stops and joins that thread before releasing them.
 * Connections are served one after another, and the thread reports to the test through atomic
 * counters. Every wait for a client is short, so the stop flag is soon noticed.
 */
#include "tls_registrar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "loopback_socket.h"

namespace halvero::test {
namespace {

// Owns the key and certificate and frees both at the end of its scope; the free functions accept
// null, so one that was never filled is fine.
struct Issued {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Issued() {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Extensions are built against both certificates; for a self-signed one, issuer and cert are
    // the same object.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // Adds a copy at the end of the list, which is why ext is still freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for cn, signed by issuer (self-signed when issuer is null).
void issue(Issued& out, const char* cn, const Issued* issuer, const char* san) {
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(out.cert, 2);
    // Adding 1 keeps the serial number above zero.
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), long(std::rand()) + 1);
    // Valid from an hour ago until a day ahead, so a small clock difference does no harm.
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600 * 24);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Must equal the signer's subject name, or a client can't link the certificate to its CA.
    X509_set_issuer_name(out.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
    X509_set_pubkey(out.cert, out.key);
    X509* signer = issuer ? issuer->cert : out.cert;
    // Only certificates with an issuer get the san, so callers may pass null for a self-signed CA.
    if (!issuer) {
        addExtension(out.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(out.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(out.cert, signer, NID_basic_constraints, "CA:FALSE");
        addExtension(out.cert, signer, NID_subject_alt_name, san);
        addExtension(out.cert, signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
}

void writeCert(const std::string& path, X509* cert) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

std::string header(const std::string& message, const std::string& name) {
    size_t at = message.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    at += 2;
    return message.substr(at, message.find("\r\n", at) - at);
}

}  // namespace

TlsRegistrar::TlsRegistrar(const std::string& san, bool trustedCa) {
    Issued ca, stranger, server;
    issue(ca, "Halvero Test CA", nullptr, nullptr);
    issue(stranger, "Unknown CA", nullptr, nullptr);
    issue(server, "registrar", trustedCa ? &ca : &stranger, san.c_str());
    // The file holds this CA even when the stranger signed the server certificate, so a client
    // trusting it then finds no valid chain.
    writeCert(caFile(), ca.cert);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context, server.cert);
    SSL_CTX_use_PrivateKey(context, server.key);
    context_ = context;

    listenFd_ = bindLoopback(SOCK_STREAM, port_);
    listen(listenFd_, 4);
    // Started last, since serve() uses the context and the listening socket.
    thread_ = std::thread([this] { serve(); });
}

TlsRegistrar::~TlsRegistrar() {
    stop_ = true;
    thread_.join();
    close(listenFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void TlsRegistrar::serve() {
    while (!stop_) {
        pollfd p {listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // A blocked read gives up after 200 ms and shows as SSL_ERROR_WANT_READ, which lets the
        // loops below check stop_.
        timeval receiveLimit {0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof(receiveLimit));
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        SSL_set_fd(ssl, fd);
        int accepted = -1;
        // A silent client gets about 25 * 200 ms = 5 s before its handshake counts as failed; any
        // other error ends the attempts at once.
        for (int tries = 0; tries < 25 && !stop_ && accepted <= 0; ++tries) {
            accepted = SSL_accept(ssl);
            if (accepted <= 0 && SSL_get_error(ssl, accepted) != SSL_ERROR_WANT_READ)
                break;
        }
        if (accepted <= 0) {
            ++failedHandshakes_;
        } else {
            // Kept across reads, because a request may arrive in pieces or several in one read.
            std::string pending;
            while (!stop_) {
                char buffer[4096];
                const int n = SSL_read(ssl, buffer, sizeof(buffer));
                if (n <= 0) {
                    if (SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ)
                        continue;
                    break;
                }
                pending.append(buffer, size_t(n));
                size_t end;
                while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                    // Keeps the CRLF of the last header line, which header() needs to find that
                    // line's end.
                    const std::string message = pending.substr(0, end + 2);
                    pending.erase(0, end + 4);  // requests here carry no body
                    if (message.rfind("REGISTER ", 0) != 0)
                        continue;
                    // Via, From, Call-ID and CSeq go back unchanged so that the client can match
                    // the answer to its request; To gains the tag that a final answer carries.
                    const std::string answer =
                        "SIP/2.0 200 OK\r\n" + header(message, "Via") + "\r\n" +
                        header(message, "From") + "\r\n" + header(message, "To") +
                        ";tag=registrar\r\n" + header(message, "Call-ID") + "\r\n" +
                        header(message, "CSeq") + "\r\n" + header(message, "Contact") +
                        "\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n";
                    SSL_write(ssl, answer.data(), int(answer.size()));
                    ++answered_;
                }
            }
        }
        SSL_free(ssl);
        close(fd);
    }
}

}  // namespace halvero::test
