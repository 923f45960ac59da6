#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace desktop {

// What the plug-in hands its proxy process on the command line:
// "-pid" <plug-in process id> <log folder> <socket folder>.
struct proxy_arguments {
  pid_t target = 0;  // the plug-in's process id; 0: none given
  std::string log_folder;
  std::string socket_folder;
};

// Reads an argument list (argument 0 included). target stays 0 when "-pid"
// is missing, is the last argument, or is not followed by a positive
// decimal process id; a folder that is not given stays empty.
proxy_arguments parse_proxy_arguments(const std::vector<std::string>& args);

// This process's own argument list, argument 0 first (/proc/self/cmdline);
// empty when it cannot be read.
std::vector<std::string> own_arguments();

}  // namespace desktop
