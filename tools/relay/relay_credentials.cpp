/*
 * Makes a CA and a leaf certificate, each with its own RSA key, and hands them over as text.
 * make_ca has to come first, because make_leaf reads the CA key back from the credentials it is
 * given. Both go through sign(), which sets what the two certificates share and calls back for the
 * extensions that differ.
 */
#include "tools/relay/relay_credentials.h"

#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <vector>

#include "base/exception.h"
#include "tools/relay/rsa_keys.h"

namespace standin {
namespace {

// RSA because the client offers only RSA suites.
constexpr unsigned rsa_bits = 2048;
// A fixed, wide validity: the state is kept for years of test runs.
constexpr const char* not_before = "20240101000000";
// Both times are in the form YYYYMMDDhhmmss, in UTC, as mbed TLS expects them.
constexpr const char* not_after = "20491231235959";
// subjectAltName: SEQUENCE { [2] dNSName "localhost", [7] iPAddress 127.0.0.1 }.
constexpr unsigned char leaf_names[] = {0x30, 0x11, 0x82, 0x09, 'l',  'o',  'c',  'a',  'l', 'h',
                                        'o',  's',  't',  0x87, 0x04, 0x7f, 0x00, 0x00, 0x01};

// Frees the context when the scope ends, also when a check throws halfway. It cannot be copied,
// since two copies would free the same memory.
struct certificate_writer {
  mbedtls_x509write_cert crt;
  certificate_writer() { mbedtls_x509write_crt_init(&crt); }
  ~certificate_writer() { mbedtls_x509write_crt_free(&crt); }
  certificate_writer(const certificate_writer&) = delete;
  certificate_writer& operator=(const certificate_writer&) = delete;
};

// Signs a certificate for `subject` with `issuer_key`; `extensions` adds what
// differs between the CA and the leaf.
template <class Extensions>
std::string sign(mbedtls_pk_context& subject_key, const char* subject,
                 mbedtls_pk_context& issuer_key, const char* issuer, random_source& random,
                 Extensions extensions) {
  certificate_writer writer;
  mbedtls_x509write_cert* crt = &writer.crt;
  mbedtls_x509write_crt_set_version(crt, MBEDTLS_X509_CRT_VERSION_3);
  mbedtls_x509write_crt_set_md_alg(crt, MBEDTLS_MD_SHA256);
  // The context keeps pointers to both keys, so they must live until the PEM text is written.
  mbedtls_x509write_crt_set_subject_key(crt, &subject_key);
  mbedtls_x509write_crt_set_issuer_key(crt, &issuer_key);
  check_mbedtls("mbedtls_x509write_crt_set_subject_name",
        mbedtls_x509write_crt_set_subject_name(crt, subject));
  check_mbedtls("mbedtls_x509write_crt_set_issuer_name",
        mbedtls_x509write_crt_set_issuer_name(crt, issuer));
  check_mbedtls("mbedtls_x509write_crt_set_validity",
        mbedtls_x509write_crt_set_validity(crt, not_before, not_after));
  mbedtls_mpi serial;
  mbedtls_mpi_init(&serial);
  // Sixteen random bytes stay within the 20 that X.509 allows a serial. The result is kept in
  // `code` and checked only after the free, so that a throw does not leak the number.
  int code = mbedtls_mpi_fill_random(&serial, 16, mbedtls_ctr_drbg_random, random.drbg());
  if (code == 0) code = mbedtls_x509write_crt_set_serial(crt, &serial);
  mbedtls_mpi_free(&serial);
  check_mbedtls("mbedtls_x509write_crt_set_serial", code);
  // This identifier and the next are hashes of the subject's and the issuer's public key, so both
  // keys must be set by now.
  check_mbedtls("mbedtls_x509write_crt_set_subject_key_identifier",
        mbedtls_x509write_crt_set_subject_key_identifier(crt));
  check_mbedtls("mbedtls_x509write_crt_set_authority_key_identifier",
        mbedtls_x509write_crt_set_authority_key_identifier(crt));
  // Has to run before the PEM call, which signs the fields as they stand then.
  extensions(crt);
  std::vector<unsigned char> pem(8000);
  check_mbedtls("mbedtls_x509write_crt_pem",
        mbedtls_x509write_crt_pem(crt, pem.data(), pem.size(), mbedtls_ctr_drbg_random,
                                  random.drbg()));
  // The text ends with a zero byte, so the string stops there and leaves out the rest of the
  // buffer.
  return reinterpret_cast<const char*>(pem.data());
}

// Used as the CA's subject and as the issuer of both certificates; a client finds the leaf's
// issuer by this match.
constexpr const char* ca_name = "CN=QorTesna relay stand-in CA,O=QorTesna";
constexpr const char* leaf_name = "CN=localhost,O=QorTesna";

}  // namespace

relay_credentials make_ca() {
  random_source random;
  key_holder key;
  relay_credentials made;
  made.ca_key = make_rsa_key(key.pk, random, rsa_bits);
  made.ca_certificate =
      sign(key.pk, ca_name, key.pk, ca_name, random, [](mbedtls_x509write_cert* crt) {
        // The 1 marks a CA and the 0 is its path length: it may sign leaves but no further CA.
        check_mbedtls("mbedtls_x509write_crt_set_basic_constraints",
              mbedtls_x509write_crt_set_basic_constraints(crt, 1, 0));
        check_mbedtls("mbedtls_x509write_crt_set_key_usage",
              mbedtls_x509write_crt_set_key_usage(crt, MBEDTLS_X509_KU_KEY_CERT_SIGN));
      });
  return made;
}

void make_leaf(relay_credentials& credentials) {
  random_source random;
  key_holder ca_key;
  ca_key.parse(credentials.ca_key);
  key_holder key;
  // The new key waits here until signing has succeeded. If sign() throws, the credentials still
  // hold their former certificate and key, which belong together.
  std::string made_key = make_rsa_key(key.pk, random, rsa_bits);
  credentials.certificate =
      sign(key.pk, leaf_name, ca_key.pk, ca_name, random, [](mbedtls_x509write_cert* crt) {
        // Not a CA; -1 means that no path length is written.
        check_mbedtls("mbedtls_x509write_crt_set_basic_constraints",
              mbedtls_x509write_crt_set_basic_constraints(crt, 0, -1));
        // Signatures serve suites with an ephemeral key exchange, encipherment those where the
        // client encrypts its secret to the RSA key.
        check_mbedtls("mbedtls_x509write_crt_set_key_usage",
              mbedtls_x509write_crt_set_key_usage(
                  crt, MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_KEY_ENCIPHERMENT));
        check_mbedtls("mbedtls_x509write_crt_set_extension",
              mbedtls_x509write_crt_set_extension(crt, MBEDTLS_OID_SUBJECT_ALT_NAME,
                                                  MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_ALT_NAME), 0,
                                                  leaf_names, sizeof leaf_names));
      });
  credentials.key = std::move(made_key);
}

}  // namespace standin
