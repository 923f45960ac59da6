#pragma once

namespace qor_tesna {

// The program's user-agent product token with its version and platform,
// e.g. "Qor-Tesna-Client/4.1.1 (Linux; x64)".
const char* tesna_agent();

}  // namespace qor_tesna
