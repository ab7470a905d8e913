#pragma once

#include "connection/SessionStatus.h"

#include <string>

namespace tmwkvr {

// The status interface as the instrument drivers use it: the connections' status interface plus
// what only a driver asks of the session controller.
class IInstrumentStatus : public ISessionStatus {
public:
    // The "DisplayMessage" box; returns the code of the button pressed (IDOK .. IDNO).
    virtual int ScriptMessageAnswer(const std::string& message) = 0;
    // When the instrument's revision is older than `reference`, gives it ten seconds to connect.
    virtual void WaitIfOldFirmwareUpgrade(const std::string& reference, const std::string& instrumentRevision) = 0;
    // The connection reported that it is not ready in the middle of an upgrade.
    virtual void OnConnectionLost() = 0;
    // A secured instrument needs the upgrade password before anything is loaded.
    virtual void setInstrumentSecured(bool secured) = 0;
};

} // namespace tmwkvr
