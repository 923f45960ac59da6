// qortesna-session-tls <folder>: writes a fresh set of TLS material for the
// end-to-end session channel into folder:
//   session_ca.pem    a self-signed CA certificate
//   session_desk.pem  the desk's certificate, signed by that CA, followed by
//                     its private key (readable by the owner only)
//   session_dh.pem    the RFC 7919 ffdhe2048 group as PKCS#3 DH parameters
// The CA's key is thrown away once the desk certificate is signed.
//
// Keys are RSA 2048: the session channel's cipher suites are RSA and DHE-RSA
// only, so an EC key could not be used.
#include <mbedtls/asn1write.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/dhm.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr unsigned key_bits = 2048;
constexpr int validity_years = 20;

void check(int rc, const char* what) {
  if (rc < 0) {
    char text[160];
    mbedtls_strerror(rc, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

// Owns the generator that key making, serials and signing share. The seeded generator keeps a
// pointer to m_entropy for later reseeding, so the object must not be copied or moved, and the
// destructor frees m_drbg before m_entropy.
class random_source {
 public:
  random_source() {
    mbedtls_entropy_init(&m_entropy);
    mbedtls_ctr_drbg_init(&m_drbg);
    static const char personal[] = "qortesna-session-tls";
    // The personalization string is mixed in with the entropy and need not be secret; the minus
    // one leaves out its terminating zero.
    check(mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy,
                                reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1),
          "seeding the random generator");
  }
  ~random_source() {
    mbedtls_ctr_drbg_free(&m_drbg);
    mbedtls_entropy_free(&m_entropy);
  }
  random_source(const random_source&) = delete;
  random_source& operator=(const random_source&) = delete;

  // Static because Mbed TLS takes a plain function pointer with a context pointer. self must point
  // to a random_source, as it is cast back without a check.
  static int generate(void* self, unsigned char* out, size_t length) {
    return mbedtls_ctr_drbg_random(&static_cast<random_source*>(self)->m_drbg, out, length);
  }

 private:
  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_drbg;
};

// Owns one RSA key pair. The pointer from get() stays owned by this object, so the key must
// outlive any certificate writer it is given to.
class rsa_key {
 public:
  explicit rsa_key(random_source& random) {
    mbedtls_pk_init(&m_key);
    check(mbedtls_pk_setup(&m_key, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)), "setting up a key");
    // mbedtls_pk_rsa reaches into the RSA context that the setup call allocates, so setup has to
    // come first. 65537 is the usual public exponent.
    check(mbedtls_rsa_gen_key(mbedtls_pk_rsa(m_key), &random_source::generate, &random, key_bits, 65537),
          "making an RSA key");
  }
  ~rsa_key() { mbedtls_pk_free(&m_key); }
  rsa_key(const rsa_key&) = delete;
  rsa_key& operator=(const rsa_key&) = delete;

  mbedtls_pk_context* get() { return &m_key; }

  std::string pem() {
    std::vector<unsigned char> buffer(16000);
    check(mbedtls_pk_write_key_pem(&m_key, buffer.data(), buffer.size()), "writing the key");
    // The PEM writer ends its text with a zero byte, so the buffer can be read as a C string.
    std::string text(reinterpret_cast<const char*>(buffer.data()));
    // Wipes the private key from the working buffer before its memory is released. A plain memset
    // here could be optimized away.
    mbedtls_platform_zeroize(buffer.data(), buffer.size());
    return text;
  }

 private:
  mbedtls_pk_context m_key;
};

// "YYYYMMDDhhmmss" in UTC.
std::string x509_time(std::time_t at) {
  std::tm parts{};
  gmtime_r(&at, &parts);
  // Fourteen digits and the terminating zero take 15 of the 16 bytes.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
  return text;
}

// What differs between the CA and the desk certificate. The names are borrowed pointers and must
// stay valid during make_certificate; key_usage is a set of MBEDTLS_X509_KU bits.
struct certificate_request {
  const char* subject;
  const char* issuer;
  bool ca;
  int key_usage;
};

// Certifies the public half of subject_key with a signature by issuer_key; passing the same key
// and name for both gives a self-signed certificate. The Mbed TLS contexts have no destructors, so
// the catch block frees them before passing an error on.
std::string make_certificate(const certificate_request& request, rsa_key& subject_key,
                             rsa_key& issuer_key, random_source& random) {
  mbedtls_x509write_cert writer;
  mbedtls_x509write_crt_init(&writer);
  mbedtls_mpi serial;
  mbedtls_mpi_init(&serial);
  std::string text;
  try {
    mbedtls_x509write_crt_set_version(&writer, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_subject_key(&writer, subject_key.get());
    mbedtls_x509write_crt_set_issuer_key(&writer, issuer_key.get());
    check(mbedtls_x509write_crt_set_subject_name(&writer, request.subject), "subject name");
    check(mbedtls_x509write_crt_set_issuer_name(&writer, request.issuer), "issuer name");
    // A positive random serial of 127 bits.
    unsigned char serial_bytes[16];
    check(random_source::generate(&random, serial_bytes, sizeof serial_bytes), "serial");
    // A clear top bit keeps the DER integer positive, and a set low bit keeps the first byte from
    // being zero, so the serial always fills 16 bytes. For example, 0x80 becomes 0x01 and 0xFE
    // becomes 0x7F.
    serial_bytes[0] &= 0x7f;
    serial_bytes[0] |= 0x01;
    check(mbedtls_mpi_read_binary(&serial, serial_bytes, sizeof serial_bytes), "serial");
    check(mbedtls_x509write_crt_set_serial(&writer, &serial), "serial");
    // Valid from a day back, so a clock a little behind still accepts it.
    std::time_t now = std::time(nullptr);
    std::string not_before = x509_time(now - 24 * 3600);
    // Years count as 365 days: 20 of them are 7300 days, or 630,720,000 seconds, so the end falls
    // a few days short of the same calendar date.
    std::string not_after = x509_time(now + static_cast<std::time_t>(validity_years) * 365 * 24 * 3600);
    check(mbedtls_x509write_crt_set_validity(&writer, not_before.c_str(), not_after.c_str()), "validity");
    // A path length of 0 lets the CA sign end certificates but no further CA below it; -1 means no
    // limit is written.
    check(mbedtls_x509write_crt_set_basic_constraints(&writer, request.ca ? 1 : 0, request.ca ? 0 : -1),
          "basic constraints");
    // Both identifiers are hashes of the public keys set above, so the keys must be set first. The
    // desk's authority identifier matches the CA's subject identifier, which helps a verifier link
    // the two.
    check(mbedtls_x509write_crt_set_subject_key_identifier(&writer), "subject key identifier");
    check(mbedtls_x509write_crt_set_authority_key_identifier(&writer), "authority key identifier");
    check(mbedtls_x509write_crt_set_key_usage(&writer, static_cast<unsigned>(request.key_usage)), "key usage");
    std::vector<unsigned char> buffer(8192);
    check(mbedtls_x509write_crt_pem(&writer, buffer.data(), buffer.size(), &random_source::generate, &random),
          "writing the certificate");
    text = reinterpret_cast<const char*>(buffer.data());
  } catch (...) {
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&writer);
    throw;
  }
  mbedtls_mpi_free(&serial);
  mbedtls_x509write_crt_free(&writer);
  return text;
}

// DHParameter ::= SEQUENCE { prime INTEGER, base INTEGER } (PKCS#3), as PEM.
std::string ffdhe2048_pem() {
  static const unsigned char prime[] = MBEDTLS_DHM_RFC7919_FFDHE2048_P_BIN;
  static const unsigned char generator[] = MBEDTLS_DHM_RFC7919_FFDHE2048_G_BIN;
  mbedtls_mpi p, g;
  mbedtls_mpi_init(&p);
  mbedtls_mpi_init(&g);
  unsigned char der[1024];
  unsigned char* cursor = der + sizeof der;
  size_t length = 0;
  // Errors are carried along in rc and n rather than thrown at once, so that both numbers are
  // freed before check() can throw.
  int rc = mbedtls_mpi_read_binary(&p, prime, sizeof prime);
  if (rc == 0) rc = mbedtls_mpi_read_binary(&g, generator, sizeof generator);
  // The ASN.1 writer works from the end of the buffer backwards.
  int n = rc == 0 ? mbedtls_asn1_write_mpi(&cursor, der, &g) : rc;
  // The parts go in reverse: base, prime, sequence length, then tag. The length written covers
  // just the two integers: 3 bytes for the base and 261 for the prime make 264, and the 4-byte
  // header brings the whole to 268.
  if (n >= 0) length += static_cast<size_t>(n), n = mbedtls_asn1_write_mpi(&cursor, der, &p);
  if (n >= 0) length += static_cast<size_t>(n), n = mbedtls_asn1_write_len(&cursor, der, length);
  if (n >= 0) length += static_cast<size_t>(n), n = mbedtls_asn1_write_tag(&cursor, der, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  if (n >= 0) length += static_cast<size_t>(n);
  mbedtls_mpi_free(&p);
  mbedtls_mpi_free(&g);
  check(n, "encoding the DH parameters");
  unsigned char pem[2048];
  size_t written = 0;
  // After the last write, cursor points at the first byte of the finished DER, not at the start of
  // der.
  check(mbedtls_pem_write_buffer("-----BEGIN DH PARAMETERS-----\n", "-----END DH PARAMETERS-----\n", cursor,
                                 length, pem, sizeof pem, &written),
        "writing the DH parameters");
  return std::string(reinterpret_cast<const char*>(pem));
}

// Writes through a temporary name and renames, so a file of that name is
// always whole.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = path + ".part";
  // A leftover file would keep its old permissions, since the umask matters only when a file is
  // created.
  std::remove(temporary.c_str());
  // Makes the new file private to the owner from the start, so a key is never briefly readable by
  // others. The umask belongs to the whole process, so it is restored on the error path too.
  mode_t old_mask = ::umask(0077);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the stream, so a write that fails late, as on a full disk, shows in the test
    // below.
    out.close();
    if (!out) {
      ::umask(old_mask);
      throw std::runtime_error("cannot write " + temporary);
    }
  }
  ::umask(old_mask);
  // The mode is set before the rename, so the final name never appears with the wrong permissions.
  // Both names are in one folder, which lets rename replace an old file in a single step.
  if (::chmod(temporary.c_str(), mode) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace

// Returns 2 for wrong usage and 1 for a failure. Both certificates are made before the first
// write, so a failure in key making or signing leaves the folder's files as they were. The files
// are replaced one by one, so only a status of 0 means the set is complete.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  try {
    random_source random;
    rsa_key ca_key(random);
    rsa_key desk_key(random);
    const char* ca_name = "CN=QorTesna session CA";
    std::string ca = make_certificate({ca_name, ca_name, true, MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN},
                                      ca_key, ca_key, random);
    // The issuer name must equal the CA's subject for the chain to link. Digital signature serves
    // the DHE-RSA suites and key encipherment the plain RSA ones.
    std::string desk = make_certificate(
        {"CN=QorTesna desk", ca_name, false, MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_KEY_ENCIPHERMENT},
        desk_key, ca_key, random);
    write_file(folder + "session_dh.pem", ffdhe2048_pem(), 0644);
    write_file(folder + "session_desk.pem", desk + desk_key.pem(), 0600);
    write_file(folder + "session_ca.pem", ca, 0644);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qortesna-session-tls: %s\n", e.what());
    return 1;
  }
  return 0;
}
