/*
 * Turns a restart after a crash into an upload run. It takes over the hand-over file, collects and
 * packs the files it points to, and gives the archive to the upload engine. Failures before the
 * engine starts are logged and leave as the integer 1.
 */
#include "errorreport/error_reporting_check.h"

#include <chrono>
#include <thread>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "errorreport/error_report_archive.h"
#include "errorreport/error_report_handover.h"
#include "errorreport/error_reporting_core.h"
#include "settings/config_store.h"

namespace vopa {

namespace {

// The hand-over path, when the arguments ask for an upload run.
const std::string* handover_argument(const std::vector<std::string>& arguments) {
  // Skips the program's own name and stops one short of the end, so an option without a path after
  // it is not taken as a request.
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--upload-error-report") return &arguments[i + 1];
  return nullptr;
}

}  // namespace

bool error_reporting_check(error_reporting_cb* (*make_callback)(),
                           const std::vector<std::string>& arguments) {
  const std::string* path = handover_argument(arguments);
  if (!path) return false;

  errlog log("error_reporting_check");
  log.log(0, "initiated");
  // Decided before the hand-over is read, so the file stays on disk when reporting is off.
  if (riro::get_config_string_ex(riro::CurrentUser, "report_errors", nullptr) == "false") {
    log.log(0, "error reporting disabled in configuration");
    throw 1;
  }

  log.log(0, format("reading error report data : %1%", *path));
  error_report_handover handover;
  try {
    handover = take_error_report_handover(*path);
  } catch (const exception& e) {
    log.log(0, e.what());
    throw 1;
  }
  log.log(0, "error repoting options:");
  for (const auto& [key, value] : handover.options)
    log.log(0, format("   [%1%] = [%2%]", key, value));

  // Gives the crashed process time to end.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const std::vector<std::string> files =
      collect_report_files(handover.folder, handover.options["end"]);
  // Applied again to what the file holds, so the archive's name has no '/' and stays in the
  // folder: "App_1.2/3" becomes "App_1_2_3".
  const std::string tag = error_report_tag(handover.options["info"]);
  if (tag.empty() || files.empty()) {
    log.log(0, "empty");
    throw 1;
  }

  const std::string archive = handover.folder + "/" + tag + ".gzt";
  netbuf small_information;
  try {
    small_information = write_error_report_archive(archive, files);
  } catch (const exception& e) {
    log.log(0, e.what());
    throw 1;
  }

  log.log(0, "running...");
  error_reporting_core engine(handover.options, make_callback());
  // Must come before run(), which does nothing without listed files; it also empties
  // small_information.
  engine.list_files({archive}, small_information);
  engine.run();
  // run() reports a failed upload through the callback, so true does not mean that the files
  // arrived.
  return true;
}

}  // namespace vopa
