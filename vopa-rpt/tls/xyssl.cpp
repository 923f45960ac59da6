#include "tls/xyssl.h"

#include <mbedtls/ssl_internal.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"

namespace vopa {
namespace {

const char* const connection_area = "mbedTLS connection";

// The one exception for every library failure: the code negated and as an
// unsigned 32-bit number, both in hex, and the failing operation.
exception ssl_exception(const char* operation, int code) {
  exception e;
  e.stream() << "SSL exception 0x" << std::hex << -static_cast<long long>(code) << "/-0x"
             << static_cast<std::uint32_t>(code) << ", caused by '" << operation << "'";
  errlog("mbedTLS").log(0, vopa::format("%1%", e.description()));
  return e;
}

bool would_block(int result) {
  return result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE;
}

int clamp_to_int(unsigned long n) { return static_cast<int>(std::min<unsigned long>(n, INT_MAX)); }

// Logs each line of the certificate's description, unless it does not fit.
void log_certificate(const char* label, const mbedtls_x509_crt* cert) {
  if (!cert) return;
  char text[1024];
  int length = mbedtls_x509_crt_info(text, sizeof text, "", cert);
  if (length < 0) return;
  std::string info(text, static_cast<size_t>(length));
  size_t start = 0;
  for (size_t end; (end = info.find('\n', start)) != std::string::npos; start = end + 1) {
    errlog(connection_area)
        .log(0, vopa::format("(%1%) %2%", label, info.substr(start, end - start)));
  }
}

void log_established(xyssl_ctx& context) {
  mbedtls_ssl_context& ssl = context.connection();
  std::string dhm;
  if (context.dh_size() != 0) dhm = vopa::stringify("{len=", context.dh_size() * 8, "bits}");
  bool server = context.configuration().endpoint == MBEDTLS_SSL_IS_SERVER;
  errlog(connection_area)
      .log(0, vopa::format("endpoint=%1% version=%2% ciphersuite=%3% dhm_ctx=%4%",
                           server ? "server" : "client", mbedtls_ssl_get_version(&ssl),
                           mbedtls_ssl_get_ciphersuite(&ssl), dhm));
  log_certificate("own_cert", mbedtls_ssl_own_cert(&ssl));
  log_certificate("peer_cert", mbedtls_ssl_get_peer_cert(&ssl));
}

}  // namespace

xyssl::xyssl(object<xyssl_ctx> context) : m_context(std::move(context)) {}

bool xyssl::connect() {
  check_fail();
  return handshake(MBEDTLS_SSL_IS_CLIENT);
}

bool xyssl::accept() {
  check_fail();
  return handshake(MBEDTLS_SSL_IS_SERVER);
}

bool xyssl::handshake(int endpoint) {
  access_object<xyssl_ctx> context(m_context);
  mbedtls_ssl_context& ssl = context->connection();
  if (!m_set_up) {
    mbedtls_ssl_conf_endpoint(&context->configuration(), endpoint);
    int result = mbedtls_ssl_setup(&ssl, &context->configuration());
    // The expected peer name is handed over again once the record is bound,
    // so that no set-up step can drop it.
    if (result == 0 && !context->host_name().empty()) {
      result = mbedtls_ssl_set_hostname(&ssl, context->host_name().c_str());
    }
    if (result != 0) throw ssl_exception("ssl_handshake", result);
    m_set_up = true;
  }

  int result = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
  while (ssl.state != MBEDTLS_SSL_HANDSHAKE_OVER) {
    int state = ssl.state;
    result = mbedtls_ssl_handshake_step(&ssl);
    if (state == MBEDTLS_SSL_SERVER_KEY_EXCHANGE && ssl.state != state && ssl.handshake) {
      context->set_dh_size(static_cast<int>(ssl.handshake->dhm_ctx.len));
    }
    if (result != 0) break;
  }
  if (ssl.state != MBEDTLS_SSL_HANDSHAKE_OVER || result != 0) {
    if (would_block(result)) return false;
    m_closed = true;
    throw ssl_exception("ssl_handshake", result);
  }
  log_established(*context);
  return true;
}

bool xyssl::read(netbuf& out, unsigned long max) {
  check_fail();
  out.clear();
  if (m_read_error != 0) {
    m_closed = true;
    throw ssl_exception("ssl_read", m_read_error);
  }
  access_object<xyssl_ctx> context(m_context);
  mbedtls_ssl_context& ssl = context->connection();
  int limit = clamp_to_int(max);
  int result = 0;
  for (;;) {
    int held = static_cast<int>(std::min<size_t>(mbedtls_ssl_get_bytes_avail(&ssl), INT_MAX));
    char* area = nullptr;
    int length = 0;
    out.wish_allocate_back(std::min(std::max(held, 1), limit), area, length);
    result = length > 0 ? mbedtls_ssl_read(&ssl, reinterpret_cast<unsigned char*>(area),
                                           static_cast<size_t>(length))
                        : 0;
    // 0 means nothing can be read (an empty area or an empty record): stop
    // rather than ask again.
    if (result <= 0) {
      out.erase_back(length);
      break;
    }
    out.erase_back(length - result);
  }
  if (result == 0 || would_block(result)) return !out.empty();
  // The library reports an error (the peer's closing alert too) only once:
  // deliver what came before it now and raise it at the next call.
  if (!out.empty()) {
    m_read_error = result;
    return true;
  }
  m_closed = true;
  throw ssl_exception("ssl_read", result);
}

bool xyssl::write(const netbuf* data, unsigned long max) {
  check_fail();
  if (data) m_pending.append(*data);
  access_object<xyssl_ctx> context(m_context);
  mbedtls_ssl_context& ssl = context->connection();
  int result = 0;
  while (!m_pending.empty()) {
    const char* piece = nullptr;
    int length = 0;
    // After a refused attempt the library must be offered the identical
    // piece again; a limit of 0 returns the front piece unchanged.
    m_pending.front(piece, length, m_retry ? 0 : clamp_to_int(max));
    result = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(piece),
                               static_cast<size_t>(length));
    m_retry = false;
    if (result <= 0) break;
    m_pending.erase_front(result);
  }
  if (m_pending.empty()) return true;
  // A write that takes nothing without an error is treated as would-block.
  if (result == 0 || would_block(result)) {
    m_retry = true;
    return false;
  }
  m_closed = true;
  throw ssl_exception("ssl_write", result);
}

bool xyssl::shutdown() {
  check_fail();
  access_object<xyssl_ctx> context(m_context);
  int result = mbedtls_ssl_close_notify(&context->connection());
  if (result == 0) {
    m_closed = true;
    return true;
  }
  if (would_block(result)) return false;
  m_closed = true;
  throw ssl_exception("ssl_close_notify", result);
}

void xyssl::check_fail() {
  if (!m_closed) return;
  errlog("SSL").log(0, "SSL object in closed state");
  throw exception("SSL object in closed state");
}

}  // namespace vopa
