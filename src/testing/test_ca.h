// A certificate authority made at run time for TLS tests: its own key and
// certificate, and server certificates it signs for loopback names.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/temp_dir.h"

namespace wendloft::testing {

// A server's certificate and private key, both PEM.
struct TlsIdentity {
  std::string cert_pem{};
  std::string key_pem{};
};

class TestCA {
 public:
  // A new CA (EC P-256, valid from an hour ago for 30 days) and a server certificate
  // for DNS:localhost and IP:127.0.0.1; the CA certificate is written to CAFile().
  static base::Result<std::unique_ptr<TestCA>> New();

  // The CA certificate as a PEM file, for clients (curl --cacert, CURLOPT_CAINFO).
  const std::filesystem::path& CAFile() const { return ca_file_; }
  const std::string& CAPEM() const { return ca_cert_pem_; }
  // The server identity for 127.0.0.1 and localhost.
  const TlsIdentity& Server() const { return server_; }

  // Another server identity signed by this CA, for the names given ("DNS:host" or "IP:addr").
  base::Result<TlsIdentity> Issue(const std::vector<std::string>& subject_alt_names) const;

 private:
  TestCA() = default;

  TempDir dir_;
  std::filesystem::path ca_file_;
  std::string ca_cert_pem_;
  std::string ca_key_pem_;
  TlsIdentity server_;
};

}  // namespace wendloft::testing
