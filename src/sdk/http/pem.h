// Cheap structural checks of PEM texts, so that a CA or client certificate that cannot
// work is reported when the client is built rather than on the first request. They check
// framing and base64 only; the TLS library still parses the DER when it connects.
//
// Pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace sdk::http {

// True when `pem` holds at least one well-formed "CERTIFICATE" block whose body decodes to
// a DER sequence.
bool HasPemCertificate(std::string_view pem);

// True when `pem` holds at least one well-formed block whose type ends in "PRIVATE KEY"
// ("PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", ...).
bool HasPemPrivateKey(std::string_view pem);

}  // namespace sdk::http
