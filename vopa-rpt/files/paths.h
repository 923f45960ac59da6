#pragma once

#include <string>

namespace vopa {

// Path handling. Paths are byte strings with "/" as separator; dirname and
// basename also take "\\" as one, and dirname takes a second character ':'
// as a drive prefix.

// The folder part: the path cut at its last "/", then what is left cut at
// its last "\\"; "." when neither occurs. For an absolute path (leading "/"
// or a drive letter and ':') that leaves no separator, "/" when nothing is
// left, else what is left and a backslash ("c:\\x" gives "c:\\").
// "/a/b" gives "/a", "/a" gives "/", "a" gives ".", "/a/b/" gives "/a/b".
std::string dirname(const std::string& path);

// The last component: everything up to the last "/" and then up to the last
// "\\" removed. "/a/b" gives "b", "/a/" gives "".
std::string basename(const std::string& path);

// Turns every "\\" into "/".
void fix_separators(std::string& path);

// The working folder of the process. Throws vopa::exception
// "get_current_dir" (getcwd, at most 16383 bytes).
std::string get_current_dir();

// Throws vopa::exception "change_current_dir" when chdir fails.
void change_current_dir(const std::string& path);

// The absolute canonical form of path, also when it does not exist yet: the
// nearest existing folder above it is resolved and the missing components
// are appended unchanged. A relative path that does not exist is appended to
// the canonical working folder. Throws vopa::exception "expand_filename"
// when nothing on the way up can be resolved.
std::string expand_filename(const std::string& path);

}  // namespace vopa
