// The command-line half of the start-up loader: program arguments and
// argument files become "app_args", the per-event option strings become
// "app_on"/"app_run" keys and the session options keys under "options",
// "auth" and "app_on.load.connect".
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cmdline.h"
#include "base/fmt.h"
#include "base/url_encoding.h"
#include "config_init/argument_file.h"
#include "config_init/configuration_init.h"
#include "config_init/secret_redaction.h"
#include "http/cgi_params.h"
#include "json/json_path.h"
#include "log/errlog.h"

namespace qor_tesna {

namespace {

using string_map = std::map<std::string, std::string>;

// Its length is also the offset of the event name: "--on-load" leaves "load".
constexpr std::string_view event_prefix = "--on-";

// An accepted name becomes a key component below "app_on"; read_cmdline drops the option string of
// any other event.
bool is_event(std::string_view event) {
  for (const std::string_view known : {"load", "join", "connect", "disconnect", "close"}) {
    if (event == known) return true;
  }
  return false;
}

// Options whose value is a secret: the log and "app_args" never show it.
bool takes_secret(std::string_view option) {
  // Callers test the argument in front of a value. A new secret option added here is hidden both
  // from the log line and from "app_args".
  return option == "--password" || option == "--web-login";
}

// The arguments for the log line, joined with blanks: secrets left out,
// secret parameters of connect options and option strings redacted.
std::string logged_arguments(const std::vector<std::string>& arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view before = i > 0 ? std::string_view(arguments[i - 1]) : std::string_view();
    // The value is skipped before the blank is added, so no gap remains: "--username", "ann",
    // "--password", "x", "--auto-close" are logged as "--username ann --password --auto-close".
    if (takes_secret(before)) continue;
    if (!out.empty()) out += ' ';
    if (before == "--conn-options") {
      out += redact_query(arguments[i]);
    } else if (before.starts_with(event_prefix)) {
      out += redact_option_string(arguments[i]);
    } else {
      out += arguments[i];
    }
  }
  return out;
}

// The pairs whose names may stand as one key component; the rest are
// logged and dropped, so outside text never adds a level, an index or an
// array element to the tree.
string_map plain_keys_only(const string_map& params, const char* area, const std::string& where) {
  string_map kept;
  for (const auto& [name, value] : params) {
    if (qorjson::is_plain_key(name)) {
      kept.emplace(name, value);
    } else {
      // Logs the name without its value, so a dropped secret does not reach the log.
      vopa::errlog(area).log(0, vopa::format("%1%: parameter \"%2%\" skipped", where, name));
    }
  }
  return kept;
}

// The failure in flight while storing an option string. Never throws.
void log_failure(const std::string& event, const std::string& option) noexcept {
  try {
    std::string why;
    try {
      // Rethrows the exception being handled to learn its type, so this function may be called
      // only from inside a catch block; with no exception in flight, the bare throw would end the
      // process.
      throw;
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "unknown exception";
    }
    vopa::errlog("append_options")
        .log(0, vopa::format("%1%: %2% not stored: %3%", event, redact_option_string(option), why));
  } catch (...) {
    // Nowhere left to report to.
  }
}

}  // namespace

// Matches one option at index. On success with take_value, index moves to the value: for
// "--username", "ann" it goes from 0 to 1. On failure it is unchanged. The value is taken as it
// stands, even if it begins with "--", and an option that lacks its value at the end of the list
// does not match.
bool get_arg_value(const std::vector<std::string>& arguments, const std::string& name,
                   std::size_t& index, bool take_value) {
  if (index >= arguments.size() || arguments[index] != name) return false;
  if (!take_value) return true;
  if (index + 1 >= arguments.size()) return false;
  ++index;
  return true;
}

bool configuration_init::read_cmdline_file(const std::string& path, bool nested,
                                           std::vector<std::string>* arguments) {
  const argument_file_text file = read_argument_file(path);
  if (!file.refusal.empty()) {
    vopa::errlog("configuration_init")
        .log(0, vopa::format("argument file %1% not read: %2%", path, file.refusal));
  }
  // An empty file counts as not read, and arguments stays untouched. start_app relies on the
  // result to decide whether to try the fallback argument file.
  if (file.text.empty()) return false;
  read_cmdline(file.text, nested, arguments);
  return true;
}

void configuration_init::read_cmdline(const std::string& text, bool nested,
                                      std::vector<std::string>* arguments) {
  std::vector<std::string> parsed;
  vopa::parse_cmdline(text, parsed, true);
  read_cmdline(parsed, nested);
  // Handed over after loading, because the move empties parsed.
  if (arguments) *arguments = std::move(parsed);
}

void configuration_init::read_cmdline(const std::vector<std::string>& arguments, bool nested) {
  // This first pass collects "app_args" and loads the named files on the spot, so their arguments
  // take the place of "--cmd" and its path: "--a", "--cmd", "f", "--b" with "--c" in f gives
  // "--a", "--c", "--b".
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--cmd") {
      set("app_args[]", arguments[i]);
      continue;
    }
    if (i + 1 >= arguments.size()) break;
    const std::string& path = arguments[++i];
    // An argument file names no further argument files.
    if (!nested) read_cmdline_file(path, true);
  }

  // Events are handled in a second pass, after the named files have stored theirs, so for the same
  // parameter this list's value replaces the one from a file.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.starts_with(event_prefix)) {
      if (i + 1 >= arguments.size()) break;
      // The option string is consumed even when the event turns out to be unknown, so it is not
      // examined as an argument itself.
      const std::string& option = arguments[++i];
      const std::string event = argument.substr(event_prefix.size());
      if (is_event(event)) append_options(event, option);
    } else if (argument == "--open-at-end" && i + 1 < arguments.size()) {
      // Shorthand for a "--on-disconnect" option string. The URL is encoded because append_options
      // splits its input at '?', '&' and '='.
      const std::string& url = arguments[++i];
      append_options("disconnect",
                     "main?open_url=" + vopa::urlencode(url, vopa::urlencode_strict, true));
    }
  }
}

void configuration_init::append_options(const std::string& event, const std::string& option) {
  try {
    // Text without '?' is a query for the page "main", so "a=1" sets a there, while "chat?a=1&b=2"
    // sets a and b for the page "chat".
    std::string page = "main";
    std::string query = option;
    if (option.find('?') != std::string::npos) {
      vopa::cgi_parse_path_param(option, &page, &query, nullptr, false);
    }
    string_map params = vopa::cgi_parse_param(query, '&', '=');
    // These five flags may be given to "main" but are stored for "customization":
    // "disable_signup=true&x=2" becomes app_on.load.customization.disable_signup and
    // app_on.load.main.x. Other customization flags have to name their page, as in
    // "customization?disable_signup=true".
    if (event == "load" && page == "main") {
      string_map customization;
      for (const char* name : {"disable_signup", "disable_forgot_password", "disable_dashboard",
                               "disable_computers", "disable_grid_selector"}) {
        const auto found = params.find(name);
        if (found == params.end()) continue;
        // The loop runs over the names and not over params, so taking an entry out does not
        // disturb it.
        customization.insert(params.extract(found));
      }
      if (!customization.empty()) append_options(event, "customization", customization);
    }
    // When the flags above were the whole query, nothing is left for "main" and "app_run.main" is
    // not set by this string.
    if (!params.empty()) append_options(event, page, params);
  } catch (...) {
    // What parsed before the failure stays stored.
    log_failure(event, option);
  }
}

void configuration_init::append_options(const std::string& event, const std::string& page,
                                        const string_map& params) {
  // Both names become key components, so an unsuitable one rejects the whole string rather than a
  // single parameter.
  if (!qorjson::is_plain_key(event) || !qorjson::is_plain_key(page)) {
    vopa::errlog("append_options").log(0, vopa::format("%1%.%2%: skipped", event, page));
    return;
  }
  const std::string where = event + "." + page;
  const string_map kept = plain_keys_only(params, "append_options", where);
  vopa::errlog("append_options")
      .log(0, vopa::format("%1%.%2%: %3%", event, page,
                           redact_query(vopa::cgi_get_param(kept, vopa::urlencode_strict))));
  // Entries from earlier option strings stay unless the same name comes again. The "app_run" key
  // follows the parameters, so whoever reacts to it finds them stored; it names the page without
  // the event.
  m_tree->append("app_on." + where, kept);
  set("app_run." + page, "true");
}

void configuration_init::check_cmdline(std::vector<std::string>* list) {
  // The list holds the arguments of the sources in the order they were read. Later options
  // overwrite the same keys, so with start_app's order the program's own "--username" wins over
  // one from an argument file.
  const std::vector<std::string> arguments = m_tree->get_vector("app_args");
  vopa::errlog("configuration")
      .log(0, vopa::format("checking %1% cmdline arguments: \"%2%\"", arguments.size(),
                           logged_arguments(arguments)));

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::size_t at = i;
    auto option = [&](const char* name, bool take_value) {
      // Restarts from the current argument for each name tried; after a match, at is the value's
      // index, or the option's own for a flag.
      at = i;
      return get_arg_value(arguments, name, at, take_value);
    };
    if (option("--output-file", true)) {
      set("options.code-output-file", arguments[at]);
    } else if (option("--auto-close", false)) {
      set("options.auto_close", "true");
    } else if (option("--session-message", true)) {
      set("options.session-message", arguments[at]);
    } else if (option("--proxy-notification", true)) {
      set("options.proxy-notification", arguments[at]);
    } else if (option("--proxy-address", true)) {
      set("app_on.load.connect.connect", arguments[at]);
      set("app_on.load.connect.original", arguments[at]);
    } else if (option("--proxy-address-hint", true)) {
      set("app_on.load.connect.hint", arguments[at]);
    } else if (option("--httpt-port", true)) {
      set("app_on.load.connect.httpt_port", arguments[at]);
    } else if (option("--conn-options", true)) {
      // Names pass the plain-key filter because they come from outside text: "retry=3&a.b=1"
      // stores app_on.load.connect.retry and skips "a.b". Values set earlier by "--proxy-address"
      // stay unless a pair has the same name.
      m_tree->append("app_on.load.connect",
                     plain_keys_only(vopa::cgi_parse_param(arguments[at], '&', '='),
                                     "configuration", "--conn-options"));
    } else if (option("--force-transport", true)) {
      set("app_on.load.connect.force", arguments[at]);
    } else if (option("--username", true)) {
      set("auth.username", arguments[at]);
    } else if (option("--password", true)) {
      set("auth.password", arguments[at]);
    } else if (option("--web-login", true)) {
      set("auth.weblogin", arguments[at]);
    } else {
      continue;
    }
    // Steps over the consumed value, which could otherwise be taken for an option of its own.
    i = at;
  }

  // Session nodes, plug-ins and the user interface read "app_args"; the
  // secrets are kept only in "auth", "app_on.load.connect" and in the list
  // handed back.
  std::vector<std::string> shown = arguments;
  bool hidden = false;
  // Looks back into arguments, not shown, because an earlier round may have blanked the entry
  // there. Secrets become "" instead of being removed, so positions stay the same: "--password",
  // "x" turns into "--password", "".
  for (std::size_t i = 1; i < shown.size(); ++i) {
    std::string value = takes_secret(arguments[i - 1])           ? std::string()
                        : arguments[i - 1] == "--conn-options" ? redact_query(arguments[i])
                                                               : arguments[i];
    if (value == shown[i]) continue;
    shown[i] = std::move(value);
    hidden = true;
  }
  // Written back only after a real change, which spares watchers of "app_args" a needless
  // notification.
  if (hidden) m_tree->set_vector("app_args", shown);

  // Hands out the list as read at the top, with the secrets still in it; in start_app it replaces
  // the program's own arguments and goes on to create_notification.
  if (list) *list = arguments;
}

}  // namespace qor_tesna
