/*
 * Drives a TLS engine between a plaintext sink above and a byte transport below. send and received
 * only queue their bytes in m_out and m_in; flush then advances the handshake or runs the delivery
 * loop. The engine reaches the transport through two static hooks, one sending records to lower
 * and one reading from m_in. An engine error sets the state to closed, and flush turns that into
 * disconnect plus an exception.
 */
#include "tls/rpt_xyssl.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>

#include "runtime/big_lock.h"
#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "netbuf/network_chunk.h"
#include "runtime/notify_sink.h"

namespace vopa {
namespace {

constexpr const char* log_area = "SSL transport";

// Sets a flag for a scope and restores its old value.
class flag_scope {
 public:
  // m_old keeps the earlier value, so nested scopes unwind correctly, also when an exception
  // leaves the scope.
  explicit flag_scope(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
  ~flag_scope() { m_flag = m_old; }
  flag_scope(const flag_scope&) = delete;
  flag_scope& operator=(const flag_scope&) = delete;

 private:
  bool& m_flag;
  bool m_old;
};

}  // namespace

rptXYSSL::rptXYSSL(object<rptTransportSink> sink, object<xyssl_ctx> context, bool server)
    : rptPassThrough(object<rptTransport>(), std::move(sink)),
      m_state(server ? server_handshake : client_handshake),
      m_tls(new xyssl(context)) {
  // The engine gets a plain pointer to this layer, which holds no reference; the destructor has to
  // clear it.
  mbedtls_ssl_set_bio(&context->connection(), this, &send_hook, &recv_hook, nullptr);
}

rptXYSSL::~rptXYSSL() {
  // The context may outlive this layer; its hooks must not reach it then.
  try {
    mbedtls_ssl_set_bio(&m_tls->context()->connection(), nullptr, nullptr, nullptr, nullptr);
  } catch (...) {
  }
}

// A reference held for the length of a call, because a sink event may drop the last outside one
// while the method still uses its members.
object<rptXYSSL> rptXYSSL::keep_alive() { return object<rptXYSSL>(this); }

void rptXYSSL::start(object<rptTransport> lower) {
  object<rptXYSSL> hold = keep_alive();
  big_lock_guard lock;
  // lower must be in place before flush, whose first handshake step may already want to send.
  set_lower(std::move(lower));
  flush();
}

void rptXYSSL::send(const netbuf& data) {
  object<rptXYSSL> hold = keep_alive();
  big_lock_guard lock;
  m_out.append(data);
  m_queue_empty_owed = true;
  flush();
}

void rptXYSSL::received(const netbuf& data) {
  object<rptXYSSL> hold = keep_alive();
  big_lock_guard lock;
  m_in.append(data);
  // A failure is not passed to the caller, the lower transport: by then flush has disconnected and
  // the sink has been told through broken().
  try {
    flush();
  } catch (...) {
  }
}

void rptXYSSL::queue_empty() {
  object<rptXYSSL> hold = keep_alive();
  big_lock_guard lock;
  // During the handshake this event means nothing to the sink; completion sets the owed flag
  // itself.
  if (m_state != established) return;
  m_queue_empty_owed = true;
  if (m_delivering) return;  // the running delivery loop hands it on
  try {
    flush();
  } catch (...) {
  }
}

bool rptXYSSL::handshake_done() {
  big_lock_guard lock;
  return m_state == established || m_state == closed;
}

void rptXYSSL::flush() {
  try {
    if (m_state == server_handshake || m_state == client_handshake) {
      m_tls->check_fail();
      const bool done = m_state == server_handshake ? m_tls->accept() : m_tls->connect();
      if (done) {
        m_state = established;
        m_queue_empty_owed = true;  // the sink may send now
      }
    }
    if (m_delivering) {
      // Called from inside a sink event: only hand the data to the engine;
      // the outer loop delivers whatever follows.
      if (m_state == established) write_out();
    } else {
      run_deliveries();
    }
  } catch (const std::exception& e) {
    m_state = closed;
    errlog(log_area).log(0, format("error %1%", e.what()));
  } catch (...) {
  }
  // Also reached without an error, when a sink event called disconnect during delivery or the
  // layer was closed before this call.
  if (m_state == closed) {
    disconnect();
    throw exception::function("flush");
  }
}

// Moves plaintext through the engine until nothing is left to do: writes
// what the sink sent, hands on an owed queue_empty, delivers decrypted data.
void rptXYSSL::run_deliveries() {
  flag_scope delivering(m_delivering);
  // The state is tested again each round because a sink event may have closed the layer.
  while (m_state == established) {
    write_out();
    if (m_queue_empty_owed) {
      m_queue_empty_owed = false;
      deliver_queue_empty();
      // Goes back to write_out first, since the sink may have sent data from queue_empty().
      continue;
    }
    netbuf plain;
    if (!m_tls->read(plain, network_chunk)) break;
    deliver_received(plain);
  }
}

void rptXYSSL::write_out() {
  if (m_out.empty()) return;
  netbuf data;
  // m_out is emptied before the engine runs, so the same plaintext cannot be handed over twice.
  data.swap(m_out);
  // What the engine cannot take now stays in its own pending buffer.
  m_tls->write(&data, network_chunk);
}

void rptXYSSL::deliver_received(const netbuf& plain) {
  // This local reference keeps the sink alive even if it is replaced or released during its own
  // event.
  const object<rptTransportSink> user = sink();
  if (!user) return;
  notify_sink(log_area, [&] { user->received(plain); });
}

void rptXYSSL::deliver_queue_empty() {
  const object<rptTransportSink> user = sink();
  if (!user || !m_out.empty()) return;
  notify_sink(log_area, [&] { user->queue_empty(); });
}

void rptXYSSL::disconnect() {
  std::ostringstream address;
  address << static_cast<const void*>(this);
  errlog("vopa::RPTSSL_CLASS::disconnect").log(0, format("disconnect %1%", address.str()));
  object<rptXYSSL> hold = keep_alive();
  object<rptTransportSink> sink;
  object<rptTransport> lower;
  {
    big_lock_guard lock;
    // The closing alert has to go out before m_state becomes closed, because send_hook refuses to
    // send after that. A failure here must not keep the sink from hearing broken().
    if (m_tls) {
      try {
        m_tls->shutdown();
      } catch (...) {
      }
    }
    m_state = closed;
    // Both ends are taken out under the lock, and the calls to them follow after this guard has
    // ended.
    sink = take_sink();
    lower = take_lower();
  }
  if (sink) notify_sink(log_area, [&] { sink->broken(); });
  disconnect_quietly(lower);
}

void rptXYSSL::set_sink(object<rptTransportSink> sink) {
  big_lock_guard lock;
  if (!sink || !this->sink()) throw exception::function("set_sink");
  replace_sink(std::move(sink));
}

int rptXYSSL::send_hook(void* context, const unsigned char* buffer, size_t length) {
  big_lock_guard lock;
  auto* self = static_cast<rptXYSSL*>(context);
  if (!self || self->m_state == closed) return MBEDTLS_ERR_NET_SEND_FAILED;
  const object<rptTransport> lower = self->lower();
  // Without a lower transport the engine is told to try again, so its record stays pending instead
  // of failing the session.
  if (!lower) return MBEDTLS_ERR_SSL_WANT_WRITE;
  try {
    lower->send(netbuf::from_buffer(reinterpret_cast<const char*>(buffer), static_cast<int>(length)));
  } catch (...) {
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
  return static_cast<int>(length);
}

int rptXYSSL::recv_hook(void* context, unsigned char* buffer, size_t length) {
  big_lock_guard lock;
  auto* self = static_cast<rptXYSSL*>(context);
  if (!self || self->m_state == closed) return MBEDTLS_ERR_NET_RECV_FAILED;
  // Returning 0 here would tell mbedTLS that the connection has ended; an empty queue only means
  // that more bytes must arrive.
  if (self->m_in.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
  // A short read is fine: asked for 5 bytes with 3 queued, it gives 3 and the engine asks again
  // for the rest.
  const int n = static_cast<int>(std::min<size_t>(length, static_cast<size_t>(self->m_in.size())));
  return self->m_in.take_front(reinterpret_cast<char*>(buffer), n);
}

}  // namespace vopa
