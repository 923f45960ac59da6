// Stand-in until the desk's recording and chat transcript hooks land in
// their own files, which replace this one: nothing is installed.
#include "qor_tesna_plugin_v4_impl/plugins.h"

namespace qor_tesna::plugin_v4 {

void install_desk_hooks(const program_ref&) {}

}  // namespace qor_tesna::plugin_v4
