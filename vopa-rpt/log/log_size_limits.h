#pragma once

#include <string>

#include "log/log_file.h"

namespace vopa {

// The size limits the writer checks after each batch.

// When the file is longer than limit bytes, keeps only its newest limit / 2
// bytes (the first kept line may begin in the middle). Throws
// vopa::exception when reading or writing fails.
void cut_log(log_file& file, unsigned long long limit);

// When the closed log at path has reached size bytes (end is its length),
// moves it to path + ".0", each older path + ".n" to path + ".n+1" up to
// count old files, and deletes the surplus ones. Errors are ignored.
void rotate_log(const std::string& path, unsigned long long end, unsigned long long size,
                int count);

}  // namespace vopa
