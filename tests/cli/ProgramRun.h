#pragma once

#include <string>
#include <vector>

namespace tmwkvr::test {

// What a run of one of the programs left behind.
struct ProgramResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` (no shell), standard input empty, and collects both outputs.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments);

// The command-line program of this build.
std::string upgradeProgram();

} // namespace tmwkvr::test
