#pragma once

// The handshake of an HTTP tunnel over a fuzzer's bytes, driven as the
// tunnel's connection drives it (tunnel/http_connection.h): the
// authenticator's result codes are acted on, a proxy's request for
// credentials is answered, and an accepted response goes to the tunnel's
// takeover step. The input is the peer's bytes on consecutive connections,
// each connection's part ended by connection_end; a connection that is
// dropped (reset, new attempt, credentials asked) reads no more of its part.
// Once a response is accepted, every byte after it belongs to the tunnel.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "http/http_header.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/input_pieces.h"
#include "tunnel/httpt_auth_engine.h"

namespace tunnel_fuzz {

inline constexpr std::string_view connection_end{"\0\0\0\0", 4};
// Connections one handshake may make here: more than the credential rounds
// and NTLM's exchange need.
inline constexpr int max_connections = 8;

struct handshake_outcome {
  std::vector<long> codes;  // every result but result_continue, in order
  int connections = 0;
  int writes = 0;           // request heads written
  int status = 0;           // of the response behind the last result
  bool accepted = false;    // the takeover step took the connection
  std::string refused;      // why the takeover step refused it
  std::string tunnel;       // the bytes after the accepted response
  bool operator==(const handshake_outcome&) const = default;
};

// Runs one handshake over input, each connection's part whole or in pieces
// of 1, 2, 3, ... bytes. take_over(engine) is the takeover step: it throws
// vopa::exception to refuse the accepted response.
template <class TakeOver>
handshake_outcome run_handshake(const riro::http& request, const std::string& host, int port, bool via_proxy,
                                std::string_view input, bool pieces, TakeOver take_over) {
  handshake_outcome o;
  auto engine = std::make_unique<vopa::httpt_auth_engine>(request, host, port, nullptr, via_proxy);
  std::size_t at = 0;   // where the current connection's part starts
  bool done = false;    // failed, refused or accepted
  bool dropped = false; // the current connection reads no more

  // One delivery to the authenticator and what the connection does with its
  // result; `end` is where the delivered bytes end in the input.
  auto deliver = [&](vopa::netbuf data, std::size_t end) {
    vopa::netmt_packet_handled token;
    vopa::netbuf out;
    long code = engine->received(data, token, out);
    for (;;) {
      if (!out.empty()) ++o.writes;
      if (code != vopa::httpt_auth_engine::result_continue) {
        o.codes.push_back(code);
        o.status = engine->get_response().status;
      }
      switch (code) {
        case vopa::httpt_auth_engine::result_continue:
          return;
        case vopa::httpt_auth_engine::result_accepted:
          done = true;
          try {
            take_over(*engine);
          } catch (const vopa::exception& e) {
            o.refused = e.what();
            return;
          }
          o.accepted = true;
          engine->flush_received(data, token);
          o.tunnel = data.to_string();
          o.tunnel.append(input.substr(end));
          return;
        case vopa::httpt_auth_engine::result_need_credentials:
        case vopa::httpt_auth_engine::result_rejected: {
          // The connection is dropped while the provider is asked; its
          // answer may only lead to a new connection or the end.
          engine->set_credentials(engine->get_host_port(), "fuzz\\user", "secret");
          vopa::netbuf none;
          out = vopa::netbuf();
          code = engine->received(none, token, out);
          if (code != vopa::httpt_auth_engine::result_reset &&
              code != vopa::httpt_auth_engine::result_new_attempt &&
              code != vopa::httpt_auth_engine::result_failed) {
            done = true;
            return;
          }
          continue;
        }
        case vopa::httpt_auth_engine::result_reset:
          engine->connection_was_reset();
          dropped = true;
          return;
        case vopa::httpt_auth_engine::result_new_attempt:
          engine = std::make_unique<vopa::httpt_auth_engine>(request, host, port, engine.get(), via_proxy);
          dropped = true;
          return;
        default:
          done = true;
          return;
      }
    }
  };

  try {
    while (!done && o.connections < max_connections) {
      ++o.connections;
      dropped = false;
      deliver(vopa::netbuf(), at);  // the connection is up: the request goes out
      const std::size_t found = input.find(connection_end, at);
      const std::size_t end = found == std::string_view::npos ? input.size() : found;
      const std::string_view part = input.substr(at, end - at);
      auto piece = [&](const uint8_t* p, std::size_t n) {
        if (done || dropped) return;
        const auto from = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - input.data());
        deliver(vopa::netbuf::from_buffer(reinterpret_cast<const char*>(p), static_cast<int>(n)), from + n);
      };
      const auto* bytes = reinterpret_cast<const uint8_t*>(part.data());
      if (pieces) {
        qor::fuzz::for_each_piece(bytes, part.size(), piece);
      } else if (!part.empty()) {
        piece(bytes, part.size());
      }
      // A part read to its end without an outcome: the peer has gone quiet.
      if (!done && !dropped) break;
      at = found == std::string_view::npos ? input.size() : found + connection_end.size();
    }
  } catch (const vopa::exception& e) {
    // The connection fails the handshake with the authenticator's error. A
    // request written in the failing call is never sent, so how many went
    // out depends on how the bytes came; the failure does not.
    o.refused = std::string("failed: ") + e.what();
    o.writes = 0;
  }
  return o;
}

// The tunnel's bytes are the input's last ones: nothing of the accepted
// response was handed on, and nothing after it was lost or invented.
inline bool tunnel_is_input_suffix(const handshake_outcome& o, std::string_view input) {
  return !o.accepted ||
         (o.tunnel.size() <= input.size() && input.substr(input.size() - o.tunnel.size()) == o.tunnel);
}

}  // namespace tunnel_fuzz
