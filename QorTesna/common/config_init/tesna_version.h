#pragma once

namespace qor_tesna {

// The program's version text, "4.1.1".
const char* tesna_version();

}  // namespace qor_tesna
