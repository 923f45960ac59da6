// The exports of the desktop plug-in library.
#include "proxy/proxy_process.h"

// The whole life of the encoder proxy process; the launcher "jorm_stream"
// calls it on its main thread and exits with what it returns. It reads its
// arguments from the process's own command line.
extern "C" __attribute__((visibility("default"))) int JormStream() { return desktop::run_jorm_stream(); }
