/*
 * Builds a throwaway certificate authority with OpenSSL and signs server certificates with it.
 * TestCA::New makes a self-signed CA, keeps its certificate and key as PEM text, writes the
 * certificate to a file for clients, then calls Issue for the loopback server. Issue parses that
 * PEM text again on every call, so the text must be stored before the first call. Both go through
 * MakeCert, and the OpenSSL objects they create are held in Ptr so that early returns free them.
 */
#include "testing/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/format.h"

namespace wendloft::testing {

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Reports the earliest error in this thread's OpenSSL queue, then empties the queue so that
// leftovers can't turn up in the report of a later failure.
base::Error SslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return base::Errorf("testing: %s: %s", what, buf);
}

base::Result<Ptr<EVP_PKEY>> NewKey() {
  Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return base::Fail(SslError("generate key"));
  return key;
}

// The data pointer refers to memory the BIO owns, so the text is copied into a string before the
// caller's Ptr frees the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

base::Result<std::string> KeyPEM(EVP_PKEY* key) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and ReadKey needs no passphrase.
  if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
    return base::Fail(SslError("write key"));
  }
  return BioText(bio.get());
}

base::Result<std::string> CertPEM(X509* cert) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(bio.get(), cert)) return base::Fail(SslError("write certificate"));
  return BioText(bio.get());
}

base::Result<Ptr<EVP_PKEY>> ReadKey(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return base::Fail(SslError("read key"));
  return key;
}

base::Result<Ptr<X509>> ReadCert(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Ptr<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return base::Fail(SslError("read certificate"));
  return cert;
}

// The context names subject and issuer so that values such as "hash" and "keyid:always" can be
// worked out from their certificates. X509_add_ext stores a copy, so ext is still freed here.
base::Error AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || !X509_add_ext(cert, ext.get(), -1)) {
    return SslError(base::Sprintf("certificate extension %q", value));
  }
  return {};
}

// A certificate for key with subject CN=cn, signed by issuer_key (issuer null: self-signed).
base::Result<Ptr<X509>> MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
                                 const std::vector<std::pair<int, std::string>>& extensions) {
  Ptr<X509> cert(X509_new());
  if (!cert) return base::Fail(SslError("new certificate"));
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return base::Fail(SslError("serial"));
  serial[0] &= 0x7f;  // positive
  Ptr<BIGNUM> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) {
    return base::Fail(SslError("serial"));
  }
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Wendloft tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  // A self-signed certificate is its own signer, so its subject must be filled in before the name
  // is copied as the issuer.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The public key is already set by now, which the "hash" of the subject key identifier needs.
  for (const auto& [nid, value] : extensions) {
    if (auto err = AddExtension(cert.get(), signer, nid, value)) return base::Fail(err);
  }
  // Signing comes last because the signature covers the fields set above; changing one afterwards
  // would invalidate it.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return base::Fail(SslError("sign certificate"));
  }
  return cert;
}

}  // namespace

base::Result<std::unique_ptr<TestCA>> TestCA::New() {
  auto ca_key = NewKey();
  if (!ca_key) return base::Fail(ca_key.error());
  // The subject key identifier set here is what "keyid:always" in Issue copies into each server
  // certificate; without it that extension could not be made.
  auto ca_cert = MakeCert(ca_key->get(), "Wendloft Test CA", nullptr, nullptr,
                          {{NID_basic_constraints, "critical,CA:TRUE"},
                           {NID_key_usage, "critical,keyCertSign,cRLSign"},
                           {NID_subject_key_identifier, "hash"}});
  if (!ca_cert) return base::Fail(ca_cert.error());

  std::unique_ptr<TestCA> ca(new TestCA());
  auto cert_pem = CertPEM(ca_cert->get());
  if (!cert_pem) return base::Fail(cert_pem.error());
  auto key_pem = KeyPEM(ca_key->get());
  if (!key_pem) return base::Fail(key_pem.error());
  ca->ca_cert_pem_ = std::move(*cert_pem);
  ca->ca_key_pem_ = std::move(*key_pem);
  ca->ca_file_ = ca->dir_.WriteFile("ca.pem", ca->ca_cert_pem_);

  auto server = ca->Issue({"DNS:localhost", "IP:127.0.0.1"});
  if (!server) return base::Fail(server.error());
  ca->server_ = std::move(*server);
  return ca;
}

// Each identity gets a fresh key. The list can't be empty, because its first name also becomes the
// certificate's CN.
base::Result<TlsIdentity> TestCA::Issue(const std::vector<std::string>& subject_alt_names) const {
  if (subject_alt_names.empty()) return base::Fail(base::New("testing: certificate needs a name"));
  auto ca_key = ReadKey(ca_key_pem_);
  if (!ca_key) return base::Fail(ca_key.error());
  auto ca_cert = ReadCert(ca_cert_pem_);
  if (!ca_cert) return base::Fail(ca_cert.error());
  auto key = NewKey();
  if (!key) return base::Fail(key.error());
  std::string san;
  for (const auto& n : subject_alt_names) san += (san.empty() ? "" : ",") + n;
  // Drops the type prefix: in "DNS:localhost" the colon is at index 3, so cn is "localhost".
  // Without a colon, npos + 1 wraps to 0 and the whole name is kept.
  std::string cn = subject_alt_names.front().substr(subject_alt_names.front().find(':') + 1);
  auto cert = MakeCert(key->get(), cn, ca_cert->get(), ca_key->get(),
                       {{NID_basic_constraints, "critical,CA:FALSE"},
                        {NID_key_usage, "critical,digitalSignature"},
                        {NID_ext_key_usage, "serverAuth"},
                        {NID_subject_alt_name, san},
                        {NID_subject_key_identifier, "hash"},
                        {NID_authority_key_identifier, "keyid:always"}});
  if (!cert) return base::Fail(cert.error());
  TlsIdentity id;
  auto cert_pem = CertPEM(cert->get());
  if (!cert_pem) return base::Fail(cert_pem.error());
  auto key_pem = KeyPEM(key->get());
  if (!key_pem) return base::Fail(key_pem.error());
  id.cert_pem = std::move(*cert_pem);
  id.key_pem = std::move(*key_pem);
  return id;
}

}  // namespace wendloft::testing
