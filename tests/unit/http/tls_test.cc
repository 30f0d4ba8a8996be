// TLS behaviour against `openssl s_server` with certificates made for the test by the
// openssl command-line tool; skipped when the tool is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/http/http_client.h"
#include "sdk/http/pem.h"

extern char** environ;

namespace sdk {
namespace {

namespace fs = std::filesystem;

// Runs a program to completion with its output discarded; true on exit status 0.
bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A self-signed EC certificate and key for `cn`, with `san` as subjectAltName.
struct CertFiles {
  fs::path cert, key;
  std::string cert_pem, key_pem;
};

bool MakeCert(const fs::path& dir, const std::string& name, const std::string& san,
              CertFiles& out) {
  out.cert = dir / (name + ".crt");
  out.key = dir / (name + ".key");
  if (!Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", out.key, "-out", out.cert, "-days", "1", "-subj", "/CN=" + name,
            "-addext", "subjectAltName=" + san})) {
    return false;
  }
  out.cert_pem = ReadFile(out.cert);
  out.key_pem = ReadFile(out.key);
  return true;
}

// `openssl s_server -www` on 127.0.0.1 and an ephemeral port; killed when destroyed.
class OpenSslServer {
 public:
  OpenSslServer(const CertFiles& server, const CertFiles* require_client) {
    std::vector<std::string> args = {"openssl",   "s_server", "-accept",  "127.0.0.1:0", "-cert",
                                     server.cert, "-key",     server.key, "-www"};
    if (require_client != nullptr) {
      args.insert(args.end(), {"-Verify", "1", "-CAfile", require_client->cert});
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    // The server announces "ACCEPT 127.0.0.1:<port>" once it listens.
    std::string seen;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1) {
      if (c != '\n') {
        seen += c;
        continue;
      }
      if (seen.rfind("ACCEPT ", 0) == 0) {
        port_ = std::stoi(seen.substr(seen.rfind(':') + 1));
        break;
      }
      seen.clear();
    }
    close(fds[0]);
  }
  ~OpenSslServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class HttpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/http_tls_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) GTEST_SKIP() << "no temporary directory";
    dir_ = tmpl;
    if (!MakeCert(dir_, "gateway.test", "DNS:gateway.test", server_) ||
        !MakeCert(dir_, "client", "DNS:client", client_) ||
        !MakeCert(dir_, "other", "DNS:other", other_)) {
      GTEST_SKIP() << "the openssl command-line tool is not available";
    }
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  Result<HttpResponse> Get(const TlsOptions& tls, int port) {
    HttpClientOptions o;
    o.tls = tls;
    auto client = NewHttpClient(o);
    if (!client.ok()) return client.error();
    return (*client)->Do(Context(Logger::Stderr(LogLevel::kError)),
                         {"GET", "https://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
  }

  fs::path dir_;
  CertFiles server_, client_, other_;
};

TEST_F(HttpTls, ServerVerification) {
  OpenSslServer server(server_, nullptr);
  ASSERT_GT(server.port(), 0);
  struct Case {
    const char* name;
    TlsOptions tls;
    bool want_ok;
  } cases[] = {
      {"configured CA and server name", {false, server_.cert_pem, "", "", "gateway.test"}, true},
      {"configured CA, URL host not in the certificate",
       {false, server_.cert_pem, "", "", ""},
       false},
      {"system trust store does not know the CA", {false, "", "", "", "gateway.test"}, false},
      {"only the configured CA is trusted",
       {false, other_.cert_pem, "", "", "gateway.test"},
       false},
      {"skip verify", {true, "", "", "", ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = Get(c.tls, server.port());
    EXPECT_EQ(resp.ok(), c.want_ok) << (resp.ok() ? "" : resp.error().message());
    if (resp.ok()) {
      EXPECT_EQ(resp->status, 200);
    } else {
      EXPECT_EQ(resp.error().message().rfind(
                    "Get \"https://127.0.0.1:" + std::to_string(server.port()) + "/\": ", 0),
                0u);
    }
  }
}

TEST_F(HttpTls, ClientCertificate) {
  OpenSslServer server(server_, &client_);
  ASSERT_GT(server.port(), 0);
  TlsOptions with_cert{false, server_.cert_pem, client_.cert_pem, client_.key_pem, "gateway.test"};
  auto ok = Get(with_cert, server.port());
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->status, 200);

  TlsOptions without_cert{false, server_.cert_pem, "", "", "gateway.test"};
  auto refused = Get(without_cert, server.port());
  ASSERT_FALSE(refused.ok());
  // No key material in the error text.
  EXPECT_EQ(refused.error().message().find("PRIVATE KEY"), std::string::npos);
}

TEST_F(HttpTls, SettingsChecksOfRealMaterial) {
  // Valid base64 of bytes that are no key.
  const std::string not_a_key =
      "-----BEGIN PRIVATE KEY-----\nMAMCAQE=\n-----END PRIVATE KEY-----\n";
  const std::string broken_first =
      "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    Status status;
    std::string want;  // empty: OK
  } cases[] = {
      {"CA with text around it", http::CheckCaCertificates("comment\n" + server_.cert_pem + "tail"),
       ""},
      {"CA bundle whose first block is broken",
       http::CheckCaCertificates(broken_first + server_.cert_pem), ""},
      {"key pair", http::CheckKeyPair(client_.cert_pem, client_.key_pem), ""},
      {"key pair, key first in its text",
       http::CheckKeyPair(client_.cert_pem, client_.key_pem + other_.key_pem), ""},
      {"key of another certificate", http::CheckKeyPair(client_.cert_pem, other_.key_pem),
       "tls: private key does not match public key"},
      {"key block that is no key", http::CheckKeyPair(client_.cert_pem, not_a_key),
       "tls: failed to parse private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.ok(), c.want.empty()) << c.status.error().message();
    EXPECT_EQ(c.status.error().message(), c.want);
  }
}

}  // namespace
}  // namespace sdk
