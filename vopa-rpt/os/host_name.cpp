#include "os/host_name.h"

#include <unistd.h>

#include "base/exception.h"

namespace riro {

void split_hostname(const std::string& name, std::string& host, std::string& domain) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) {
    host = name;
    domain.clear();
    return;
  }
  host = name.substr(0, dot);
  domain = name.substr(dot + 1);
}

void get_hostname(std::string& host, std::string& domain) {
  char name[512];
  if (::gethostname(name, sizeof name) != 0) throw vopa::exception::function("get_hostname");
  // A name that fills the buffer may come without its terminator.
  name[sizeof name - 1] = '\0';
  split_hostname(name, host, domain);
}

}  // namespace riro
