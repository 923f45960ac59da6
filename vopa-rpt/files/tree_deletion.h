#pragma once

#include <string>

namespace vopa {

// Deletes a file or a whole folder tree. Anything but a directory (a
// symbolic link to a folder included) is removed as it is, so a link never
// leads the deletion out of the tree: the walk opens every folder relative
// to its parent without following links. A failing entry does not stop the
// others; the tree's folder itself is removed last.
//
// Throws vopa::exception: "delete_recursive" when path is missing or any
// entry could not be removed, "delete_file" when path is a single entry that
// cannot be removed, "delete_recursive" / "rmdir" when the top folder
// cannot be.
void delete_recursive(const std::string& path);

}  // namespace vopa
