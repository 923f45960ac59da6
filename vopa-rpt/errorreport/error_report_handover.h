#pragma once

#include <map>
#include <string>

namespace vopa {

// The hand-over between a watched program and the upload run that starts
// after its crash. The program names its connection facts at start-up; they
// go to the hand-over file "error_rpt.dat" in its working folder (a
// vopa_packet string map: "connect", "connect_options", "reproduce", "end",
// "info", "folder", "pid"), and the final crash call is armed with a command
// line that starts `program` again with "--upload-error-report" and the
// file's path. The file holds no secret (the proxy password stays in the
// keychain, crash/handover_secret.h) and is readable by its owner alone.

constexpr const char* error_report_handover_name = "error_rpt.dat";

// Writes the hand-over file and arms the final crash call; the last call
// wins. The working folder must be private to us (crash/report_folder.h) and
// `folder`, the one holding the crash files and logs, must be it or lie
// below it; both are checked before anything changes, as is the size of the
// command line (vopa::exception "buffer_overflow" when it does not fit). An
// empty `program` writes an empty hand-over and disarms.
//
// extra_arguments: words put between the program and the upload arguments
// (split as crash/relaunch_command.h says). connect: the relay address;
// connect_options and reproduce: connect parameters, reproduce's winning.
// info: the report tag, e.g. "Qor_Tesna_4.4.1_1234". end: the extensions of
// the files to collect, joined by "#".
void error_reporting_watch(const std::string& program, const std::string& extra_arguments,
                           const std::string& connect, const std::string& connect_options,
                           const std::string& reproduce, const std::string& info,
                           const std::string& folder, const std::string& end);

// Disarms: removes the final crash call and the prepared command line, and
// the keychain item of the proxy password. The hand-over file stays.
void error_reporting_clean();

// The report tag as used in file names: every ".", "\\" and "/" becomes "_".
std::string error_report_tag(std::string info);

// What an upload run takes over from the crashed process.
struct error_report_handover {
  std::map<std::string, std::string> options;  // as the file holds them
  std::string folder;                          // "folder", checked
};

// Reads and deletes the hand-over file at path. The file must be a regular
// file of ours, not a link, that group and others cannot use, in a private
// folder of ours; its "folder" must be that folder or lie below it
// (checked_report_folder). Throws vopa::exception saying what is wrong; a
// file refused for its place or its permissions is left where it is.
error_report_handover take_error_report_handover(const std::string& path);

}  // namespace vopa
