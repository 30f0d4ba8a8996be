#include "sdk/http/trust_store.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace sdk {
namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  SystemTrustStore want;
};

TEST(SystemTrustStore, FollowsTheEnvironmentThenEachDistributionsPlaces) {
  const Case cases[] = {
      {"Debian",
       {},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
      {"Fedora: both directories, the bundle of its own",
       {},
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs", "/etc/ssl/certs",
        "/etc/pki/tls/cacert.pem"},
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/certs:/etc/pki/tls/certs"}},
      {"SUSE", {}, {"/etc/ssl/ca-bundle.pem"}, {"/etc/ssl/ca-bundle.pem", ""}},
      {"Alpine without the Debian name", {}, {"/etc/ssl/cert.pem"}, {"/etc/ssl/cert.pem", ""}},
      {"nothing installed", {}, {}, {"", ""}},
      {"SSL_CERT_FILE and SSL_CERT_DIR win, even over existing files",
       {{"SSL_CERT_FILE", "/opt/ca.pem"}, {"SSL_CERT_DIR", "/opt/a:/opt/b"}},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
       {"/opt/ca.pem", "/opt/a:/opt/b"}},
      {"empty variables count as unset",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       {"/etc/ssl/ca-bundle.pem"},
       {"/etc/ssl/ca-bundle.pem", ""}},
  };
  for (const Case& c : cases) {
    SystemTrustStore got = FindSystemTrustStore(
        [&](const char* name) -> const char* {
          auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        [&](const std::string& path) { return c.files.count(path) > 0; });
    EXPECT_EQ(got.ca_file, c.want.ca_file) << c.name;
    EXPECT_EQ(got.ca_dirs, c.want.ca_dirs) << c.name;
  }
}

}  // namespace
}  // namespace sdk
