/*
 * Builds the relay's reply to the opening request as one string, from the status line to the empty
 * line. mux_answer_head picks the lines by the kind and asks connection_data for the grid's map,
 * which is packed first and Base64-coded second, so that its binary bytes fit in a header line.
 * Nothing here sends or keeps state.
 */
#include "tools/relay/mux_answer.h"

#include <mbedtls/base64.h>

#include <map>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace standin {
namespace {

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that mbedtls
  // writes: 4 bytes need 4 * (6 / 3) + 1 = 9.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  std::size_t size = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(text.data()), text.size(), &size,
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size()) != 0)
    throw vopa::exception::function("base64");
  // The reported size leaves out the NUL, so those 9 shrink to 8.
  text.resize(size);
  return text;
}

}  // namespace

std::string connection_data(const mux_grid& grid) {
  std::map<std::string, std::string> entries = {
      {"grid_id", grid.grid_id}, {"grid_name", grid.grid_name}, {"tv_protocol", grid.tv_protocol}};
  if (!grid.key_cs.empty()) entries["key_cs"] = grid.key_cs;
  std::string packed;
  vopa::vopa_packet<std::map<std::string, std::string>>::push(packed, entries);
  return base64(packed);
}

std::string mux_answer_head(const mux_grid& grid, const std::string& server,
                            mux_answer_kind kind, const std::string& extra_fields) {
  if (kind == mux_answer_kind::silence) return "";
  if (kind == mux_answer_kind::server_error)
    return "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
  const std::string status =
      kind == mux_answer_kind::redirect ? "HTTP/1.0 302 Found\r\n" : "HTTP/1.0 200 OK\r\n";
  const std::string protocol =
      kind == mux_answer_kind::no_protocol ? "" : "Protocol: MUXV2\r\n";
  // Base64 as it should be, of bytes that do not end with a map.
  const std::string data = kind == mux_answer_kind::bad_connection_data ? base64("not a map")
                                                                        : connection_data(grid);
  return status + protocol + "Server: " + server + "\r\nConnection-Data: " + data + "\r\n" +
         extra_fields + "\r\n";
}

}  // namespace standin
