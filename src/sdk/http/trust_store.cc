/*
 * Picks a CA bundle file and a list of CA directories independently, so overriding one leaves the
 * search for the other in place. The overload without arguments only plugs the real environment
 * and stat into the one that decides.
 */
#include "sdk/http/trust_store.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

namespace sdk {
namespace {

// Go's crypto/x509 root_linux.go lists, in its order.
constexpr std::array<const char*, 6> kCaFiles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine
};
constexpr std::array<const char*, 2> kCaDirs = {
    "/etc/ssl/certs",      // SLES 10, SLES 11
    "/etc/pki/tls/certs",  // Fedora, RHEL
};

}  // namespace

SystemTrustStore FindSystemTrustStore(const GetenvFunction& getenv, const ExistsFunction& exists) {
  SystemTrustStore store;
  // Set but empty counts as unset. Any other value is taken without an existence check, so a wrong
  // path does not fall back to the candidates.
  if (const char* file = getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    store.ca_file = file;
  } else {
    for (const char* candidate : kCaFiles) {
      if (exists(candidate)) {
        store.ca_file = candidate;
        break;
      }
    }
  }
  if (const char* dirs = getenv("SSL_CERT_DIR"); dirs != nullptr && *dirs != '\0') {
    store.ca_dirs = dirs;
  } else {
    for (const char* candidate : kCaDirs) {
      if (!exists(candidate)) continue;
      // Two hits give "/etc/ssl/certs:/etc/pki/tls/certs"; a single one gets no colon.
      if (!store.ca_dirs.empty()) store.ca_dirs += ':';
      store.ca_dirs += candidate;
    }
  }
  return store;
}

SystemTrustStore FindSystemTrustStore() {
  return FindSystemTrustStore([](const char* name) { return std::getenv(name); },
                              [](const std::string& path) {
                                struct stat st {};
                                // stat follows symbolic links, so a dangling link counts as
                                // absent, while a directory counts as present.
                                return ::stat(path.c_str(), &st) == 0;
                              });
}

}  // namespace sdk
