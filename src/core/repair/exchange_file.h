#pragma once
// Files of the repair exchange: the rule that an output is never one of the inputs it is made from.
// (Its outputs appear whole or not at all through common::WholeOutput.)

#include <cstdint>
#include <string>
#include <vector>

namespace quindrell::repair {

// Identity of an existing file (device and inode, following links); false when it does not exist.
bool fileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode);

// True when `output` names an existing file that is one of `inputs` (same device and inode).
bool isOneOfInputs(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace quindrell::repair
