/*
 * Turns a download link into the address of the join page. The link supplies the scheme, the port
 * and the command line holding the session code; the host comes from the caller. The code is
 * checked before it is put into the path, and a failure on the way is logged and leaves the result
 * empty.
 */
#include "session/join_page_url.h"

#include <algorithm>
#include <vector>

#include "base/cmdline.h"
#include "base/tokens.h"
#include "http/url.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"

namespace qor_tesna {
namespace {

std::string session_code(const vopa::url& link, vopa::errlog& log) {
  auto cmdline = link.params.find("cmdline");
  if (cmdline == link.params.end()) {
    log.log(0, "no cmdline in download link");
    return "";
  }
  std::vector<std::string> arguments;
  vopa::parse_cmdline(cmdline->second, arguments, false);
  auto connect = std::find(arguments.begin(), arguments.end(), "--connect");
  // "--connect" as the last argument has no code after it.
  if (connect == arguments.end() || connect + 1 == arguments.end()) return "";
  return *(connect + 1);
}

// The code goes into the path of the page: outside text, so nothing but
// what a session code is made of.
bool plain_code(const std::string& code) {
  return std::all_of(code.begin(), code.end(), [](char c) { return (c >= '0' && c <= '9') || c == ' '; }) &&
         code.find_first_of("0123456789") != std::string::npos;
}

}  // namespace

std::string get_join_page_url(const std::string& download_link, const std::string& host) {
  vopa::errlog log("get_join_page_url");
  std::string result;
  vopa::notify_sink("get_join_page_url", [&] {
    if (download_link.empty() || host.empty()) {
      log.log(0, "one or both parameters are empty");
      return;
    }
    std::string page_host = host;
    ::replace_all(page_host, "www-*.", "www.");
    const vopa::url link(download_link);
    const unsigned int port = link.resolve_port();
    std::string code = session_code(link, log);
    // The check must come before the blanks are replaced, as it would refuse the "%" of "%20".
    // "123 456" passes and becomes "123%20456"; blanks alone are refused.
    if (code.empty() || !plain_code(code)) {
      log.log(0, "failed to parse session code");
      return;
    }
    ::replace_all(code, " ", "%20");
    // https on 443 gets no port, while https on 8443 gets ":8443".
    const bool default_port = (link.protocol == "https" && port == 443) || (link.protocol == "http" && port == 80);
    result = link.protocol + "://" + page_host;
    if (!default_port) result += ":" + std::to_string(port);
    result += "/join/" + code;
  });
  return result;
}

}  // namespace qor_tesna
