#pragma once

#include "connection/ConnectionInfo.h"

#include <optional>
#include <string>

namespace tmwkvr {

struct SessionSummary;

// The pages of the wizard in their order, and the state after the run.
enum class WizardPage { SetupParameters, SelectComponents, Confirm, Progress, Finished };

// What an upgrade session needs from its front end besides message boxes, the event pump and the
// progress display (IFrontEnd): the wizard and the command-line program each implement it once.
class ISessionFrontEnd {
public:
    virtual ~ISessionFrontEnd() = default;
    // The session's current page changed (the progress page shows while it is current).
    virtual void pageChanged(WizardPage page) = 0;
    // The upgrade password of a secured instrument; nullopt is Cancel.
    virtual std::optional<std::string> askUpgradePassword() = 0;
    // A run that was not aborted ended with results.
    virtual void showSummary(const SessionSummary& summary) = 0;
    // Whether the serial port of the parameters is held by another program.
    virtual bool serialPortInUse(const ConnectionInfo& parameters) = 0;
};

// Whether another program holds the serial port of the parameters (it opens the port once to see;
// false when the parameters name no port of this system).
bool serialPortHeldByAnotherProgram(const ConnectionInfo& parameters);

} // namespace tmwkvr
