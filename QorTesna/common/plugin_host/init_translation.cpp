/*
 * Translates a text for a plug-in, fills in the arguments and hands the result to the plug-in's
 * callback. The host's own work is finished before the callback, so a failure there returns 1
 * without calling it.
 */
#include "plugin_host/init_translation.h"

#include "base/tokens.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/escaped_log.h"
#include "session/translator.h"

namespace qor_tesna::plugin_v4 {
namespace {

// Where a text callback of a plug-in let an exception out.
constexpr int site_text_callback = 10;

}  // namespace

std::int32_t translate_for_plugin(const char* context, const char* source,
                                  const std::map<std::string, std::string>& arguments,
                                  plugin_abi::init_ifc::text_fn done, void* user) noexcept {
  vopa::netbuf text;
  try {
    if (!context || !source || !done) return 1;
    std::string translated = get_translator()->translate(context, source);
    // Each pass works on the text already changed: with a=b and b=c, the source "a" ends as "c".
    for (const auto& [key, value] : arguments) ::replace_all(translated, key, value);
    text.append(translated);
  } catch (...) {
    return 1;
  }
  try {
    // The buffer lives in this stack frame, so the callback must copy whatever it wants to keep.
    done(user, xapi_in<vopa::netbuf>(&text));
    return 0;
  } catch (...) {
    log_escaped("translate", site_text_callback);
    return 1;
  }
}

}  // namespace qor_tesna::plugin_v4
