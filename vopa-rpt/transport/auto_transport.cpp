/*
 * Turns the connection options into a list of candidates, each a method with addresses, a port and
 * a priority. init does this once: it merges stored options, splits the destination into host and
 * ports, forms the targets and crosses them with the methods. Boost, force and the last successful
 * attempt then change the priorities, in that order, before a final stable sort. The options map
 * is shared state that init itself edits, so its early steps decide what the later ones read.
 */
#include "transport/auto_transport.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "base/ip_address.h"
#include "base/number_text.h"
#include "base/strings.h"
#include "base/tokens.h"
#include "base/wildcard.h"
#include "conn/additional_servers.h"
#include "conn/connect_options.h"
#include "conn/lb_server.h"
#include "conn/relay_target.h"
#include "log/fmt_dbg.h"
#include "net/destination_list.h"
#include "runtime/random.h"
#include "transport/transport_method.h"

namespace vopa {
namespace {

fmt_dbg log_line() { return fmt_dbg(AutoTransport::log_area); }

// Higher priorities first; candidates of equal priority keep their order.
void sort_candidates(std::vector<AutoTransport::cmd>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const AutoTransport::cmd& a, const AutoTransport::cmd& b) { return a.priority > b.priority; });
}

// The method names of a "force" or "boost" option.
std::vector<std::string> method_list(const std::string& text) {
  std::vector<std::string> names;
  get_tokens(&names, text, " ,;");
  return names;
}

// Bounds the backtracking of an address pattern; a relay address has a
// few "*" at most.
constexpr int address_match_limit = 100000;

}  // namespace

// One destination formed for the list: its address and load-balancer number,
// and the address as it stood before each "*" became a fresh random label,
// which a remembered attempt of an earlier selection still matches.
struct AutoTransport::target {
  std::pair<std::string, int> formed{std::string(), no_lb_server};
  std::string unexpanded;

  bool matches(const std::string& address) const {
    if (address == formed.first) return true;
    // Without a "*" nothing was random, so only the exact address counts.
    if (unexpanded.find('*') == std::string::npos) return false;
    try {
      return match_wildcard(address, unexpanded, address_match_limit);
    } catch (const exception&) {
      // A pattern that cannot be matched within the limit counts as no match instead of ending the
      // selection.
      return false;
    }
  }
};

AutoTransport::AutoTransport(const std::map<std::string, std::string>& options, std::string& last_success)
    : last_success(last_success), test(options.count("test") > 0), options(options) {}

void AutoTransport::set_report(transport_report_fn fn, void* data) {
  report = fn;
  report_data = data;
}

void AutoTransport::set_httpt_password(object<httpt_password> provider) { password = std::move(provider); }

void AutoTransport::set_filter(object<AutoTransportFilter> new_filter) { filter = std::move(new_filter); }

bool AutoTransport::has(const char* name) const { return options.count(name) > 0; }

std::string AutoTransport::option(const char* name) const {
  auto found = options.find(name);
  return found == options.end() ? std::string() : found->second;
}

void AutoTransport::init() {
  // Set first: a failed build is not repeated.
  if (initialized) return;
  initialized = true;
  fmt_dbg log = log_line();

  // Done before the other options are read, so that those reads see the merged map.
  if (option("noreadopt").empty()) {
    const std::string product = option("product");
    if (!product.empty()) import_connect_options(options, product);
    import_connect_options(options, "");
  }

  std::string connect = option("connect");
  const std::string tunnel_ports = option("httpt_port");
  if (!tunnel_ports.empty()) {
    bool append = true;
    // A bare IPv6 address needs brackets before a port can follow: 2001:db8::1 with port 8080
    // becomes [2001:db8::1]:8080. In other text a colon means that a port is already there, and
    // httpt_port is ignored.
    if (ip_address::is_ipv6(connect))
      connect = "[" + connect + "]";
    else if (connect.find(':') != std::string::npos)
      append = false;
    if (append) {
      connect += ":" + tunnel_ports;
      options["connect"] = connect;
      log.fmt_verbose("added [:%1%] to destination", tunnel_ports);
    }
  }

  log.fmt_verbose("destination: [%1%]", option("connect"));
  log.fmt_verbose("original destination: [%1%]", option("original"));
  if (auto additional = options.find("additional"); additional != options.end()) {
    // An option that is present but empty is still saved; only its log line is left out.
    save_additional(option("original"), additional->second);
    if (!additional->second.empty()) log.fmt_verbose("additional: [%1%]", additional->second);
  }

  std::string host;
  std::vector<int> ports;
  get_procid(connect, host, ports);
  std::vector<int> direct_ports;
  // Ports 80 and 443 become the http and https flags and are not tried as direct ports. Ports 80
  // and 5000 give http=1 and direct_ports {5000}.
  for (int port : ports) {
    if (port == 80) {
      log.fmt_verbose("port 80 requested, adding HTTP to list");
      options["http"] = "1";
    } else if (port == 443) {
      log.fmt_verbose("port 443 requested, adding HTTPS to list");
      options["https"] = "1";
    } else {
      direct_ports.push_back(port);
    }
  }

  const std::vector<target> targets = make_targets(host);

  log.fmt_verbose("direct ports: [%1%], HTTP=%2%, HTTPS=%3%", riro::join(",", direct_ports), option("http"),
                  option("https"));
  // The first direct port stands in for a tunnel port that was not requested. Ports 443 and 5000
  // give HTTPS 443 and HTTP 5000; port 443 alone leaves HTTP at 0, which add_candidates skips.
  const int first_direct = direct_ports.empty() ? 0 : direct_ports.front();
  const int http_port = has("http") ? 80 : first_direct;
  const int https_port = has("https") ? 443 : first_direct;
  log.fmt_verbose("HTTP tunnel port: %1%, HTTPS tunnel port: %2%", http_port, https_port);

  if (!option("mtu").empty()) {
    mtu = destringify<int>(option("mtu"));
    log.fmt_verbose("MTU = %1%", mtu);
  }

  const std::vector<std::string> force_names = method_list(option("force"));
  // Maps each name to its place in the list. A repeated name keeps its last place: "a,b,a" gives
  // a=2 and b=1.
  for (std::size_t i = 0; i < force_names.size(); ++i) forced[force_names[i]] = static_cast<int>(i);
  if (!forced.empty()) {
    std::vector<std::string> shown;
    for (const auto& [name, at] : forced) shown.push_back(stringify(name, " (", at, ")"));
    log.fmt_verbose("forcing transports [%1%]", riro::join(" | ", shown));
  }

  if (!option("retry").empty()) {
    const int passes = destringify<int>(option("retry"));
    const int interval = option("retry_interval").empty() ? 10 : destringify<int>(option("retry_interval"));
    // An interval of 0 is accepted; a count below 1 or a negative interval leaves the retry
    // settings untouched.
    if (passes > 0 && interval >= 0) {
      log.fmt_verbose("will retry %1% times, interval: %2% secs", passes, interval);
      retry = passes;
      retry_interval = interval;
    }
  }

  connect_timeout = option("connect_timeout").empty() ? 0 : destringify<long>(option("connect_timeout"));

  // The order matters: the boost is computed from the size of the full list, regroup_forced
  // replaces the priorities including any boost, and the remembered attempt must be placed after
  // that renumbering to stay on top.
  add_candidates(targets, http_port, https_port, direct_ports);
  apply_boost();
  if (!forced.empty()) regroup_forced();
  if (!last_success.empty()) put_last_success_first(targets);
  sort_candidates(transports);

  // Dropped before the next line, so a disabled filter is not configured.
  if (option("rqueue") == "false") filter = object<AutoTransportFilter>();
  if (filter) filter.get()->configure(options, last_success, report, report_data, password);
  log.fmt_verbose("initialized");
}

std::vector<AutoTransport::target> AutoTransport::make_targets(const std::string& host) {
  std::vector<std::string> destinations{host};
  std::size_t limit = 3;
  const std::string hint = option("hint");
  if (ip_address::is_ip(hint)) {
    // The hint goes ahead of the host and raises the limit from 3 to 4, so there is room for two
    // additional servers with or without it.
    destinations.insert(destinations.begin(), hint);
    log_line().fmt_verbose("using hint %1%", hint);
    limit = 4;
  }
  std::vector<std::string> additional = get_additional(option("additional"));
  // Shuffles from the back: with three servers, index 2 is swapped with one of 0 to 2, then index
  // 1 with one of 0 to 1. The loop below takes servers from the front until the limit is reached,
  // so the shuffle decides which ones are used.
  for (std::size_t i = additional.size(); i > 1; --i)
    std::swap(additional[i - 1], additional[static_cast<std::size_t>(vopa::rand()) % i]);
  for (const std::string& server : additional) {
    if (destinations.size() >= limit) break;
    if (!server.empty()) destinations.push_back(server);
  }

  const std::string pattern = option("original");
  // Read as "%d" reads it; a number beyond int is none.
  long long configured_lb = 0;
  const bool have_lb = scan_decimal(option("lb"), configured_lb) && configured_lb >= INT_MIN &&
                       configured_lb <= INT_MAX;
  std::vector<target> targets;
  std::vector<std::string> shown;
  for (const std::string& destination : destinations) {
    target t;
    set_target(t.formed, pattern, destination, nullptr);
    // A load-balancer number found while forming the target wins; the "lb" option only fills the
    // gap.
    if (t.formed.second == no_lb_server && have_lb) t.formed.second = static_cast<int>(configured_lb);
    // What set_target expanded: the destination without its load-balancer
    // prefix.
    t.unexpanded = destination;
    int ignored = 0;
    extract_lb_server(ignored, t.unexpanded);
    shown.push_back(lb_string(t.formed));
    targets.push_back(std::move(t));
  }
  log_line().fmt_verbose("connection list: [%1%]", riro::join(",", shown));
  return targets;
}

// Applies the force list first, then the exclusions. "nodirect" and "nooldhttp" work by being
// present, even with an empty value.
bool AutoTransport::method_allowed(const std::string& method) const {
  if (!forced.empty() && forced.count(method) == 0) return false;
  const transport_method* known = find_transport_method(method);
  // A name missing from the table is let through; a remembered attempt may carry one.
  if (!known) return true;
  return known->kind == transport_kind::direct ? !has("nodirect") : !has("nooldhttp");
}

void AutoTransport::add_candidates(const std::vector<target>& targets, int http_port, int https_port,
                                   const std::vector<int>& direct_ports) {
  const std::string original = option("original");
  int start = 1000;
  for (const target& t : targets) {
    // Each target starts one below the previous one, so their ranges overlap. With three
    // candidates each, the first target gets 1000, 999, 998 and the second 999, 998, 997. On a tie
    // the stable sort keeps the earlier target first, so the second target's best method is tried
    // before the first target's third.
    int priority = start--;
    for (const transport_method& method : transport_methods()) {
      if (!method_allowed(method.name)) continue;
      // A direct method gets one candidate for each direct port, a tunnel method at most one;
      // without a port the method adds nothing and uses up no priority.
      std::vector<int> method_ports;
      if (method.port == method_port::direct)
        method_ports = direct_ports;
      else if (const int port = method.port == method_port::http ? http_port : https_port; port != 0)
        method_ports.push_back(port);
      for (int port : method_ports) {
        cmd candidate;
        candidate.method = method.name;
        candidate.addresses.push_back(t.formed.first);
        if (method.needs_original) candidate.addresses.push_back(original);
        candidate.ports.push_back(static_cast<unsigned short>(port));
        candidate.priority = priority--;
        candidate.lb = t.formed.second;
        transports.push_back(std::move(candidate));
      }
    }
  }
}

void AutoTransport::apply_boost() {
  const std::string boost = option("boost");
  if (boost.empty()) return;
  // One more than the list size exceeds the spread of priorities, so boosted candidates pass the
  // others and keep their own order. Two targets with three candidates each span 1000 to 997; the
  // value is 7, and the lowest boosted priority, 1004, still beats 1000.
  const int value = static_cast<int>(transports.size()) + 1;
  const std::vector<std::string> names = method_list(boost);
  for (cmd& candidate : transports) {
    if (std::find(names.begin(), names.end(), candidate.method) == names.end()) continue;
    log_line().fmt_verbose("boosting type [%1%] +%2%", candidate.method, value);
    candidate.priority += value;
  }
}

void AutoTransport::regroup_forced() {
  // Sorted first, because the loop below copies each method's candidates in list order.
  sort_candidates(transports);
  // The map runs by name, so the pairs put the position first to sort by the order given in the
  // option.
  std::vector<std::pair<int, std::string>> groups;
  for (const auto& [name, at] : forced) groups.emplace_back(at, name);
  std::sort(groups.begin(), groups.end());
  std::vector<cmd> regrouped;
  // Numbers run on across the groups: for "b,a" with two candidates each, b gets 1000 and 999, a
  // gets 998 and 997.
  int priority = 1000;
  for (const auto& group : groups) {
    for (const cmd& candidate : transports) {
      if (candidate.method != group.second) continue;
      regrouped.push_back(candidate);
      regrouped.back().priority = priority--;
    }
  }
  transports = std::move(regrouped);
}

void AutoTransport::put_last_success_first(const std::vector<target>& targets) {
  fmt_dbg log = log_line();
  log.fmt_verbose("Moving last successful connection attempt to the top");
  cmd remembered;
  try {
    remembered = read_stored_form(last_success);
  } catch (const exception& e) {
    // Kept, it would fail every later selection the same way.
    log.fmt_verbose("dropping the unreadable last successful connection attempt: %1%", e.description());
    last_success.clear();
    return;
  }
  const target* at = nullptr;
  if (!remembered.addresses.empty()) {
    for (const target& t : targets)
      if (t.matches(remembered.addresses.front())) at = &t;
  }
  if (!at || !method_allowed(remembered.method)) {
    log.fmt_verbose("the last successful connection attempt (%1%) does not fit the options", remembered.method);
    // Unlike an unreadable attempt, this one is kept, as it may fit a selection with other
    // options.
    return;
  }
  // The candidate the remembered attempt stands for, as this list formed
  // it: for a relay address with "*" only the random letters differ.
  cmd current = remembered;
  // The front address exists here, since a target is only looked up when the list of addresses is
  // not empty.
  current.addresses.front() = at->formed.first;
  const std::string same[] = {stored_form(remembered), stored_form(current)};
  // Lies above the numbering that starts at 1000, so the sort that ends init leaves this attempt
  // in front.
  remembered.priority = 9999;
  std::vector<cmd> list{remembered};
  for (cmd& candidate : transports) {
    const std::string stored = stored_form(candidate);
    // Candidates equal to either form are left out, so the remembered attempt does not appear a
    // second time under its old or its new random label.
    if (stored != same[0] && stored != same[1]) list.push_back(std::move(candidate));
  }
  transports = std::move(list);
}

// Runs get_next once in test mode from the first position, without a sink. The mode and position
// are put back afterwards even if it throws, so a selection in progress continues where it was.
void AutoTransport::get_transports() {
  const bool saved_test = test;
  const int saved_position = position;
  test = true;
  position = 0;
  try {
    get_next(object<rptTransportSink>(), false, 0, nullptr, nullptr, nullptr);
  } catch (...) {
  }
  test = saved_test;
  position = saved_position;
}

}  // namespace vopa
