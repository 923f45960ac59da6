// Stand-ins until the merge of the server's list and the download hand-back
// land in their own file, which replaces this one.
#include "log/errlog.h"
#include "qor_tesna_plugin_v4_impl/plugins.h"

namespace qor_tesna {

void plugins::query_server_plugins() {
  if (const program_ref p = program_ifc()) vopa::errlog(p->name.c_str()).log(0, "query_server_plugins");
}

void plugins::plugins_prepare_download(const vopa::refc_obj<plugin_def>&) {}

}  // namespace qor_tesna
