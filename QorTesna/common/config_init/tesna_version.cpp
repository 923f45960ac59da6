#include "config_init/tesna_version.h"

namespace qor_tesna {

const char* tesna_version() { return "4.1.1"; }

}  // namespace qor_tesna
