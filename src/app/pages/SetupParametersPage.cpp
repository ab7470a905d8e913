/*
 * Builds the first wizard page, where the user picks a connection type and its parameters, a
 * firmware release file and two special-case flags, and turns those widgets into the values the
 * session reads. Each type from the connection table gets a radio button paired in m_choices with
 * the group box of its parameters. Checking a radio calls showConnectionGroup, which shows only
 * the checked type's group. loadSettings fills the fields from a settings store, connectionInfo
 * packs the current fields into one ConnectionInfo, and OnWizardNext only trims text, leaving
 * validation to the session. The release-information button hands the path to a handler set from
 * outside.
 */
#include "app/pages/SetupParametersPage.h"

#include "app/pages/WizardSession.h"
#include "connection/ConnectionTypes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tmwkvr {

namespace {

// Trims both ends before converting, so blanks typed around a value never reach the getters the
// session calls.
std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

// The buddy links the label's "&" mnemonic to the given control, so the shortcut moves focus to
// that control rather than to the label.
QLabel* buddyLabel(const char* text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

const std::vector<int>& CSetupParametersPage::baudRates() {
    // Built once on first use. The constructor fills the baud box in this order, so a box position
    // and an index into this table name the same rate.
    static const std::vector<int> rates{300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return rates;
}

CSetupParametersPage::CSetupParametersPage(std::vector<std::string> serialDevices, QWidget* parent)
    : CWizPage(kPageId, parent), m_serialDevices(std::move(serialDevices)) {
    setObjectName(QStringLiteral("CSetupParametersPage"));

    // Connection type: one choice per type of the table, in the order of their values.
    auto* typeGroup = new QGroupBox(QStringLiteral("Co&nnection Type"), this);
    auto* typeLayout = new QVBoxLayout(typeGroup);
    // Radios are added in the table's order. Each group is left null here and assigned below, once
    // all three groups exist.
    for (const ConnectionTypeRow& row : connectionTypes()) {
        auto* radio = new QRadioButton(QString::fromUtf8(row.setupLabel), typeGroup);
        typeLayout->addWidget(radio);
        m_choices.push_back({row.type, radio, nullptr});
    }
    typeLayout->addStretch(1);

    // RS-232.
    m_rs232Group = new QGroupBox(QStringLiteral("RS-232 Se&tup"), this);
    m_comPort = new QComboBox(m_rs232Group);
    m_comPort->setEditable(true); // a device path may be typed
    // NoInsert keeps a typed path out of the item list, so the list holds only the devices passed
    // to the constructor.
    m_comPort->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& device : m_serialDevices) {
        m_comPort->addItem(QString::fromStdString(device));
    }
    // With no serial devices the box holds the single entry "0", which comPortText and
    // serialDevice treat as "no device".
    if (m_serialDevices.empty()) {
        m_comPort->addItem(QStringLiteral("0"));
    }
    m_comPort->setCurrentIndex(0);
    m_baud = new QComboBox(m_rs232Group);
    for (int rate : baudRates()) {
        m_baud->addItem(QString::number(rate));
    }
    // This is a position in baudRates, so reordering that table moves this default.
    m_baud->setCurrentIndex(5); // 19200
    auto* rsLayout = new QFormLayout(m_rs232Group);
    rsLayout->addRow(buddyLabel("COM &Port:", m_comPort, m_rs232Group), m_comPort);
    rsLayout->addRow(buddyLabel("B&aud Rate:", m_baud, m_rs232Group), m_baud);

    // GPIB.
    m_gpibGroup = new QGroupBox(QStringLiteral("GPIB S&etup"), this);
    m_gpibPort = new QSpinBox(m_gpibGroup);
    // The board port spans 0–31 and the address 0–30, and values outside these ranges cannot be
    // entered. The default address of 19 matches the GPIB address tip.
    m_gpibPort->setRange(0, 31);
    m_gpibPort->setValue(0);
    m_gpibAddress = new QSpinBox(m_gpibGroup);
    m_gpibAddress->setRange(0, 30);
    m_gpibAddress->setValue(19);
    auto* gpibLayout = new QFormLayout(m_gpibGroup);
    gpibLayout->addRow(buddyLabel("GPIB P&ort: ", m_gpibPort, m_gpibGroup), m_gpibPort);
    gpibLayout->addRow(buddyLabel("A&ddress: ", m_gpibAddress, m_gpibGroup), m_gpibAddress);

    // LAN: a host name or address, optionally followed by ":PORT".
    m_lanGroup = new QGroupBox(QStringLiteral("LAN Set&up"), this);
    m_lanName = new QLineEdit(m_lanGroup);
    // Accepts either a bracketed run of hex digits, colons and dots (the closing bracket may still
    // be missing while typing) or a run of letters, digits, dots, underscores and hyphens. Either
    // may be followed by ":" and up to five digits, with optional blanks around the whole entry.
    // The port's numeric range is not checked here.
    m_lanName->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral(R"(^\s*(\[[0-9A-Fa-f:.]*\]?|[A-Za-z0-9._-]*)(:[0-9]{0,5})?\s*$)")),
        m_lanName));
    auto* lanLayout = new QVBoxLayout(m_lanGroup);
    lanLayout->addWidget(buddyLabel("Instru&ment Name or IP Address:", m_lanName, m_lanGroup));
    lanLayout->addWidget(m_lanName);

    // The parameters each type shows.
    for (TypeChoice& choice : m_choices) {
        // A type without a parameter group of its own gets null, and showConnectionGroup skips it.
        choice.group = choice.type == kConnectionRS232  ? m_rs232Group
                       : choice.type == kConnectionGPIB ? m_gpibGroup
                       : choice.type == kConnectionLAN  ? m_lanGroup
                                                        : nullptr;
    }
    // This check happens before the toggled handlers are connected, so no handler runs. The
    // showConnectionGroup call at the end of the constructor brings the groups into line.
    radioOf(kConnectionGPIB)->setChecked(true);

    // Release.
    auto* releaseGroup = new QGroupBox(QStringLiteral("Firm&ware Release"), this);
    m_release = new QLineEdit(releaseGroup);
    m_browse = new QPushButton(QStringLiteral("&Browse..."), releaseGroup);
    m_viewInfo = new QPushButton(QStringLiteral("&View Release Information"), releaseGroup);
    // With auto-default off, neither button becomes the dialog's default button when it takes
    // focus.
    for (QPushButton* button : {m_browse, m_viewInfo}) {
        button->setAutoDefault(false);
    }
    auto* releaseLayout = new QGridLayout(releaseGroup);
    releaseLayout->addWidget(buddyLabel("Select a Firmware Revision to &Install:", m_release, releaseGroup), 0, 0, 1,
                             2);
    releaseLayout->addWidget(m_release, 1, 0);
    releaseLayout->addWidget(m_browse, 1, 1);
    releaseLayout->addWidget(m_viewInfo, 2, 0, 1, 2, Qt::AlignLeft);

    // Special cases.
    auto* specialGroup = new QGroupBox(QStringLiteral("&Special Cases"), this);
    m_newHardware = new QCheckBox(QStringLiteral("Added New &Hardware"), specialGroup);
    m_recover = new QCheckBox(QStringLiteral("Recover &Failed Upgrade"), specialGroup);
    auto* specialLayout = new QHBoxLayout(specialGroup);
    specialLayout->addWidget(m_newHardware);
    specialLayout->addWidget(m_recover);
    specialLayout->addStretch(1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLine"));

    auto* top = new QHBoxLayout;
    top->addWidget(typeGroup);
    auto* setups = new QVBoxLayout;
    setups->addWidget(m_rs232Group);
    setups->addWidget(m_gpibGroup);
    setups->addWidget(m_lanGroup);
    top->addLayout(setups, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(releaseGroup);
    layout->addWidget(specialGroup);
    layout->addWidget(m_status);
    layout->addStretch(1);

    setTip(typeGroup, "Connection type to use when upgrading the firmware.");
    for (const TypeChoice& choice : m_choices) {
        setTip(choice.radio, findConnectionType(choice.type)->setupTip);
    }
    setTip(m_rs232Group, "Setup parameters for the RS-232 connection.");
    setTip(m_comPort, "COM port at which the signal generator is connected.");
    setTip(m_baud, "Baud-rate of the signal generator.\nSelected baud-rate will be used to upgrade non-Main-firmware "
                   "files.\n\nTo upgrade Main firmware file, use\n19200 for KVR-B models and\n57600 for KVR-C and "
                   "TMW models.");
    setTip(m_gpibGroup, "Setup parameters for the GPIB connection.");
    setTip(m_gpibPort, "GPIB port at which the signal generator is connected.");
    setTip(m_gpibAddress,
           "GPIB address of the signal generator.\nAddress 19 should be selected to upgrade Main firmware file.");
    setTip(m_lanGroup, "Setup parameters for the LAN connection.");
    setTip(m_lanName, "Name or IP address of the signal generator.");
    setTip(m_release, "Enter the complete path of the .kvr file containing the desired firmware data.\nYou can use "
                      "the Browse button to locate the .kvr file.");
    setTip(m_viewInfo, "View the release information for the selected firmware release.");
    setTip(m_newHardware, "Select this if you have added new hardware to the signal generator.\nEnsure that the new "
                          "hardware has been installed and configured\nbefore continuing.  The main firmware should "
                          "be upgraded\ntogether with the other components.");
    setTip(m_recover, "Select this if you have tried to update the signal generator\nand the firmware upgrade was "
                      "interrupted.");

    for (const TypeChoice& choice : m_choices) {
        // Switching types emits toggled(false) on the old radio and toggled(true) on the new one.
        // Only the latter reacts, so the groups are updated once per change.
        connect(choice.radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on) {
                showConnectionGroup();
            }
        });
    }
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_viewInfo, &QPushButton::clicked, this, [this] { OnViewReleaseInformation(); });
    // Leaves only the GPIB group visible at start, since that radio was checked above.
    showConnectionGroup();
}

std::string CSetupParametersPage::firstReleaseFileIn(const std::string& folder) {
    std::error_code error;
    // The error_code overloads make filesystem failures end the search instead of throwing. A
    // missing folder or a path that is not a directory gives "".
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        return {};
    }
    std::vector<std::filesystem::path> kvr, tmw;
    // An error on opening or advancing stops the loop, keeping whatever files were collected
    // before it.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) {
            continue;
        }
        // The extension is lowercased first, so ".KVR" and ".Kvr" also count as release files.
        const QString extension = QString::fromStdString(it->path().extension().string()).toLower();
        if (extension == QStringLiteral(".kvr")) {
            kvr.push_back(it->path());
        } else if (extension == QStringLiteral(".tmw")) {
            tmw.push_back(it->path());
        }
    }
    // .tmw files are only considered when the folder holds no .kvr file at all.
    auto& chosen = !kvr.empty() ? kvr : tmw;
    if (chosen.empty()) {
        return {};
    }
    // std::filesystem::path ordering picks the smallest name. For example, from "b.kvr" and
    // "a.kvr" the result is the path ending in "a.kvr".
    return std::min_element(chosen.begin(), chosen.end())->string();
}

void CSetupParametersPage::loadSettings(const ISettingsStore& settings) {
    // Order matters here: the folder's proposal is written first, so a saved LastReleaseFileName
    // below replaces it. For example, a folder holding "a.kvr" plus a saved last name "/x/b.kvr"
    // leaves "/x/b.kvr" in the field.
    if (auto folder = settings.getText("LatestFirmwareInstallDir"); folder && !folder->empty()) {
        if (auto proposal = firstReleaseFileIn(*folder); !proposal.empty()) {
            setReleaseFileName(proposal);
        }
    }
    // A stored type that the table does not know is ignored, leaving GPIB checked.
    if (auto type = settings.getNumber("ConnectionType");
        type && findConnectionType(static_cast<std::int32_t>(*type)) != nullptr) {
        setConnectionType(static_cast<int>(*type));
    }
    if (auto last = settings.getText("LastReleaseFileName"); last && !last->empty()) {
        setReleaseFileName(*last);
    }
    // Applied even when the stored text is empty, which clears the field.
    if (auto name = settings.getText("NameOrIPAddress")) {
        setLanName(*name);
    }
    // Only 1–65535 is accepted. A stored 0 or 70000 keeps the default of 69, and the FTP port
    // likewise keeps 21.
    if (auto port = settings.getNumber("TftpPort"); port && *port > 0 && *port < 65536) {
        m_tftpPort = *port;
    }
    if (auto port = settings.getNumber("FtpPort"); port && *port > 0 && *port < 65536) {
        m_ftpPort = *port;
    }
    if (auto file = settings.getText("GpibBoardsFile")) {
        m_gpibBoardsFile = *file;
    }
}

void CSetupParametersPage::showConnectionGroup() {
    const int type = connectionType();
    for (const TypeChoice& choice : m_choices) {
        if (choice.group != nullptr) {
            // A group is visible only when its type is checked. For example, with LAN checked, the
            // RS-232 and GPIB groups are hidden.
            choice.group->setVisible(choice.type == type);
        }
    }
}

std::string CSetupParametersPage::comPortText() const {
    const std::string text = trimmed(m_comPort->currentText());
    // An empty box reads as "0", the same as the placeholder entry.
    return text.empty() ? std::string("0") : text;
}

std::string CSetupParametersPage::serialDevice() const {
    const std::string text = comPortText();
    // Any text other than "0" is returned as it is, including a typed path that is not in the
    // device list.
    return text == "0" ? std::string() : text;
}

int CSetupParametersPage::comPort() const {
    // For example, with devices {"/dev/ttyS0", "/dev/ttyUSB0"} and the text "/dev/ttyUSB0", the
    // result is 2. A typed path not in the list, or "0", gives 0.
    const auto it = std::find(m_serialDevices.begin(), m_serialDevices.end(), comPortText());
    return it == m_serialDevices.end() ? 0 : static_cast<int>(it - m_serialDevices.begin()) + 1;
}

// The baud box is not editable, so its text is always one of the baudRates numbers.
int CSetupParametersPage::baudRate() const { return m_baud->currentText().toInt(); }
std::string CSetupParametersPage::releaseFileName() const { return trimmed(m_release->text()); }

int CSetupParametersPage::connectionType() const {
    for (const TypeChoice& choice : m_choices) {
        if (choice.radio->isChecked()) {
            return choice.type;
        }
    }
    // Reached only when no radio is checked. GPIB is the same default that the constructor picks.
    return kConnectionGPIB;
}

QRadioButton* CSetupParametersPage::radioOf(std::int32_t type) const {
    for (const TypeChoice& choice : m_choices) {
        if (choice.type == type) {
            return choice.radio;
        }
    }
    return nullptr;
}

std::string CSetupParametersPage::lanName() const { return trimmed(m_lanName->text()); }
int CSetupParametersPage::gpibAddress() const { return m_gpibAddress->value(); }
int CSetupParametersPage::gpibPort() const { return m_gpibPort->value(); }

ConnectionInfo CSetupParametersPage::connectionInfo() const {
    ConnectionInfo info;
    // Baud rate, address, file-transfer ports and board table are filled for every type. Only the
    // port and the host or device depend on the chosen type.
    info.baud_rate = baudRate();
    info.address = gpibAddress();
    info.tftpPort = static_cast<std::int32_t>(tftpPort());
    info.ftpPort = static_cast<std::int32_t>(ftpPort());
    info.gpibBoardTable = gpibBoardsFile();
    switch (connectionType()) {
    case kRs232:
        info.port = comPort();
        info.serialDevice = serialDevice();
        break;
    // The session's helper splits "host:PORT" into the host name and port.
    case kLan: WizardSession::splitHostPort(lanName(), info.hostName, info.port); break;
    // GPIB, and any type without its own case, takes the board port from the spin box.
    default: info.port = gpibPort(); break;
    }
    return info;
}
bool CSetupParametersPage::newHardwareAdded() const { return m_newHardware->isChecked(); }
bool CSetupParametersPage::recoverFailedUpgrade() const { return m_recover->isChecked(); }

void CSetupParametersPage::setConnectionType(int type) {
    QRadioButton* radio = radioOf(type);
    (radio != nullptr ? radio : radioOf(kConnectionGPIB))->setChecked(true);
    showConnectionGroup();
}

void CSetupParametersPage::setReleaseFileName(const std::string& path) {
    m_release->setText(QString::fromStdString(path));
}

void CSetupParametersPage::setLanName(const std::string& name) { m_lanName->setText(QString::fromStdString(name)); }

void CSetupParametersPage::setStatusText(const std::string& text) { m_status->setText(QString::fromStdString(text)); }

std::string CSetupParametersPage::statusText() const { return m_status->text().toStdString(); }

void CSetupParametersPage::OnSetActive() { showConnectionGroup(); }

bool CSetupParametersPage::OnWizardNext() {
    // The session checks the values (name, release file, connection support) when it reads them.
    m_release->setText(m_release->text().trimmed());
    m_lanName->setText(m_lanName->text().trimmed());
    return true;
}

void CSetupParametersPage::OnBrowse() {
    // Start in the folder of the current path.
    QString folder;
    const QString current = m_release->text().trimmed();
    if (!current.isEmpty()) {
        // The dialog opens in the folder holding the current entry. A relative entry resolves
        // against the working directory.
        folder = QFileInfo(current).absolutePath();
    }
    QFileDialog dialog(this, QStringLiteral("Select Release File"), folder, QStringLiteral("TMW/KVR files (*.kvr)"));
    dialog.setObjectName(QStringLiteral("releaseFileDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QStringLiteral("kvr"));
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Cancel or an empty selection leaves the field as it was.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        m_release->setText(dialog.selectedFiles().first());
    }
}

void CSetupParametersPage::OnViewReleaseInformation() {
    const std::string path = releaseFileName();
    // An empty or blank-only path shows an error box and never reaches the handler.
    if (path.empty()) {
        showBox("Error: No Release Information File Found",
                "Please enter a release file name to browse for release information.");
        return;
    }
    // With no handler set, a non-empty path does nothing.
    if (m_onViewReleaseInformation) {
        m_onViewReleaseInformation(path);
    }
}

} // namespace tmwkvr
