#pragma once

#include <string>

namespace vopa {

// Checks on the folder where a crashed instance left its crash files, its
// logs and the error-report hand-over file. The upload run trusts what it
// finds there only when no one else can have put it there.

// True for a directory of ours, not a symbolic link, that gives no access
// to group or others.
bool is_private_folder(const std::string& path);

// True for a regular file of ours, not a symbolic link.
bool is_own_regular_file(const std::string& path);

// True when path is folder itself or lies below it (both canonical).
bool lies_inside(const std::string& folder, const std::string& path);

// folder, when it is an existing directory of ours written in its canonical
// form (absolute, no "." or ".." component, no symbolic link on the way) and
// it is base or lies below base. Throws vopa::exception in its function form
// for "report_folder", naming the folder, otherwise.
std::string checked_report_folder(const std::string& base, const std::string& folder);

}  // namespace vopa
