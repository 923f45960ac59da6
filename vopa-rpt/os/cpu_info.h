#pragma once

#include <string>
#include <vector>

#include "platform/cpuinfo.h"

namespace vopa {

// Appends one description per processor, all alike (cpu_description of the
// machine name and the kernel's processor model). Throws the function
// exception "cpu_info" when the number of processors cannot be read.
void cpu_info(std::vector<std::string>& descriptions);

// The model's name, or the machine name when the model has none, followed
// by " (<MHz> MHz)" when the clock is known.
std::string cpu_description(const std::string& machine, const platform::cpu_model& model);

}  // namespace vopa
