#include "config_init/tesna_agent.h"

namespace qor_tesna {

namespace {

#if defined(__x86_64__)
#define QOR_TESNA_AGENT_ARCH "x64"
#elif defined(__aarch64__)
#define QOR_TESNA_AGENT_ARCH "arm64"
#elif defined(__i386__)
#define QOR_TESNA_AGENT_ARCH "x86"
#else
#define QOR_TESNA_AGENT_ARCH "unknown"
#endif

}  // namespace

// The version part repeats tesna_version(): both are constants of one build.
const char* tesna_agent() { return "Qor-Tesna-Client/4.1.1 (Linux; " QOR_TESNA_AGENT_ARCH ")"; }

}  // namespace qor_tesna
