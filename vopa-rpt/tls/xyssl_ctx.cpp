/*
 * Builds the mbed TLS configuration and connection state for one session. The constructor loads
 * the library defaults and overrides them; the setters then add trust, an own certificate or DH
 * parameters before the handshake. mbed TLS stores pointers to the chains and the key, not copies,
 * so the context keeps the owning objects in members for as long as the configuration uses them.
 */
#include "tls/xyssl_ctx.h"

#include <mbedtls/dhm.h>

#include "crypto/random_bytes.h"

namespace vopa {
namespace {

// Signature hashes SHA-1 to SHA-512 and RIPEMD-160 (no MD2, MD4, MD5), any
// key kind, any curve, RSA keys of 1024 bits and more.
const mbedtls_x509_crt_profile certificate_profile = {
    MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA1) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA224) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA256) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA384) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA512) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_RIPEMD160),
    0x0FFFFFFF, 0x0FFFFFFF, 1024};

// In order of preference, for both endpoints. The RC4 suites are listed but
// never negotiated, since the default preset disables RC4.
const int cipher_suites[] = {
    MBEDTLS_TLS_DHE_RSA_WITH_AES_256_CBC_SHA,  MBEDTLS_TLS_RSA_WITH_AES_256_CBC_SHA,
    MBEDTLS_TLS_DHE_RSA_WITH_AES_128_CBC_SHA,  MBEDTLS_TLS_RSA_WITH_AES_128_CBC_SHA,
    MBEDTLS_TLS_RSA_WITH_RC4_128_SHA,          MBEDTLS_TLS_RSA_WITH_RC4_128_MD5,
    MBEDTLS_TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA, MBEDTLS_TLS_RSA_WITH_3DES_EDE_CBC_SHA,
    0};

}  // namespace

void init_ssl(bool) {}

xyssl_ctx::xyssl_ctx() {
  mbedtls_ssl_config_init(&m_configuration);
  // Both structures are initialised before the first call that can fail, so that either may be
  // freed on the error path.
  mbedtls_ssl_init(&m_connection);
  // The endpoint is provisional: the first handshake call sets the real one.
  if (mbedtls_ssl_config_defaults(&m_configuration, MBEDTLS_SSL_IS_SERVER,
                                  MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
    // A constructor that throws does not get its destructor run, so both structures are released
    // here.
    mbedtls_ssl_free(&m_connection);
    mbedtls_ssl_config_free(&m_configuration);
    throw exception::fileline("vopa-rpt/vopa-ssl", 1384, "xyssl_ctx");
  }
  mbedtls_ssl_conf_session_tickets(&m_configuration, MBEDTLS_SSL_SESSION_TICKETS_ENABLED);
  // The library keeps the pointers to this profile and to the suite list below, so both must have
  // static storage; the suite list ends at its 0.
  mbedtls_ssl_conf_cert_profile(&m_configuration, &certificate_profile);
  mbedtls_ssl_conf_dhm_min_bitlen(&m_configuration, 512);
  // The library's server defaults request no client certificate, so verification is switched on
  // here explicitly.
  mbedtls_ssl_conf_authmode(&m_configuration, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_rng(&m_configuration, &riro::rnd_f_v, nullptr);
  mbedtls_ssl_conf_ciphersuites(&m_configuration, cipher_suites);
}

xyssl_ctx::~xyssl_ctx() {
  // This body runs before the members are destroyed, so the structures pointing into the
  // certificates and the key go first.
  mbedtls_ssl_free(&m_connection);
  mbedtls_ssl_config_free(&m_configuration);
}

void xyssl_ctx::use_trusted_ca(const std::string& ca_text, const std::string& host_name) {
  object<xyssl_x509> ca(new xyssl_x509);
  ca->parse(ca_text);
  use_trusted_ca(ca, host_name);
}

void xyssl_ctx::use_trusted_ca(object<xyssl_x509> ca, const std::string& host_name) {
  m_host_name = host_name;
  mbedtls_ssl_conf_ca_chain(&m_configuration, &ca->chain(), nullptr);
  mbedtls_ssl_set_hostname(&m_connection, host_name.empty() ? nullptr : host_name.c_str());
  // Assigned last, so the previous chain is not released while the configuration still points at
  // it.
  m_trusted_ca = std::move(ca);
}

void xyssl_ctx::set_verify_peer(bool verify) {
  mbedtls_ssl_conf_authmode(&m_configuration,
                            verify ? MBEDTLS_SSL_VERIFY_REQUIRED : MBEDTLS_SSL_VERIFY_NONE);
}

void xyssl_ctx::use_cert(const std::string& cert_text, const std::string& key_text,
                         const std::string& password) {
  object<xyssl_x509> cert(new xyssl_x509);
  cert->parse(cert_text);
  object<xyssl_rsa> key(new xyssl_rsa);
  // Both texts are parsed before either is installed, so a good certificate with a bad key leaves
  // the configuration as it was.
  key->parse(key_text, password);
  use_cert(cert, key);
}

void xyssl_ctx::use_cert(object<xyssl_x509> cert, object<xyssl_rsa> key) {
  mbedtls_ssl_conf_own_cert(&m_configuration, &cert->chain(), &key->key());
  m_own_cert = std::move(cert);
  m_private_key = std::move(key);
}

void xyssl_ctx::use_dh(const std::string& text) {
  mbedtls_dhm_context dhm;
  mbedtls_dhm_init(&dhm);
  int result = mbedtls_dhm_parse_dhm(&dhm, reinterpret_cast<const unsigned char*>(text.c_str()),
                                     text.size() + 1);
  // The library copies the prime and generator, so the local context can be freed whether or not
  // this succeeds.
  if (result == 0) result = mbedtls_ssl_conf_dh_param_ctx(&m_configuration, &dhm);
  mbedtls_dhm_free(&dhm);
  if (result != 0) throw exception::function("use_dh");
}

}  // namespace vopa
