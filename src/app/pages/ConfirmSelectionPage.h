#pragma once

#include "app/pages/WizPage.h"

#include <string>
#include <vector>

class QFontMetrics;
class QGroupBox;
class QLineEdit;

namespace tmwkvr {

// What the confirm page summarises.
struct ConfirmationDetails {
    std::string identification; // the instrument's *IDN? reply
    int connectionType = 1;
    std::string comPortText;
    int baudRate = 0;
    int gpibPort = 0;
    int gpibAddress = 0;
    std::string lanName;
    std::string releaseText;
    std::vector<std::string> components;
    std::vector<std::string> cards;
};

// The third page: target instrument, connection, release, components and cards, confirmed with
// "Next >".
class CConfirmSelectionPage : public CWizPage {
public:
    static constexpr int kPageId = 165;
    static constexpr int kComponentsWidth = 400;
    static constexpr int kCardsWidth = 350;

    explicit CConfirmSelectionPage(QWidget* parent = nullptr);

    void setDetails(ConfirmationDetails details) { m_details = std::move(details); }

    void OnSetActive() override;
    QString titleSuffix() const override { return QStringLiteral(" - Confirm Upgrade"); }

    // "RS-232 (Port: ...,  Baud-rate: ...)", "GPIB (Port: ...,  Address: ...)", "LAN (Name/IP: ...)".
    static std::string connectionText(const ConfirmationDetails& details);
    // The identification reply without its line break, or "Unknown Signal Generator".
    static std::string targetText(const std::string& identification);
    // `text` cut so that it and a closing "..." fit in `width` pixels of `metrics`; whole when it fits.
    static QString cutToWidth(const QString& text, const QFontMetrics& metrics, int width);

    QGroupBox* targetGroup() const { return m_target; }
    QLineEdit* connectionEdit() const { return m_connection; }
    QLineEdit* releaseEdit() const { return m_release; }
    QLineEdit* componentsEdit() const { return m_components; }
    QLineEdit* cardsEdit() const { return m_cards; }

private:
    ConfirmationDetails m_details;
    QGroupBox* m_target = nullptr;
    QLineEdit* m_connection = nullptr;
    QLineEdit* m_release = nullptr;
    QLineEdit* m_components = nullptr;
    QLineEdit* m_cards = nullptr;
};

} // namespace tmwkvr
