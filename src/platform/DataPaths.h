#pragma once

#include <filesystem>

namespace tmwkvr {

// The folder of the running program (from /proc/self/exe), empty when it cannot be told.
std::filesystem::path programDirectory();

// Where the programs find their data (the enciphered configuration, help pages, sample releases):
// "../share/tmwkvr-upgrade" beside the program's folder. The build tree stages its data in the same
// layout as an installation, so a program run from either finds it the same way.
std::filesystem::path programDataDirectory();

} // namespace tmwkvr
