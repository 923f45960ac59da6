#pragma once

#include <string>
#include <vector>

namespace desktop {

// What the proxy process returns when its command line names no plug-in.
constexpr int no_remote_target = 618;

// The whole life of the proxy process, the body of the export JormStream:
// starts this library's runtime on its own, logs to "jorm_stream.out" in the
// log folder of the command line, serves the plug-in until the link ends
// and returns the result of handle_proxy_process.
int run_jorm_stream();

// handle_proxy_process_int over the process's own argument list.
int handle_proxy_process();

// Links with the plug-in named by "-pid" (no_remote_target without one),
// opens the display and runs the main loop on this thread while the handler
// task serves the stream; 0 once the link has ended.
int handle_proxy_process_int(const std::vector<std::string>& args);

}  // namespace desktop
