// Certificates made by a test for a TLS test: a certificate authority of its own and a server
// certificate it signs for 127.0.0.1. Nothing is read from or written to the machine's trust
// store; each TestCertificates is new (fresh keys; the server's certificate valid from an hour ago
// for a day, or, when expired, from two days ago to yesterday).
//
// Construction throws std::runtime_error when OpenSSL cannot make the keys or certificates.
// Immutable afterwards: any thread may read it.
#pragma once

#include <string>

namespace quillmoor::testing {

struct TestCertificates {
  enum class Validity { kCurrent, kExpired };
  explicit TestCertificates(Validity validity = Validity::kCurrent);

  std::string authorityPem;  // the authority's certificate: what a client is told to trust
  std::string serverPem;     // the server's certificate (subject alternative name IP 127.0.0.1)
  std::string serverKeyPem;  // the server's private key
};

}  // namespace quillmoor::testing
