#pragma once

#include "app/SettingsStore.h"
#include "app/pages/WizPage.h"
#include "connection/ConnectionInfo.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace tmwkvr {

// The first page: connection type and its parameters, the release file, and the two special cases.
class CSetupParametersPage : public CWizPage {
public:
    static constexpr int kPageId = 159;
    enum ConnectionType : int { kRs232 = kConnectionRS232, kGpib = kConnectionGPIB, kLan = kConnectionLAN };

    // `serialDevices`: the system's serial devices in the order their port numbers count.
    explicit CSetupParametersPage(std::vector<std::string> serialDevices, QWidget* parent = nullptr);

    // Fills the page from the saved settings: "LatestFirmwareInstallDir" (its first .kvr file, else
    // its first .tmw file), "ConnectionType", "LastReleaseFileName", "NameOrIPAddress", and the
    // LAN file-transfer ports and GPIB board file.
    void loadSettings(const ISettingsStore& settings);

    // Values the session reads.
    std::string comPortText() const;  // the box's text: a device path, or "0" when there is none
    std::string serialDevice() const; // the device the port text names ("" for "0")
    int comPort() const;              // position of the chosen device in the list (1 = first), 0 otherwise
    int baudRate() const;
    std::string releaseFileName() const; // trimmed
    int connectionType() const;
    std::string lanName() const; // trimmed; may end in ":PORT"
    int gpibAddress() const;
    int gpibPort() const;
    // The open parameters the fields give for the chosen connection type.
    ConnectionInfo connectionInfo() const;
    bool newHardwareAdded() const;
    bool recoverFailedUpgrade() const;
    std::uint32_t tftpPort() const { return m_tftpPort; }
    std::uint32_t ftpPort() const { return m_ftpPort; }
    const std::string& gpibBoardsFile() const { return m_gpibBoardsFile; }

    void setConnectionType(int type);
    void setReleaseFileName(const std::string& path);
    void setLanName(const std::string& name);
    void setStatusText(const std::string& text);
    std::string statusText() const;

    // "&View Release Information" hands a non-empty path to this (the session validates the
    // release and opens its information file).
    void setViewReleaseInformationHandler(std::function<void(const std::string&)> handler) {
        m_onViewReleaseInformation = std::move(handler);
    }

    void OnSetActive() override;
    bool OnWizardNext() override;
    QString titleSuffix() const override { return QStringLiteral(" - Setup Parameters"); }

    void OnBrowse();
    void OnViewReleaseInformation();

    static const std::vector<int>& baudRates();
    // The first "*.kvr" file of a folder in name order, else the first "*.tmw"; "" when neither.
    static std::string firstReleaseFileIn(const std::string& folder);

    // Controls, for the tests and the screenshots.
    QRadioButton* rs232Radio() const { return radioOf(kConnectionRS232); }
    QRadioButton* gpibRadio() const { return radioOf(kConnectionGPIB); }
    QRadioButton* lanRadio() const { return radioOf(kConnectionLAN); }
    QGroupBox* rs232Group() const { return m_rs232Group; }
    QGroupBox* gpibGroup() const { return m_gpibGroup; }
    QGroupBox* lanGroup() const { return m_lanGroup; }
    QComboBox* comPortBox() const { return m_comPort; }
    QComboBox* baudBox() const { return m_baud; }
    QSpinBox* gpibAddressBox() const { return m_gpibAddress; }
    QSpinBox* gpibPortBox() const { return m_gpibPort; }
    QLineEdit* lanEdit() const { return m_lanName; }
    QLineEdit* releaseEdit() const { return m_release; }
    QPushButton* browseButton() const { return m_browse; }
    QPushButton* viewInfoButton() const { return m_viewInfo; }
    QCheckBox* newHardwareBox() const { return m_newHardware; }
    QCheckBox* recoverBox() const { return m_recover; }

private:
    // One choice of the connection type: its radio button and the group of its parameters.
    struct TypeChoice {
        std::int32_t type;
        QRadioButton* radio;
        QGroupBox* group;
    };

    void showConnectionGroup();
    QRadioButton* radioOf(std::int32_t type) const;

    std::vector<std::string> m_serialDevices;
    std::vector<TypeChoice> m_choices;
    QGroupBox* m_rs232Group = nullptr;
    QGroupBox* m_gpibGroup = nullptr;
    QGroupBox* m_lanGroup = nullptr;
    QComboBox* m_comPort = nullptr;
    QComboBox* m_baud = nullptr;
    QSpinBox* m_gpibAddress = nullptr;
    QSpinBox* m_gpibPort = nullptr;
    QLineEdit* m_lanName = nullptr;
    QLineEdit* m_release = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_viewInfo = nullptr;
    QCheckBox* m_newHardware = nullptr;
    QCheckBox* m_recover = nullptr;
    QLabel* m_status = nullptr;
    std::uint32_t m_tftpPort = 69;
    std::uint32_t m_ftpPort = 21;
    std::string m_gpibBoardsFile;
    std::function<void(const std::string&)> m_onViewReleaseInformation;
};

} // namespace tmwkvr
