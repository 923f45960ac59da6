#pragma once

#include <string>
#include <vector>

#include "errorreport/error_reporting_cb.h"

namespace vopa {

// The upload run of a program started again after its crash. When the
// arguments (from the second on) hold "--upload-error-report" followed by
// the path of a hand-over file (crash/error_report_handover.h): reads and
// deletes that file, packs the files it names into the archive
// "<folder>/<info>.gzt" (crash/error_report_archive.h) and runs the upload
// engine with a callback object from make_callback, which must give one.
// Log lines go under "error_reporting_check".
//
// Returns false when the arguments ask for no upload, true after an upload
// run. Throws the integer 1 when reporting is switched off (the user setting
// "report_errors" is "false"), when the hand-over file is refused, names no
// report tag or no files, or when the archive cannot be made.
//
// The run takes no per-instance folder: taking one would wipe the crashed
// instance's folder, which holds the files to send.
bool error_reporting_check(error_reporting_cb* (*make_callback)(),
                           const std::vector<std::string>& arguments);

}  // namespace vopa
