#include "sdk/http/pem.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sdk::http {
namespace {

struct Block {
  std::string type;
  std::string der;
};

// Every PEM block of the text, in order; text around the blocks is skipped. A block whose
// base64 does not decode ends the reading, as it does for the TLS library.
std::vector<Block> Blocks(std::string_view pem) {
  std::vector<Block> blocks;
  if (pem.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return blocks;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return blocks;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    blocks.push_back(
        {name, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The end of the input leaves an error on this thread's queue; curl reads the same queue
  // when a later connection on this thread fails.
  ERR_clear_error();
  return blocks;
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The certificate, when the whole DER is one.
X509Ptr ParseCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    cert.reset();  // trailing bytes
  }
  return cert;
}

// A key in any of the forms a PEM key block holds: PKCS #8, or the algorithm's own (PKCS #1
// for RSA, SEC 1 for EC).
KeyPtr ParsePrivateKey(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return KeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), &EVP_PKEY_free);
}

bool IsKeyType(std::string_view type) {
  return type == "PRIVATE KEY" || type.ends_with(" PRIVATE KEY");
}

}  // namespace

Status CheckCaCertificates(std::string_view pem) {
  for (const Block& b : Blocks(pem)) {
    if (b.type == "CERTIFICATE" && ParseCertificate(b.der)) return Ok();
  }
  ERR_clear_error();
  return Error::InvalidArgument("failed to parse TLS CA PEM certificate");
}

Status CheckKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  std::optional<Block> cert_block;
  for (Block& b : Blocks(cert_pem)) {
    if (b.type == "CERTIFICATE") {
      cert_block = std::move(b);
      break;
    }
  }
  if (!cert_block) {
    return Error::InvalidArgument("tls: failed to find any PEM data in certificate input");
  }
  std::optional<Block> key_block;
  for (Block& b : Blocks(key_pem)) {
    if (IsKeyType(b.type)) {
      key_block = std::move(b);
      break;
    }
  }
  if (!key_block) return Error::InvalidArgument("tls: failed to find any PEM data in key input");

  Status status;
  X509Ptr cert = ParseCertificate(cert_block->der);
  KeyPtr key(nullptr, &EVP_PKEY_free);
  if (!cert) {
    status = Error::InvalidArgument("x509: malformed certificate");
  } else if (key = ParsePrivateKey(key_block->der); !key) {
    status = Error::InvalidArgument("tls: failed to parse private key");
  } else if (X509_check_private_key(cert.get(), key.get()) != 1) {
    status = Error::InvalidArgument("tls: private key does not match public key");
  }
  OPENSSL_cleanse(key_block->der.data(), key_block->der.size());
  ERR_clear_error();
  return status;
}

}  // namespace sdk::http
