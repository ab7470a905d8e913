#include "app/DownloadStatusBase.h"

#include "app/SessionLog.h"
#include "instrument/Instrument.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace tmwkvr {

namespace {

bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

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
        start = at + separator.size();
    }
}

constexpr Milliseconds kOneSecond{1000};

} // namespace

CDownloadStatusBase::CDownloadStatusBase(IFrontEnd& view, IClock& clock)
    : m_view(view), m_clock(clock), m_startTime(clock.wallTime()) {}

// --- display operations -------------------------------------------------------------------

void CDownloadStatusBase::SetUpgradeHeading(std::string componentName) {
    traceLine("heading: " + componentName);
    if (auto* page = m_view.activeProgressPage()) {
        page->SetUpgradeHeading(std::move(componentName));
    }
}

void CDownloadStatusBase::SetEstimatedTimeText(std::string text) {
    if (auto* page = m_view.activeProgressPage()) {
        page->SetEstimatedTimeText(std::move(text));
    }
}

void CDownloadStatusBase::SetElapsedTimeText(std::string text) {
    if (auto* page = m_view.activeProgressPage()) {
        page->SetElapsedTimeText(std::move(text));
    }
}

void CDownloadStatusBase::SetRemainingTimeText(std::string text) {
    if (auto* page = m_view.activeProgressPage()) {
        page->SetRemainingTimeText(std::move(text));
    }
}

void CDownloadStatusBase::SetProgressPercent(float percent) {
    if (auto* page = m_view.activeProgressPage()) {
        page->SetProgressPercent(percent);
    }
}

void CDownloadStatusBase::SetStatusText(std::string text) {
    auto* page = m_view.activeProgressPage();
    if (page == nullptr) {
        return;
    }
    if (page->statusText().find("Abort") != std::string::npos && text.find("Abort") == std::string::npos) {
        return;
    }
    if (page->statusText() != text) {
        traceLine("status: " + text);
    }
    page->SetStatusText(std::move(text));
}

void CDownloadStatusBase::SetComponentText(std::string text) {
    traceLine("component: " + text);
    if (auto* page = m_view.activeProgressPage()) {
        page->SetComponentText(std::move(text));
    }
}

void CDownloadStatusBase::setAborted(bool aborted) {
    if (aborted) {
        m_clock.wake();
    } else if (m_bAbort) {
        m_clock.clearWake();
    }
    m_bAbort = aborted;
}

void CDownloadStatusBase::EnableAbortButton(bool enable) {
    if (auto* page = m_view.activeProgressPage()) {
        page->EnableAbortButton(enable);
    }
}

void CDownloadStatusBase::ShowBusyStatus(std::string text) {
    m_view.setWaitCursor(true);
    if (auto* page = m_view.progressPage()) {
        page->SetStatusText(std::move(text));
    }
}

void CDownloadStatusBase::ClearBusyStatus() {
    if (auto* page = m_view.progressPage()) {
        page->SetStatusText("");
    }
    m_view.setWaitCursor(false);
}

void CDownloadStatusBase::ShowStatusAndWait(std::string text, Milliseconds duration, bool clear) {
    m_view.setWaitCursor(true);
    if (auto* page = m_view.progressPage()) {
        page->SetStatusText(std::move(text));
    }
    if (duration.count() > 0) {
        m_clock.sleepFor(duration);
    }
    if (clear) {
        if (auto* page = m_view.progressPage()) {
            page->SetStatusText("");
        }
    }
    m_view.setWaitCursor(false);
}

// --- progress and time --------------------------------------------------------------------

void CDownloadStatusBase::updateProgress() {
    if (m_bAbort) {
        SetRemainingTimeText(FormatDuration(0));
    } else {
        m_adtElapsed = static_cast<long long>(m_clock.wallTime() - m_startTime);
        m_strElapsedTime = FormatClock(m_adtElapsed);
        SetElapsedTimeText(m_strElapsedTime);
        // Time against the estimate, not bytes: a run longer than estimated passes 100 and the
        // bar simply stays full.
        float percent = 100.0f;
        if (m_adtEstimated != 0) {
            percent = static_cast<float>(m_adtElapsed) / static_cast<float>(m_adtEstimated) * 100.0f;
        }
        SetProgressPercent(percent);
        SetRemainingTimeText(FormatDuration(m_adtEstimated - m_adtElapsed));
    }
    PumpOneMessage();
}

void CDownloadStatusBase::PumpOneMessage() { m_view.pumpOneEvent(); }

void CDownloadStatusBase::ShowEstimatedTime() {
    m_strEstimatedTime = FormatClock(m_adtEstimated);
    SetEstimatedTimeText(m_strEstimatedTime);
    SetRemainingTimeText(FormatDuration(m_adtEstimated));
}

void CDownloadStatusBase::SetEstimatedTimeFor(const std::string& connectionTypeText) {
    m_adtEstimated = computeEstimatedSeconds(connectionTypeText);
    ShowEstimatedTime();
}

long long CDownloadStatusBase::computeEstimatedSeconds(const std::string&) { return m_adtEstimated; }

std::string CDownloadStatusBase::FormatDuration(long long seconds) {
    if (seconds <= 0) {
        return "0 second";
    }
    const long long hours = seconds / 3600 - (seconds / 86400) * 24;
    const long long minutes = seconds / 60 - (seconds / 3600) * 60;
    const long long secs = seconds % 60;
    std::string text;
    if (hours > 0) {
        text += std::to_string(hours) + " hour" + (hours > 1 ? "s" : "");
    }
    if (minutes > 0) {
        text += " " + std::to_string(minutes) + " minute" + (minutes > 1 ? "s" : "");
    }
    if (secs > 0) {
        text += " " + std::to_string(secs) + " second" + (secs > 1 ? "s" : "");
    }
    return text;
}

std::string CDownloadStatusBase::FormatClock(long long seconds) {
    const bool negative = seconds < 0;
    if (negative) {
        seconds = -seconds;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02lld", negative ? "-" : "", (seconds / 3600) % 24,
                  (seconds / 60) % 60, seconds % 60);
    return buffer;
}

// --- prompts ------------------------------------------------------------------------------

int CDownloadStatusBase::showBox(std::string title, std::string text, MessageIcon icon, MessageButtons buttons,
                                 int defaultButton, std::string detail) {
    return m_view.messageBox(
        MessageBoxRequest(std::move(title), std::move(text), icon, buttons, defaultButton, std::move(detail)));
}

int CDownloadStatusBase::ScriptMessageAnswer(const std::string& message) {
    const auto fields = splitFields(message, ";;;");
    auto field = [&](std::size_t index) { return index < fields.size() ? fields[index] : std::string(); };

    MessageIcon icon = MessageIcon::Information;
    const std::string iconText = field(2);
    if (equalsNoCase(iconText, "Exclamation")) {
        icon = MessageIcon::Warning;
    } else if (equalsNoCase(iconText, "Question")) {
        icon = MessageIcon::Question;
    } else if (equalsNoCase(iconText, "Stop")) {
        icon = MessageIcon::Stop;
    }

    static constexpr std::pair<const char*, MessageButtons> kButtonSets[] = {
        {"AbortRetryIgnore", MessageButtons::AbortRetryIgnore}, {"OK", MessageButtons::OK},
        {"OKCancel", MessageButtons::OKCancel},                 {"RetryCancel", MessageButtons::RetryCancel},
        {"YesNo", MessageButtons::YesNo},                       {"YesNoCancel", MessageButtons::YesNoCancel},
    };
    MessageButtons buttons = MessageButtons::OK;
    const std::string buttonText = field(3);
    for (const auto& [name, set] : kButtonSets) {
        if (equalsNoCase(buttonText, name)) {
            buttons = set;
        }
    }

    std::string defaultText = field(4);
    TrimText(defaultText);
    int defaultButton = 1;
    if (defaultText == "2") {
        defaultButton = 2;
    } else if (defaultText == "3") {
        defaultButton = 3;
    }
    if (defaultButton > buttonCount(buttons)) {
        defaultButton = 1;
    }
    return showBox(field(1), field(0), icon, buttons, defaultButton);
}

void CDownloadStatusBase::EndApplication(const std::string& text, const std::string& title) {
    if (!text.empty()) {
        showBox(title.empty() ? kEndingTitle : title, text, MessageIcon::Stop);
    }
    throw EndApplicationRequest(text, title, endApplicationExitCode());
}

void CDownloadStatusBase::WaitIfOldFirmwareUpgrade(const std::string& reference,
                                                   const std::string& instrumentRevision) {
    if (CompareFirmwareVersions(instrumentRevision, reference) >= 0) {
        return;
    }
    m_view.setWaitCursor(true);
    if (auto* page = m_view.progressPage()) {
        page->SetStatusText(kConnectingText);
    }
    // Ten seconds for an instrument whose older firmware is slow to answer, in one-second steps
    // so that the window stays alive.
    for (int second = 0; second < 10; ++second) {
        m_clock.sleepFor(kOneSecond);
        PumpOneMessage();
    }
    m_view.setWaitCursor(false);
}

bool CDownloadStatusBase::RebootInstrument() {
    CInstrument* driver = statusInstrument();
    if (driver == nullptr) {
        return false;
    }
    (void)driver->sendCommand(":SERV:PUP");
    return waitAfterRestart(*driver);
}

bool CDownloadStatusBase::PowerCycleInstrument() {
    CInstrument* driver = statusInstrument();
    if (driver == nullptr) {
        return false;
    }
    showBox("User Attention Required", "Power cycle the signal generator and click OK.", MessageIcon::Information);
    return waitAfterRestart(*driver);
}

bool CDownloadStatusBase::waitAfterRestart(CInstrument& driver) {
    m_view.setWaitCursor(true);
    const bool settled = driver.waitForKVRToSettle(false);
    if (!settled && !m_bAbort) {
        CConnectionBase* connection = driver.connection();
        showBox("Error: Timeout",
                "The signal generator did not respond following a reset\nand being allowed time to settle.\n\nTry "
                "the upgrade again.",
                MessageIcon::Stop, MessageButtons::OK, 1,
                connection != nullptr ? connection->transport().lastCause() : std::string());
    }
    m_view.setWaitCursor(false);
    return settled;
}

bool CDownloadStatusBase::PrepareRs232Settings() {
    CInstrument* driver = statusInstrument();
    if (driver == nullptr) {
        return false;
    }
    std::vector<const char*> commands{"*CLS", "SYST:COMM:SER:ECHO OFF"};
    if (!driver->isNewerSeries()) {
        commands.insert(commands.end(), {"SYST:COMM:SER:TRAN:PACE None", "SYST:COMM:SER:REC:PACE Xon",
                                         "SYST:COMM:SER:CONT:RTS ON"});
    }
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

void CDownloadStatusBase::OnConnectionLost() {
    showBox("Error: Connection Lost",
            "The connection to the signal generator was lost.\n\nCheck the cable and the connection parameters, "
            "then try the upgrade again.",
            MessageIcon::Stop);
}

// --- utilities ----------------------------------------------------------------------------

bool CDownloadStatusBase::AskNewHardwareAdded() {
    const int answer = showBox("New Hardware Added?", "Did you add new hardware to the signal generator?",
                               MessageIcon::Question, MessageButtons::YesNo, 2);
    if (answer == IDYES) {
        m_bNewHardwareAdded = true;
        showBox("New Hardware Installed?",
                "Please make sure you have installed and configured the new hardware before continuing.",
                MessageIcon::Information);
    } else {
        m_bNewHardwareAdded = false;
    }
    return true;
}

bool CDownloadStatusBase::AskNewHardwareInstalled() {
    const int answer = showBox("New Hardware Installed?",
                               "Is the new hardware already installed in the signal generator?",
                               MessageIcon::Question, MessageButtons::YesNo);
    if (answer != IDNO) {
        return true;
    }
    showBox("New Hardware Installed?",
            "The new hardware must be physically installed in the signal generator before commencing the "
            "upgrade.\nConsult the Installation Note for this upgrade for more information.",
            MessageIcon::Information);
    return false;
}

void CDownloadStatusBase::CloseTransferFile(std::ifstream& file) {
    if (file.is_open()) {
        file.close();
    }
    file.clear();
    m_transferBytes = 0;
}

bool CDownloadStatusBase::ConfirmAbort() {
    return showBox("Confirm Abort Request",
                   "WARNING: This will leave the signal generator in a non-operational state. Do you want to "
                   "continue with the abort?",
                   MessageIcon::Question, MessageButtons::YesNo, 2) == IDYES;
}

bool CDownloadStatusBase::IsTransferComplete(std::istream& file) {
    const auto position = file.tellg();
    if (!file || position < 0) {
        return false;
    }
    return static_cast<std::uint64_t>(position) == m_transferBytes;
}

std::uint16_t CDownloadStatusBase::SwapBytes16(std::uint16_t value) const {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

std::uint32_t CDownloadStatusBase::SwapBytes32(std::uint32_t value) const {
    const auto low = SwapBytes16(static_cast<std::uint16_t>(value & 0xFFFFu));
    const auto high = SwapBytes16(static_cast<std::uint16_t>(value >> 16));
    return (static_cast<std::uint32_t>(low) << 16) | high;
}

void CDownloadStatusBase::TrimText(std::string& text) const {
    auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    text = first < last ? std::string(first, last) : std::string();
}

void CDownloadStatusBase::EnsureTrailingSeparator(std::string& path) const {
    TrimText(path);
    const char separator = path.find('\\') == std::string::npos ? '/' : '\\';
    if (path.empty() || path.back() != separator) {
        path += separator;
    }
}

void CDownloadStatusBase::WarnPowerSave() {
    showBox("Warning: Power Save Feature",
            "If you are running on lap-top battery power, the PowerSave feature could interrupt the upgrade "
            "while it is in progress.\nYou should disable the PowerSave feature, or connect AC Line Power, "
            "before starting to upgrade files to the signal generator.",
            MessageIcon::Warning);
}

} // namespace tmwkvr
