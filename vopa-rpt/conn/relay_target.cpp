/*
 * Forms the host and load-balancer number of the relay destination from the configured pattern and
 * either a given address or the server named in an HTTP answer. Text from a "Server" field passes
 * get_server_from_serverfield and server_name_allowed before it reaches set_target; an address
 * handed straight to set_target skips that check. A "*" becomes a label built from the address
 * that save_my_ip stored earlier, so the user's settings link one connection's result to later
 * targets.
 */
#include "conn/relay_target.h"

#include <algorithm>
#include <vector>

#include "log/errlog.h"
#include "base/fmt.h"
#include "runtime/random.h"
#include "base/tokens.h"
#include "conn/lb_server.h"
#include "conn/server_name.h"
#include "base/ip_address.h"
#include "settings/config_store.h"

namespace vopa {
namespace {

const char log_area[] = "AutoTransport";

// How much of a refused server name goes into the log line; the writer
// escapes control bytes, the cap keeps a hostile field from filling the log.
constexpr std::size_t logged_name_limit = 64;

char random_letter() { return static_cast<char>('a' + vopa::rand() % 26); }

// Sixteen letters, 'a' to 'p', encode four bits each, so the result fits a host label: byte 192
// (0xc0) gives "ma", byte 10 (0x0a) gives "ak".
void append_byte_letters(std::string& label, const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    label += static_cast<char>('a' + (bytes[i] >> 4));
    label += static_cast<char>('a' + (bytes[i] & 0x0f));
  }
}

std::string capped_for_log(const std::string& text) {
  if (text.size() <= logged_name_limit) return text;
  return text.substr(0, logged_name_limit) + "...";
}

}  // namespace

bool dns_lb_mode(const std::string& pattern, const std::string& address) {
  return pattern.starts_with("geo*.") && ip_address::is_ipv4(address);
}

std::string without_ports(const std::string& text) { return text.substr(0, text.find(':')); }

bool set_target(std::pair<std::string, int>& target, const std::string& pattern,
                const std::string& address, const set_target_opts* opts) {
  std::string host = address;
  int number = no_lb_server;
  // The result can be ignored: without a prefix both arguments stay as they are, and number
  // remains no_lb_server.
  extract_lb_server(number, host);

  // Tested on the host without its prefix, since "-5-.10.1.2.3" as a whole is no IPv4 literal.
  // This branch does not look at keep_address and returns true even when the target comes out the
  // same.
  if (dns_lb_mode(pattern, host)) {
    unsigned char raw[4];
    ip_address::ipv4_to_raw(raw, host);
    std::string dashed = ip_address::ipv4_from_raw(raw);
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    // An original destination may carry its port list; the address is a host.
    target.first = "qortesna-" + dashed + ".randip" + without_ports(pattern.substr(4));
    target.second = number;
    errlog(log_area).log(0, format("destination address was set to [%1%] (DNS load balancer mode)",
                                   lb_string(target)));
    return true;
  }

  if (opts && opts->keep_address && ip_address::is_ip(*opts->keep_address))
    host = *opts->keep_address;
  else
    host = expand_star(host, pattern);

  // An expanded "*" ends in fresh random letters, so such an address nearly always counts as
  // changed, even when the same text is passed again.
  if (host == target.first && number == target.second) return false;
  target.first = host;
  target.second = number;
  errlog(log_area).log(0, format("destination address was set to [%1%]", lb_string(target)));
  return true;
}

bool set_target_serverfield(std::pair<std::string, int>& target, const std::string& pattern,
                            const std::string& field, const set_target_opts* opts) {
  const std::string server = get_server_from_serverfield(field);
  if (server.empty()) return false;
  // The check sees the name before expansion. It refuses a "*", so a name from the field passes
  // through expand_star unchanged.
  if (!server_name_allowed(server, pattern)) {
    errlog(log_area).log(
        0, format("ignoring server name [%1%]: not a host name in the relay domain [%2%]",
                  capped_for_log(server), relay_domain(pattern)));
    return false;
  }
  return set_target(target, pattern, server, opts);
}

bool set_target(std::pair<std::string, int>& target, const std::string& pattern,
                const riro::http& response, const set_target_opts* opts) {
  return set_target_serverfield(target, pattern, response.get_field("Server"), opts);
}

std::string get_server_from_serverfield(const std::string& field) {
  std::vector<std::string> words;
  get_tokens(&words, field, ' ');
  if (words.size() >= 3) return words[2];
  if (words.size() == 2) return words[1];
  return {};
}

std::string get_server_from_serverfield(const riro::http& response) {
  return get_server_from_serverfield(response.get_field("Server"));
}

std::string expand_star(const std::string& text, const std::string& pattern) {
  std::string out;
  for (char c : text) {
    // Each "*" draws its own random letters, so two of them in one text normally differ. With an
    // empty pattern no setting is read and the label is purely random.
    if (c == '*')
      out += my_ip_label(pattern.empty() ? std::string() : my_saved_ip(pattern));
    else
      out += c;
  }
  return out;
}

// The IPv4 form has 4 + 8 + 4 = 16 characters and the IPv6 form 4 + 32 + 4 = 40, both within the
// 63 that DNS allows a label.
std::string my_ip_label(const std::string& saved_ip) {
  std::string label;
  int random_letters = 7;
  if (ip_address::is_ipv4(saved_ip)) {
    unsigned char raw[4];
    ip_address::ipv4_to_raw(raw, saved_ip);
    label = "myip";
    append_byte_letters(label, raw, 4);
    random_letters = 4;
  } else if (ip_address::is_ipv6(saved_ip)) {
    unsigned char raw[16];
    ip_address::ipv6_to_raw(raw, saved_ip);
    label = "myiz";
    append_byte_letters(label, raw, 16);
    random_letters = 4;
  }
  for (int i = 0; i < random_letters; ++i) label += random_letter();
  return label;
}

std::string boost_transport_tgt(const std::string& pattern) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern;
  std::string rest = pattern.substr(star + 1);
  // Without a dot after the "*" the rest stays whole: "relay*x" gives "x". A port list is kept
  // too, so "geo*.example.com:443" gives ".example.com:443".
  const std::size_t dot = rest.find('.');
  if (dot != std::string::npos) rest.erase(0, dot);
  return rest;
}

// The user setting that holds the public IP address last reported for a
// relay domain; the domain follows it.
const char saved_ip_folder[] = "AutoTransport/Last public IP/";

// Must build the same key as save_my_ip. "geo*.example.com" and "relay*.example.com" share one
// stored address, while a pattern without "*" has its full text as the key.
std::string my_saved_ip(const std::string& pattern) {
  return riro::get_config_string_ex(riro::CurrentUser, saved_ip_folder + boost_transport_tgt(pattern),
                                    nullptr);
}

void save_my_ip(const std::string& pattern, const std::string& ip) {
  riro::set_config_string_ex(riro::CurrentUser, saved_ip_folder + boost_transport_tgt(pattern), ip,
                             riro::Persistent);
}

}  // namespace vopa
