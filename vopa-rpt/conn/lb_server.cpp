#include "conn/lb_server.h"

#include "base/number_text.h"

namespace vopa {
namespace {

// The int at the start of text, read as "%d" reads it; an out-of-range
// number reads as none.
bool scan_int(const std::string& text, int& value) {
  long long number = 0;
  if (!scan_decimal(text, number) || number < INT_MIN || number > INT_MAX) return false;
  value = static_cast<int>(number);
  return true;
}

}  // namespace

bool extract_lb_server(int& server, std::string& host) {
  if (host.size() < 4 || host[0] != '-') return false;
  const std::size_t end = host.find("-.", 1);
  if (end == std::string::npos) return false;
  int number = 0;
  if (!scan_int(host.substr(1, end - 1), number)) return false;
  server = number;
  host.erase(0, end + 2);
  return true;
}

void set_lb_server(int server, std::string& host) {
  int removed = 0;
  while (extract_lb_server(removed, host)) {
  }
  host.insert(0, "-" + std::to_string(server) + "-.");
}

std::string lb_string(const std::pair<std::string, int>& target) {
  std::string text = target.first;
  if (target.second != no_lb_server) set_lb_server(target.second, text);
  return text;
}

}  // namespace vopa
