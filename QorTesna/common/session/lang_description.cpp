// The user's text for a failure to reach or talk to the server: a
// translated prefix naming the server, then what went wrong. The results are
// rich text; what comes from outside (the address as the user gave it, an
// exception's description) is escaped so that it shows as typed and cannot
// add markup of its own.
#include <string>

#include "session/session.h"
#include "session/translator.h"
#include "text/html_escape.h"
#include "transport/auto_transport.h"

namespace qor_tesna {
namespace {

// Both prefixes are looked up in the translator with "%1%" still in place; prefix_for fills in the
// address afterwards.
const char* const server_prefix = "[output=html]Server <_arg _T=\"srv\">%1%</_arg> reported error: <br/><br/>";
const char* const connect_prefix = "[output=html]Error connecting to server <_arg _T=\"srv\">%1%</_arg>!<br/><br/>";

const char* error_source(std::int32_t code) {
  using rpc = qor::control_rpc;
  switch (code) {
    case rpc::E_PROTOCOL: return "[output=html]Protocol/network error.";
    case rpc::E_ERROR: return "[output=html]General/server error.";
    case rpc::E_NOT_EXISTING: return "[output=html]User or host does not exist.";
    case rpc::E_RESOLVE: return "[output=html]Error resolving hostname.";
    case rpc::E_NOT_ALLOWED: return "[output=html]Only privileged users are allowed to log into proxy.";
    case rpc::E_ALREADY:
      return "[output=html]Privileged user with provided username already exists, password is needed.";
    case rpc::E_PASSWORD:
      return "[output=html]Provided username/password is wrong.\nNote that the username/password is case sensitive.";
    case rpc::E_WANT_TUNNEL: return "[output=html]Only tunneled connections are available.";
    case rpc::E_NO_H225: return "[output=html]No local H.225 channel available.";
    case rpc::E_UNAVAILABLE: return "[output=html]Service unavailable.";
    case rpc::E_DISABLED: return "[output=html]Your account is disabled. Please contact administrator.";
    case rpc::E_NO_SESSION: return "[output=html]Session does not exist or not in session.";
    case rpc::E_NO_ADMIN:
      return "[output=html]User 'admin' is not allowed to get the code. Please use valid user.";
    case rpc::E_MUST_LOGIN: return "[output=html]You must login first.";
    // A code without a text of its own reads like E_ERROR.
    default: return "[output=html]General/server error.";
  }
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // searched text is not replaced again and the loop ends. The searched text must not be empty.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Translates first and fills in the address second, so the lookup key stays constant whatever the
// user typed. An empty translation becomes "-", and without a configuration the address is empty.
std::string prefix_for(const char* source, const vopa::refc_obj<configuration_i>& config) {
  std::string prefix = tr_session(source);
  if (prefix.empty()) prefix = "-";
  std::string original = config ? config->get("connect_params.original") : std::string();
  replace_all(prefix, "%1%", escape_html(original));
  return prefix;
}

}  // namespace

// The code alone picks the explanation; the exception's own description does not reach the user
// here.
std::string session::get_lang_description(const qor::control_rpc::exception& e) {
  return prefix_for(server_prefix, m_config) + tr_session(error_source(e.code()));
}

std::string session::get_lang_description(const vopa::exception& e, bool connecting) {
  std::string prefix = prefix_for(connecting ? connect_prefix : server_prefix, m_config);
  // Outside the connecting phase the result is the server prefix alone, without the description.
  if (!connecting) return prefix;
  std::string description = e.description();
  // This one description is a fixed text of the transport selection, so it can be translated.
  // Other descriptions are shown untranslated and escaped.
  if (description == vopa::find_transport_e) return prefix + tr_session("[output=html]" + description);
  // Escaping comes before the line breaks are converted, otherwise the inserted "<br/>" would be
  // escaped too. "a<b", CR, LF, "c" ends up as "a&lt;b<br/>c".
  std::string shown = escape_html(description);
  replace_all(shown, "\r", "");
  replace_all(shown, "\n", "<br/>");
  return prefix + shown;
}

}  // namespace qor_tesna
