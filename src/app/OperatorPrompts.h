#pragma once

#include "platform/Clock.h"
#include "platform/FrontEnd.h"

#include <functional>
#include <string>

namespace tmwkvr {

class CInstrument;
class StatusReporter;

// The questions and notices the session puts to the operator while it prepares and runs an
// upgrade, and the waits that go with them: restarting the instrument, preparing its RS-232
// settings, new hardware, the abort confirmation, the power-save warning, a script's message box.
class OperatorPrompts {
public:
    // `aborted` tells whether the operator has aborted the session.
    OperatorPrompts(IFrontEnd& view, IClock& clock, StatusReporter& reporter, std::function<bool()> aborted);

    int showBox(std::string title, std::string text, MessageIcon icon, MessageButtons buttons = MessageButtons::OK,
                int defaultButton = 1, std::string detail = {});

    // A script's box, "text;;;title;;;icon;;;buttons;;;default"; returns the code of the button
    // pressed (IDOK .. IDNO).
    int scriptMessage(const std::string& message);
    // ":SERV:PUP", then the settle wait; the timeout box when the instrument does not come back.
    bool rebootInstrument(CInstrument* driver);
    // The operator power-cycles the instrument, then the same wait.
    bool powerCycleInstrument(CInstrument* driver);
    // Clears errors and turns the serial echo off (and, for the older series, sets pacing and
    // RTS); tells the operator what to set by hand when the instrument refuses.
    bool prepareRs232Settings(CInstrument* driver);
    void connectionLost();
    // Always true; remembers whether the operator said new hardware was added.
    bool askNewHardwareAdded();
    // False when the operator says the new hardware is not installed yet.
    bool askNewHardwareInstalled();
    bool confirmAbort();
    // The Abort button's question; true when the operator confirms.
    bool confirmAbortRequest();
    // The second question for a download over RS-232 that an abort leaves beyond recovery.
    bool confirmFinalSerialAbort();
    // After an abort: what the operator has to do; `detail` says why, when there is more to say.
    void abortedNotice(const std::string& detail);
    // Before a run over RS-232: the settings the program will change (pacing and RTS too on a
    // paced line); true when the operator goes on.
    bool confirmRs232Changes(bool pacedLine);
    void warnPowerSave();
    // The box that ends the application (nothing when `text` is empty).
    void showEndingBox(const std::string& text, const std::string& title);
    // Gives an instrument whose older firmware is slow to answer ten seconds, with kConnectingText
    // and the wait cursor shown; an abort ends the wait.
    void waitForOldFirmware();

    bool newHardwareAdded() const { return m_newHardwareAdded; }

    static constexpr const char* kConnectingText = "Connecting to the signal generator...";
    static constexpr const char* kEndingTitle = "Ending Application...";

private:
    bool waitAfterRestart(CInstrument& driver);

    IFrontEnd& m_view;
    IClock& m_clock;
    StatusReporter& m_reporter;
    std::function<bool()> m_aborted;
    bool m_newHardwareAdded = false;
};

} // namespace tmwkvr
