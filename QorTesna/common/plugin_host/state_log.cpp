/*
 * Writes the state tree's messages and its escaped exceptions under one shared area name in the
 * log.
 */
#include "plugin_host/state_log.h"

#include "base/fmt.h"
#include "log/errlog.h"
#include "plugin_host/escaped_log.h"

namespace qor_tesna::plugin_v4 {

void state_log(const std::string& text) { vopa::errlog("state_impl").log(0, text); }

void state_log_escaped(int site) { log_escaped("state_impl", site); }

}  // namespace qor_tesna::plugin_v4
