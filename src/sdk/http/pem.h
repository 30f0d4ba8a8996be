// Checks of PEM texts from the settings, so that a CA or client certificate that cannot work
// is reported when the client is built rather than on the first request. OpenSSL parses the
// blocks the way the TLS connection will; the errors use the words of Go's crypto/tls and
// crypto/x509, which is what users of this kind of plugin find in its documentation.
//
// Pure functions; safe from any thread.
#pragma once

#include <string_view>

#include "sdk/core/result.h"

namespace sdk::http {

// OK when `pem` holds at least one "CERTIFICATE" block that parses as an X.509 certificate;
// blocks that do not parse are skipped, as a certificate pool does. Otherwise fails with
// "failed to parse TLS CA PEM certificate".
Status CheckCaCertificates(std::string_view pem);

// OK when `cert_pem` and `key_pem` make a client key pair: the first "CERTIFICATE" block of
// the one is a certificate, the first "... PRIVATE KEY" block of the other a key, and the key
// belongs to the certificate. Fails with "tls: failed to find any PEM data in certificate
// input", "tls: failed to find any PEM data in key input", "x509: malformed certificate",
// "tls: failed to parse private key" or "tls: private key does not match public key",
// checked in that order.
Status CheckKeyPair(std::string_view cert_pem, std::string_view key_pem);

}  // namespace sdk::http
