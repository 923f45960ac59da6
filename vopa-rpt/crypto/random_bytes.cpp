/*
 * Hands out random bytes from one process-wide mbed TLS generator. The riro functions go through
 * generator(), whose first call seeds it, and then through draw(), which holds the mutex for the
 * whole request. The two fill functions turn an error code into an exception, while rnd_f_v
 * returns it, as an mbed TLS callback must. get_challenge stands apart and takes its bytes from
 * vopa::rand.
 */
#include "crypto/random_bytes.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>


#include "base/exception.h"
#include "runtime/random.h"
#include "runtime/rec_mutex.h"

namespace riro {
namespace {

// Lives for the whole process: TLS sessions may draw bytes until exit.
class crypto_generator {
 public:
  crypto_generator() {
    mbedtls_entropy_init(&m_entropy);
    mbedtls_ctr_drbg_init(&m_drbg);
    static const char personalisation[] = "riro crypto";
    if (mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy,
                              reinterpret_cast<const unsigned char*>(personalisation),
                              sizeof personalisation - 1) != 0) {
      // A throw here leaves the static in generator() unset, so the next call tries to seed again.
      throw vopa::exception::function("init_crypto");
    }
  }

  int draw(unsigned char* out, size_t count) {
    vopa::rec_lock hold(m_mutex);
    // CTR_DRBG hands out at most MBEDTLS_CTR_DRBG_MAX_REQUEST bytes per call.
    while (count > 0) {
      // With a limit of 1024, a request for 2500 bytes is drawn as 1024, 1024 and 452.
      size_t piece = count < MBEDTLS_CTR_DRBG_MAX_REQUEST ? count : MBEDTLS_CTR_DRBG_MAX_REQUEST;
      int result = mbedtls_ctr_drbg_random(&m_drbg, out, piece);
      if (result != 0) return result;
      out += piece;
      count -= piece;
    }
    return 0;
  }

 private:
  vopa::rec_mutex m_mutex;
  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_drbg;
};

crypto_generator& generator() {
  // Never destroyed, so draws during process exit stay valid.
  static crypto_generator* instance = new crypto_generator;
  return *instance;
}

}  // namespace

void init_crypto() { generator(); }

void crypto_random_bytes(char* out, int count, bool) {
  if (count <= 0) return;
  if (generator().draw(reinterpret_cast<unsigned char*>(out), static_cast<size_t>(count)) != 0) {
    throw vopa::exception::function("crypto_random_bytes");
  }
}

void crypto_random_bytes(std::string& out, int count, bool flag) {
  if (count <= 0) return;
  size_t start = out.size();
  // Growing may move the string's storage, so the write position is computed from data()
  // afterwards.
  out.resize(start + static_cast<size_t>(count));
  try {
    crypto_random_bytes(out.data() + start, count, flag);
  } catch (...) {
    // Drops the partly filled tail, so a failed call leaves the caller's string as it was.
    out.resize(start);
    throw;
  }
}

int rnd_f_v(void*, unsigned char* out, size_t count) { return generator().draw(out, count); }

}  // namespace riro

namespace vopa {

std::string get_challenge(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(vopa::rand() & 0xFF));
  return out;
}

}  // namespace vopa
