/*
 * Puts the session's questions and notices to the operator through the front end's message box,
 * and pairs them with the waits that follow a restart. Every box goes through showBox, which packs
 * its arguments into a MessageBoxRequest and returns the button code the front end gives back. The
 * two restart paths share waitAfterRestart, which shows the wait cursor around the driver's settle
 * wait and shows a timeout box unless the abort callback reports an abort. The only state kept is
 * the answer to the new-hardware question, which newHardwareAdded reads.
 */
#include "app/OperatorPrompts.h"

#include "app/StatusReporter.h"
#include "instrument/Instrument.h"
#include "platform/PumpedWait.h"
#include "platform/Text.h"

#include <vector>

namespace tmwkvr {

namespace {

// Splits at every separator and keeps empty fields: "a;;;;;;b" gives "a", "", "b". A message
// without the separator gives one field, and a trailing separator gives a final empty field.
std::vector<std::string> splitFields(const std::string& message, const std::string& separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t at = message.find(separator, start);
        if (at == std::string::npos) {
            fields.push_back(message.substr(start));
            return fields;
        }
        fields.push_back(message.substr(start, at - start));
        // The search resumes past the whole separator, so its characters never start the next
        // field.
        start = at + separator.size();
    }
}

} // namespace

OperatorPrompts::OperatorPrompts(IFrontEnd& view, IClock& clock, StatusReporter& reporter,
                                 std::function<bool()> aborted)
    : m_view(view), m_clock(clock), m_reporter(reporter), m_aborted(std::move(aborted)) {}

int OperatorPrompts::showBox(std::string title, std::string text, MessageIcon icon, MessageButtons buttons,
                             int defaultButton, std::string detail) {
    return m_view.messageBox(
        MessageBoxRequest(std::move(title), std::move(text), icon, buttons, defaultButton, std::move(detail)));
}

int OperatorPrompts::scriptMessage(const std::string& message) {
    const auto fields = splitFields(message, ";;;");
    // Missing fields read as empty strings, so a message that holds only a text still shows, with
    // an empty title and the defaults below.
    auto field = [&](std::size_t index) { return index < fields.size() ? fields[index] : std::string(); };

    // Icon names are compared without case. An unknown or empty name keeps the information icon,
    // and "Exclamation" gives the warning icon.
    MessageIcon icon = MessageIcon::Information;
    const std::string iconText = field(2);
    if (text::iequals(iconText, "Exclamation")) {
        icon = MessageIcon::Warning;
    } else if (text::iequals(iconText, "Question")) {
        icon = MessageIcon::Question;
    } else if (text::iequals(iconText, "Stop")) {
        icon = MessageIcon::Stop;
    }

    static constexpr std::pair<const char*, MessageButtons> kButtonSets[] = {
        {"AbortRetryIgnore", MessageButtons::AbortRetryIgnore},
        {"OK", MessageButtons::OK},
        {"OKCancel", MessageButtons::OKCancel},
        {"RetryCancel", MessageButtons::RetryCancel},
        {"YesNo", MessageButtons::YesNo},
        {"YesNoCancel", MessageButtons::YesNoCancel},
    };
    // Matching ignores case, so "yesno" selects YesNo. A name that is not in the table leaves OK.
    MessageButtons buttons = MessageButtons::OK;
    const std::string buttonText = field(3);
    for (const auto& [name, set] : kButtonSets) {
        if (text::iequals(buttonText, name)) {
            buttons = set;
        }
    }

    // Only "2" or "3" (after trimming) change the default button; any other text, including "0" or
    // "4", leaves the first.
    const std::string defaultText = text::trimmed(field(4));
    int defaultButton = 1;
    if (defaultText == "2") {
        defaultButton = 2;
    } else if (defaultText == "3") {
        defaultButton = 3;
    }
    // A default past the set's last button falls back to the first: "3" with YesNo, which has two
    // buttons, gives 1.
    if (defaultButton > buttonCount(buttons)) {
        defaultButton = 1;
    }
    // The field order is text;;;title, so field 1 becomes the title and field 0 the body.
    return showBox(field(1), field(0), icon, buttons, defaultButton);
}

void OperatorPrompts::showEndingBox(const std::string& text, const std::string& title) {
    if (!text.empty()) {
        showBox(title.empty() ? kEndingTitle : title, text, MessageIcon::Stop);
    }
}

// The wait pumps the front end's events, so the window keeps answering and the abort flag can be
// set. The cursor and the connecting text stay up for the whole ten seconds.
void OperatorPrompts::waitForOldFirmware() {
    m_view.setWaitCursor(true);
    m_reporter.showStatusAnywhere(kConnectingText);
    WaitHooks hooks;
    hooks.pump = [this] { m_view.pumpOneEvent(); };
    hooks.aborted = m_aborted;
    (void)pumpedWait(m_clock, Milliseconds(10000), hooks);
    m_view.setWaitCursor(false);
}

bool OperatorPrompts::rebootInstrument(CInstrument* driver) {
    if (driver == nullptr) {
        return false;
    }
    (void)driver->sendCommand(":SERV:PUP");
    return waitAfterRestart(*driver);
}

bool OperatorPrompts::powerCycleInstrument(CInstrument* driver) {
    if (driver == nullptr) {
        return false;
    }
    // The box blocks until the operator clicks OK, so the settle wait starts only once they
    // confirm the power cycle.
    showBox("User Attention Required", "Power cycle the signal generator and click OK.", MessageIcon::Information);
    return waitAfterRestart(*driver);
}

// Returns the driver's settle result. The timeout box is skipped when the abort callback reports
// an abort. Its detail is the transport's last cause, or empty when the driver has no connection.
bool OperatorPrompts::waitAfterRestart(CInstrument& driver) {
    m_view.setWaitCursor(true);
    const bool settled = driver.waitForKVRToSettle(false);
    if (!settled && !m_aborted()) {
        CConnectionBase* connection = driver.connection();
        showBox("Error: Timeout",
                "The signal generator did not respond following a reset\nand being allowed time to settle.\n\nTry "
                "the upgrade again.",
                MessageIcon::Stop, MessageButtons::OK, 1,
                connection != nullptr ? connection->transport().lastCause() : std::string());
    }
    // The cursor is reset on both outcomes, after any timeout box has closed.
    m_view.setWaitCursor(false);
    return settled;
}

bool OperatorPrompts::prepareRs232Settings(CInstrument* driver) {
    if (driver == nullptr) {
        return false;
    }
    // Clearing errors and turning echo off are sent for every series. The three pacing and RTS
    // commands are added only when the series profile sets pacedSerialLine.
    std::vector<const char*> commands{"*CLS", "SYST:COMM:SER:ECHO OFF"};
    if (driver->series().pacedSerialLine) {
        commands.insert(commands.end(),
                        {"SYST:COMM:SER:TRAN:PACE None", "SYST:COMM:SER:REC:PACE Xon", "SYST:COMM:SER:CONT:RTS ON"});
    }
    // Commands go in order, and the first refusal stops the rest, shows one box listing every
    // setting to make by hand, and returns false. Commands already accepted stay in effect.
    for (const char* command : commands) {
        if (!driver->sendCommand(command)) {
            showBox("Error: Could Not Set Parameters",
                    "Sorry, could not set parameters required for successful download.  Please set the following "
                    "parameters and try again.\n\nClear All Errors\nTransmit Pace (None), if applicable.\nReceive "
                    "Pace (Xon), if applicable.\nRS-232 Echo (OFF)\nRTS/CTS (RTS On), if applicable.",
                    MessageIcon::Stop);
            return false;
        }
    }
    return true;
}

void OperatorPrompts::connectionLost() {
    showBox("Error: Connection Lost",
            "The connection to the signal generator was lost.\n\nCheck the cable and the connection parameters, "
            "then try the upgrade again.",
            MessageIcon::Stop);
}

bool OperatorPrompts::askNewHardwareAdded() {
    const int answer = showBox("New Hardware Added?", "Did you add new hardware to the signal generator?",
                               MessageIcon::Question, MessageButtons::YesNo, 2);
    // The default is No (button 2). Any answer other than IDYES, including a closed box, records
    // that no hardware was added.
    if (answer == IDYES) {
        m_newHardwareAdded = true;
        showBox("New Hardware Installed?",
                "Please make sure you have installed and configured the new hardware before continuing.",
                MessageIcon::Information);
    } else {
        m_newHardwareAdded = false;
    }
    return true;
}

bool OperatorPrompts::askNewHardwareInstalled() {
    const int answer = showBox("New Hardware Installed?",
                               "Is the new hardware already installed in the signal generator?", MessageIcon::Question,
                               MessageButtons::YesNo);
    // Only an explicit No stops the upgrade; Yes or any other code counts as installed.
    if (answer != IDNO) {
        return true;
    }
    showBox("New Hardware Installed?",
            "The new hardware must be physically installed in the signal generator before commencing the "
            "upgrade.\nConsult the Installation Note for this upgrade for more information.",
            MessageIcon::Information);
    return false;
}

// Like the next two confirmations, this defaults to No, so pressing Enter keeps the upgrade
// running; only IDYES confirms.
bool OperatorPrompts::confirmAbort() {
    return showBox("Confirm Abort Request",
                   "WARNING: This will leave the signal generator in a non-operational state. Do you want to "
                   "continue with the abort?",
                   MessageIcon::Question, MessageButtons::YesNo, 2) == IDYES;
}

bool OperatorPrompts::confirmAbortRequest() {
    return showBox("Confirm Abort Request",
                   "WARNING: Aborting the upgrade will leave the signal generator in a non-operational state.\n\nAre "
                   "you sure you want to abort?",
                   MessageIcon::Question, MessageButtons::YesNo, 2) == IDYES;
}

bool OperatorPrompts::confirmFinalSerialAbort() {
    return showBox("Re-Confirm Abort Request for RS-232 Download",
                   "FINAL WARNING: Aborting a RS-232 download will leave the signal generator in a completely "
                   "non-operational state.\n\nYou must have a GPIB connection to recover.\n\nDo you want to abort?",
                   MessageIcon::Question, MessageButtons::YesNo, 2) == IDYES;
}

// An empty detail shows the box without extra detail.
void OperatorPrompts::abortedNotice(const std::string& detail) {
    showBox("Upgrade Aborted",
            "The signal generator no longer contains properly-functioning firmware.\n\nPlease do the "
            "following:\n\t1. Power-cycle the signal generator.\n\t2. Close and restart this application.\n\t3. "
            "Perform a new upgrade before attempting to use the signal generator.\n\t4. Contact Morvane "
            "Technologies Customer Support if you need more information.",
            MessageIcon::Stop, MessageButtons::OK, 1, detail);
}

// pacedLine selects the longer list, which adds transmit pace, receive pace and RTS. This matches
// the extra commands prepareRs232Settings sends on a paced series.
bool OperatorPrompts::confirmRs232Changes(bool pacedLine) {
    const std::string settings =
        !pacedLine ? "The program will modify the following RS-232 settings to perform this upgrade:\n\nAll "
                     "Errors\t\twill be\t\tCleared\nRS-232 Echo\twill be set to\tOFF\n"
                   : "The program will modify the following RS-232 settings to perform this upgrade:\n\nAll "
                     "Errors\t\twill be\t\tCleared\nTransmit Pace\twill be set to\tNone\nReceive Pace\twill be set "
                     "to\tXon\nRS-232 Echo\twill be set to\tOFF\nRTS/CTS\t\twill be set to\t(RTS On)\n";
    const std::string text = settings + "\n" + "Note: Upgrade will fail if these settings are not modified." + "\n\n" +
                             "Would you like to continue?";
    // The default is No, so the settings change only after an explicit Yes.
    return showBox("Confirm Communications Parameters", text, MessageIcon::Question, MessageButtons::YesNo, 2) == IDYES;
}

void OperatorPrompts::warnPowerSave() {
    showBox("Warning: Power Save Feature",
            "If you are running on lap-top battery power, the PowerSave feature could interrupt the upgrade "
            "while it is in progress.\nYou should disable the PowerSave feature, or connect AC Line Power, "
            "before starting to upgrade files to the signal generator.",
            MessageIcon::Warning);
}

} // namespace tmwkvr
