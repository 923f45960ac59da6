// The main program. For now it starts the runtime as the host, opens its log
// in the user's private temporary folder, logs its start and exits.
#include <cstdio>
#include <exception>
#include <string>

#include "log/errlog.h"
#include "startup/init.h"
#include "platform/user_temp_dir.h"

int main(int argc, char** argv) {
  try {
    // The host's runtime and its table live until the process ends.
    static vopa::init runtime(nullptr);
    vopa::errlog::wait_for_flush_task flush_on_exit;

    const std::string folder = platform::user_temp_dir();
    if (!folder.empty()) vopa::errlog::set_log_file(folder + "/trace.out");

    vopa::errlog log("main");
    log.log(0, std::string("start ") + (argc > 0 ? argv[0] : "qortesna"));
    log.log(0, "exit");
    if (!folder.empty()) std::printf("log: %s\n", vopa::errlog::get_log_file().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qortesna: %s\n", e.what());
    return 1;
  }
}
