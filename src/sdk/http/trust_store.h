// Where the host keeps the certificate authorities that TLS verification trusts when a data
// source configures no CA of its own.
//
// libcurl knows only the one place its build was configured with (Debian's), but the plugin
// runs on any distribution. The places and their order are those of Go's crypto/x509 on Linux,
// so the plugin trusts what a plugin built on Grafana's Go SDK would trust on the same host:
//   - SSL_CERT_FILE, when set, is the CA file; otherwise the first of the distributions' bundle
//     files that exists (Debian, Ubuntu, Alpine: /etc/ssl/certs/ca-certificates.crt; Fedora,
//     RHEL: /etc/pki/tls/certs/ca-bundle.crt; SUSE: /etc/ssl/ca-bundle.pem; ...);
//   - SSL_CERT_DIR, when set, is the list of CA directories (colon-separated, as OpenSSL reads
//     it); otherwise those of /etc/ssl/certs and /etc/pki/tls/certs that exist.
// Thread-safe: it only reads.

#pragma once

#include <functional>
#include <string>

namespace sdk {

struct SystemTrustStore {
  std::string ca_file;  // empty: none found
  std::string ca_dirs;  // colon-separated; empty: none found
};

using GetenvFunction = std::function<const char*(const char* name)>;
using ExistsFunction = std::function<bool(const std::string& path)>;

// From the given environment and file system (for tests).
SystemTrustStore FindSystemTrustStore(const GetenvFunction& getenv, const ExistsFunction& exists);

// From the process's environment and the host's file system.
SystemTrustStore FindSystemTrustStore();

}  // namespace sdk
