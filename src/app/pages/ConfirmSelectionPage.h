#pragma once

#include "app/pages/WizPage.h"

#include <string>

class QFontMetrics;
class QGroupBox;
class QLineEdit;

namespace tmwkvr {

// What the confirm page summarises, as the session words it.
struct ConfirmationDetails {
    std::string target;     // the instrument's identification, or "Unknown Signal Generator"
    std::string connection; // "GPIB (Port: 0,  Address: 19)" and the like
    std::string release;
    std::string components; // names joined with ", "
    std::string cards;      // names joined with ", ", or "None"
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
