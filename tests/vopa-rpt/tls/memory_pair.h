#pragma once

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/object.h"
#include "tls/xyssl.h"
#include "tls/xyssl_ctx.h"

// One end of an in-memory connection: bytes sent land in the peer's inbox;
// receiving takes from the own inbox or would block.
struct memory_end {
  std::string inbox;
  memory_end* peer = nullptr;
  bool send_blocked = false;

  static int send(void* self, const unsigned char* data, size_t length) {
    memory_end* end = static_cast<memory_end*>(self);
    if (end->send_blocked) return MBEDTLS_ERR_SSL_WANT_WRITE;
    end->peer->inbox.append(reinterpret_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  static int receive(void* self, unsigned char* out, size_t length) {
    memory_end* end = static_cast<memory_end*>(self);
    if (end->inbox.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
    size_t n = std::min(length, end->inbox.size());
    std::memcpy(out, end->inbox.data(), n);
    end->inbox.erase(0, n);
    return static_cast<int>(n);
  }
  void attach(vopa::xyssl_ctx& context) {
    mbedtls_ssl_set_bio(&context.connection(), this, &send, &receive, nullptr);
  }
};

// A client and a server engine wired back to back.
struct memory_pair {
  vopa::object<vopa::xyssl_ctx> client_ctx{new vopa::xyssl_ctx};
  vopa::object<vopa::xyssl_ctx> server_ctx{new vopa::xyssl_ctx};
  memory_end client_end, server_end;
  vopa::xyssl client{client_ctx};
  vopa::xyssl server{server_ctx};

  memory_pair() {
    client_end.peer = &server_end;
    server_end.peer = &client_end;
    client_end.attach(*client_ctx);
    server_end.attach(*server_ctx);
  }

  // Alternates handshake passes until both are done or one throws; false
  // when they stop making progress.
  bool handshake() {
    bool client_done = false, server_done = false;
    for (int pass = 0; pass < 100 && !(client_done && server_done); ++pass) {
      if (!client_done) client_done = client.connect();
      if (!server_done) server_done = server.accept();
    }
    return client_done && server_done;
  }
};
