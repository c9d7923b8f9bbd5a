/*
 * Builds a two-level certificate chain in memory with OpenSSL and hands it over as PEM text. The
 * constructor makes the authority's key and self-signed certificate first, because the server's
 * certificate takes its issuer name and signature from them. Keys, certificates and buffers are
 * held by unique_ptr with their OpenSSL free functions, so an exception from fail() midway
 * releases what was already made. Only the three PEM strings outlive the constructor.
 */
#include "tests/support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace quillmoor::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("test certificates: cannot ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) fail("make a key");
  return key;
}

// Values such as "hash" and "keyid" are worked out from the two certificates in the context.
// X509_add_ext stores a copy, so the extension made here is still freed here; -1 appends it.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value), &X509_EXTENSION_free);
  if (!extension || !X509_add_ext(certificate, extension.get(), -1)) fail("add an extension");
}

// A certificate for `subjectKey` named `commonName`, signed by `issuerKey` as `issuer` (itself
// when issuer is null), valid between the two offsets from now.
Certificate newCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer,
                           EVP_PKEY* issuerKey, long serial, bool authority, long validFrom = -3600,
                           long validTo = 24 * 3600) {
  Certificate certificate(X509_new(), &X509_free);
  if (!certificate) fail("make a certificate");
  X509* c = certificate.get();
  // The version field counts from zero: 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), validFrom);
  X509_gmtime_adj(X509_getm_notAfter(c), validTo);
  X509_set_pubkey(c, subjectKey);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate takes its own subject as issuer, so the common name must already be
  // in place.
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c;
  if (authority) {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Hashes the public key set above; the server certificate's "keyid" later copies this
    // identifier from the authority.
    addExtension(c, signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, signer, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(c, signer, NID_ext_key_usage, "serverAuth");
    addExtension(c, signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set before it.
  if (!X509_sign(c, issuerKey, EVP_sha256())) fail("sign a certificate");
  return certificate;
}

template <typename Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || !write(bio.get())) fail("write PEM");
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TestCertificates::TestCertificates(Validity validity) {
  const bool expired = validity == Validity::kExpired;
  Key authorityKey = newKey();
  Certificate authority = newCertificate(authorityKey.get(), "quillmoor test authority", nullptr,
                                         authorityKey.get(), 1, true);
  Key serverKey = newKey();
  // Only this certificate's dates depend on `expired`; the authority stays current, so a refusal
  // can be put down to the server's certificate.
  Certificate server =
      newCertificate(serverKey.get(), "127.0.0.1", authority.get(), authorityKey.get(), 2, false,
                     expired ? -2 * 86400 : -3600, expired ? -86400 : 24 * 3600);
  authorityPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, authority.get()); });
  serverPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  serverKeyPem = pem([&](BIO* b) {
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace quillmoor::testing
