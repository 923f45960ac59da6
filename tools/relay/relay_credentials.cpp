#include "tools/relay/relay_credentials.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <vector>

#include "base/exception.h"

namespace standin {
namespace {

// RSA because the client offers only RSA suites.
constexpr unsigned rsa_bits = 2048;
constexpr int rsa_exponent = 65537;
// A fixed, wide validity: the state is kept for years of test runs.
constexpr const char* not_before = "20240101000000";
constexpr const char* not_after = "20491231235959";
// subjectAltName: SEQUENCE { [2] dNSName "localhost", [7] iPAddress 127.0.0.1 }.
constexpr unsigned char leaf_names[] = {0x30, 0x11, 0x82, 0x09, 'l',  'o',  'c',  'a',  'l', 'h',
                                        'o',  's',  't',  0x87, 0x04, 0x7f, 0x00, 0x00, 0x01};

void check(const char* step, int code) {
  if (code == 0) return;
  char text[200];
  mbedtls_strerror(code, text, sizeof text);
  vopa::exception e = vopa::exception::function(step);
  e.stream() << ": " << text;
  throw e;
}

// mbed TLS's random generator, seeded from the system's entropy.
class random_source {
 public:
  random_source() {
    mbedtls_entropy_init(&m_entropy);
    mbedtls_ctr_drbg_init(&m_drbg);
    const int code = mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, nullptr, 0);
    if (code != 0) {
      release();
      check("mbedtls_ctr_drbg_seed", code);
    }
  }
  ~random_source() { release(); }
  random_source(const random_source&) = delete;
  random_source& operator=(const random_source&) = delete;

  mbedtls_ctr_drbg_context* drbg() { return &m_drbg; }

 private:
  void release() {
    mbedtls_ctr_drbg_free(&m_drbg);
    mbedtls_entropy_free(&m_entropy);
  }
  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_drbg;
};

// An mbed TLS key, freed on every way out.
struct key_holder {
  mbedtls_pk_context pk;
  key_holder() { mbedtls_pk_init(&pk); }
  ~key_holder() { mbedtls_pk_free(&pk); }
  key_holder(const key_holder&) = delete;
  key_holder& operator=(const key_holder&) = delete;

  void parse(const std::string& pem) {
    check("mbedtls_pk_parse_key",
          mbedtls_pk_parse_key(&pk, reinterpret_cast<const unsigned char*>(pem.c_str()),
                               pem.size() + 1, nullptr, 0));
  }
};

struct certificate_writer {
  mbedtls_x509write_cert crt;
  certificate_writer() { mbedtls_x509write_crt_init(&crt); }
  ~certificate_writer() { mbedtls_x509write_crt_free(&crt); }
  certificate_writer(const certificate_writer&) = delete;
  certificate_writer& operator=(const certificate_writer&) = delete;
};

std::string make_key(mbedtls_pk_context& pk, random_source& random) {
  check("mbedtls_pk_setup", mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)));
  check("mbedtls_rsa_gen_key", mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random,
                                                   random.drbg(), rsa_bits, rsa_exponent));
  std::vector<unsigned char> pem(16000);
  check("mbedtls_pk_write_key_pem", mbedtls_pk_write_key_pem(&pk, pem.data(), pem.size()));
  return reinterpret_cast<const char*>(pem.data());
}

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
  mbedtls_x509write_crt_set_subject_key(crt, &subject_key);
  mbedtls_x509write_crt_set_issuer_key(crt, &issuer_key);
  check("mbedtls_x509write_crt_set_subject_name",
        mbedtls_x509write_crt_set_subject_name(crt, subject));
  check("mbedtls_x509write_crt_set_issuer_name",
        mbedtls_x509write_crt_set_issuer_name(crt, issuer));
  check("mbedtls_x509write_crt_set_validity",
        mbedtls_x509write_crt_set_validity(crt, not_before, not_after));
  mbedtls_mpi serial;
  mbedtls_mpi_init(&serial);
  int code = mbedtls_mpi_fill_random(&serial, 16, mbedtls_ctr_drbg_random, random.drbg());
  if (code == 0) code = mbedtls_x509write_crt_set_serial(crt, &serial);
  mbedtls_mpi_free(&serial);
  check("mbedtls_x509write_crt_set_serial", code);
  check("mbedtls_x509write_crt_set_subject_key_identifier",
        mbedtls_x509write_crt_set_subject_key_identifier(crt));
  check("mbedtls_x509write_crt_set_authority_key_identifier",
        mbedtls_x509write_crt_set_authority_key_identifier(crt));
  extensions(crt);
  std::vector<unsigned char> pem(8000);
  check("mbedtls_x509write_crt_pem",
        mbedtls_x509write_crt_pem(crt, pem.data(), pem.size(), mbedtls_ctr_drbg_random,
                                  random.drbg()));
  return reinterpret_cast<const char*>(pem.data());
}

constexpr const char* ca_name = "CN=QorTesna relay stand-in CA,O=QorTesna";
constexpr const char* leaf_name = "CN=localhost,O=QorTesna";

}  // namespace

relay_credentials make_ca() {
  random_source random;
  key_holder key;
  relay_credentials made;
  made.ca_key = make_key(key.pk, random);
  made.ca_certificate =
      sign(key.pk, ca_name, key.pk, ca_name, random, [](mbedtls_x509write_cert* crt) {
        check("mbedtls_x509write_crt_set_basic_constraints",
              mbedtls_x509write_crt_set_basic_constraints(crt, 1, 0));
        check("mbedtls_x509write_crt_set_key_usage",
              mbedtls_x509write_crt_set_key_usage(crt, MBEDTLS_X509_KU_KEY_CERT_SIGN));
      });
  return made;
}

void make_leaf(relay_credentials& credentials) {
  random_source random;
  key_holder ca_key;
  ca_key.parse(credentials.ca_key);
  key_holder key;
  std::string made_key = make_key(key.pk, random);
  credentials.certificate =
      sign(key.pk, leaf_name, ca_key.pk, ca_name, random, [](mbedtls_x509write_cert* crt) {
        check("mbedtls_x509write_crt_set_basic_constraints",
              mbedtls_x509write_crt_set_basic_constraints(crt, 0, -1));
        check("mbedtls_x509write_crt_set_key_usage",
              mbedtls_x509write_crt_set_key_usage(
                  crt, MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_KEY_ENCIPHERMENT));
        check("mbedtls_x509write_crt_set_extension",
              mbedtls_x509write_crt_set_extension(crt, MBEDTLS_OID_SUBJECT_ALT_NAME,
                                                  MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_ALT_NAME), 0,
                                                  leaf_names, sizeof leaf_names));
      });
  credentials.key = std::move(made_key);
}

}  // namespace standin
