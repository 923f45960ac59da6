/*
 * Composes the client's handshake text and extracts the fields of the relay's answer, keeping no
 * state between calls.
 */
#include "transport/rq_handshake.h"

#include <charconv>
#include <climits>

#include "base/number_text.h"
#include "conn/lb_server.h"
#include "crypto/random_bytes.h"
#include "text/hex.h"

namespace vopa {

std::string rq_new_key() {
  std::string bytes;
  riro::crypto_random_bytes(bytes, 16, false);
  return riro::hexcode(bytes);
}

std::string rq_request(const std::string& key, unsigned long long state, int lb) {
  std::string text = "RQ / HTTP/1.0\r\nKey: " + key + "\r\nState: " + std::to_string(state) + "\r\n";
  if (lb != no_lb_server) text += "Lb: " + std::to_string(lb) + "\r\n";
  return text + "\r\n";
}

int rq_request_lb(const std::string& server, const std::map<std::string, std::string>& options) {
  std::string host = server;
  int number = no_lb_server;
  if (extract_lb_server(number, host)) return number;
  const auto option = options.find("lb");
  if (option == options.end()) return no_lb_server;
  long long configured = 0;
  // Checked before the narrowing cast: "3000000000" fits a long long but not an int, so the
  // request goes out without an Lb line.
  if (!scan_decimal(option->second, configured) || configured < INT_MIN || configured > INT_MAX)
    return no_lb_server;
  return static_cast<int>(configured);
}

rq_response rq_response::read(const riro::http& head) {
  rq_response r;
  r.status = head.status;
  r.server = head.get_field("Server");
  const std::string state = head.get_field("State");
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(state.data(), state.data() + state.size(), value);
  // from_chars stops at the first non-digit, so "12abc" gives 12; an empty field, "+5" or an
  // overflowing number reports an error and leaves the state at 0.
  if (error == std::errc()) r.state = value;
  return r;
}

}  // namespace vopa
