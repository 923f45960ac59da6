#pragma once

#include <string>

namespace standin {

// What the relay tells a client about its grid in "Connection-Data".
struct mux_grid {
  std::string grid_id = "standin";
  std::string grid_name = "standin";
  std::string tv_protocol = "1";
  // The PEM text of the CA the TLS channel's certificate leads to; no entry
  // when empty.
  std::string key_cs;
};

// The "Connection-Data" value: Base64 (standard alphabet, "=" padding) of a
// vopa_packet map of strings with grid_id, grid_name, tv_protocol and
// key_cs.
std::string connection_data(const mux_grid& grid);

// How the relay answers a "MUXV2 / HTTP/1.0" request; all but `accept` are
// for tests of a client's handshake.
enum class mux_answer_kind {
  accept,               // "HTTP/1.0 200 OK" with every field
  redirect,             // "HTTP/1.0 302 Found" with every field, then the end
  no_protocol,          // 200 without "Protocol"
  bad_connection_data,  // 200 with a "Connection-Data" that holds no map
  silence,              // nothing at all, ever
  server_error,         // "HTTP/1.0 500 Internal Server Error", no fields, then the end
};

// The response head that accepts a "MUXV2 / HTTP/1.0" request:
// "HTTP/1.0 200 OK", "Protocol: MUXV2", "Server" (the client takes its
// third word as the server's name) and "Connection-Data", then the empty
// line. The other kinds change it as they say; silence has no head.
// extra_fields, each line ending in CRLF, go before the empty line (a
// "Service-Address" that sends the client elsewhere, for example).
std::string mux_answer_head(const mux_grid& grid, const std::string& server,
                            mux_answer_kind kind = mux_answer_kind::accept,
                            const std::string& extra_fields = "");

}  // namespace standin
