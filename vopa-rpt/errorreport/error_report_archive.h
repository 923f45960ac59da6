#pragma once

#include <string>
#include <vector>

#include "netbuf/netbuf.h"

namespace vopa {

// The archive of an error report: "ZIP" followed by one gzip stream of a
// record per collected file, in order:
//   name length (32-bit unsigned, little-endian), the full path as found,
//   content length (the same form), the whole content.

// The files a crashed instance left in folder (canonical): for each
// extension of the '#'-joined list in turn, the regular files of ours (links
// are passed over) named "*.<extension>" directly in folder, in sorted
// order. Extensions that are empty or hold a '/' are skipped.
std::vector<std::string> collect_report_files(const std::string& folder,
                                              const std::string& extensions);

// Writes the archive of files to path (mode 0600, replacing any file there),
// logging under "error_reporting_compact"; a file that cannot be read is
// left out. Returns the small information: the gzip-compressed content of
// the last file whose name ends in ".minicrash", empty when there is none.
// Throws vopa::exception when no file could be read ("culd not compact" is
// logged) or the archive cannot be written.
netbuf write_error_report_archive(const std::string& path, const std::vector<std::string>& files);

}  // namespace vopa
