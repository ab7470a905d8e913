#pragma once

#include "platform/Clock.h"

#include <functional>
#include <string>
#include <vector>

namespace tmwkvr {

struct ProcessResult {
    bool started = false;
    bool exited = false; // ended on its own (not killed for the time limit or an abort)
    bool timedOut = false;
    bool aborted = false;
    int exitCode = -1; // the exit status when it exited, else -1
    std::string error; // why it could not be started
};

// Runs a program from an argument vector (looked up on PATH, no shell) with no terminal input and
// its standard output joined to our standard error, waiting through the clock for at most `limit`.
// `service` runs at least once a second while waiting and returns false to abort; a program past
// its limit or aborted is killed and reaped.
ProcessResult runProcess(const std::vector<std::string>& arguments, IClock& clock, Milliseconds limit,
                         const std::function<bool()>& service = {});

} // namespace tmwkvr
