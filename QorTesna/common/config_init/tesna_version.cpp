/*
 * Gathers the build's version facts into one name/value table closed by a null pair, which lets a
 * reader walk it without a count. The entries come from constant functions and build macros.
 */
#include "config_init/tesna_version.h"

#include "config_init/plugin_interface_all.h"
#include "config_init/tesna_agent.h"

#ifndef QOR_TESNA_SOURCE_PATH
// These fallbacks keep the table compiling when the build defines no such macros.
#define QOR_TESNA_SOURCE_PATH ""
#endif
#ifndef QOR_TESNA_BUILD_COMMAND
#define QOR_TESNA_BUILD_COMMAND ""
#endif
#ifndef QOR_TESNA_QT_VERSION
#define QOR_TESNA_QT_VERSION ""
#endif

namespace qor_tesna {

const char* tesna_version() { return "4.1.1"; }
const char* svn_version() { return "46552"; }
const char* tesna_rdate() { return "2016-05-10"; }

const version_pair* version_info() {
  // Built on the first call and shared afterwards, so the returned pointer stays valid and is not
  // the caller's to free.
  static const version_pair table[] = {
      {"version", tesna_version()},
      {"release", tesna_rdate()},
      {"revision", svn_version()},
      {"path", QOR_TESNA_SOURCE_PATH},
      {"interface", plugin_interface_all()},
      {"buildcmd", QOR_TESNA_BUILD_COMMAND},
      {"project", "QorTesna"},
      {"agent", tesna_agent()},
      {"branch", ""},
      {"platform", "linux"},
      {"compiledOn", tesna_rdate()},
      {"qtVersion", QOR_TESNA_QT_VERSION},
      {nullptr, nullptr},
  };
  return table;
}

}  // namespace qor_tesna
