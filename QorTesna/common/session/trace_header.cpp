#include "session/trace_header.h"

#include "base/fmt.h"
#include "config_init/instant_app.h"
#include "config_init/tesna_version.h"
#include "log/errlog.h"

namespace qor_tesna {

void dump_trace_header() {
  vopa::errlog out("start");
  out.log(0, "--START--");
  for (const version_pair* row = version_info(); row && row->name; ++row) {
    if (!row->value) break;  // a row without a value ends what can be written
    out.log(0, vopa::format("  %1%:%2%", row->name, row->value));
  }
  out.log(0, vopa::format("instant version: %1%", vopa::instant_app));
}

}  // namespace qor_tesna
