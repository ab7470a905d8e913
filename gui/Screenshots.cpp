// Drives the wizard through its four pages against a reachable instrument and saves a picture of
// each page and of the summary. The instrument, release and connection come from the settings file
// named by TMWKVR_SETTINGS_FILE (the screenshots script writes it). Every question is answered Yes.
#include "WizardApplication.h"

#include "app/pages/SummaryDlg.h"
#include "app/pages/UpgradeProgressPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <iostream>

namespace {

// Grabs the widget's current rendering into a PNG file and reports the outcome on standard error;
// the result tells whether the file was written, and the mid-run progress shot uses it as its
// once-only flag.
bool save(QWidget& widget, const QString& file) {
    const bool ok = widget.grab().save(file, "PNG");
    std::cerr << (ok ? "saved " : "could not save ") << file.toStdString() << "\n";
    return ok;
}

} // namespace

// Needs exactly one argument, the output folder, which is created with any missing parents; exits
// with 2 on bad usage and with 1 when the configuration does not load or the wizard stops on an
// unexpected page.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: tmwkvr-screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    tmwkvr::CQuorbinApp app;
    int exitCode = 0;
    if (!app.InitInstance(exitCode)) {
        std::cerr << "the configuration could not be loaded\n";
        return 1;
    }
    auto& frame = app.frame();
    frame.resize(760, 560);
    frame.show();

    bool failed = false;
    bool progressSaved = false;
    // Polls for a modal window every 20 ms because message boxes and the summary run their own
    // event loops and would otherwise hold the run; the timer keeps firing inside those loops.
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::cerr << "box: " << box->windowTitle().toStdString() << ": " << box->text().toStdString() << "\n";
            // A box whose title begins with "Error" is still answered so the run goes on, but it
            // makes the whole run fail.
            if (box->windowTitle().startsWith(QStringLiteral("Error"))) {
                failed = true;
            }
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            (yes != nullptr ? yes : static_cast<QAbstractButton*>(box->defaultButton()))->click();
        } else if (auto* summary = dynamic_cast<tmwkvr::CSummaryDlg*>(modal)) {
            save(*summary, out.filePath(QStringLiteral("5-summary.png")));
            summary->accept();
        }
        // One picture of the progress page in the middle of the run.
        auto* progress = frame.progressPage();
        // Taken at most once, only while no modal covers the frame and the bar has reached at
        // least 20, so the picture shows a run under way.
        if (!progressSaved && frame.currentPageId() == tmwkvr::CUpgradeProgressPage::kPageId && modal == nullptr &&
            progress->progressBar()->value() >= 20 && progress->abortButton() != nullptr) {
            progressSaved = save(frame, out.filePath(QStringLiteral("4-progress.png")));
        }
    });
    answerer.start();

    // Spins the event loop for about 300 ms so that page changes finish and the answerer gets its
    // turns before the next check.
    auto settle = [] {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    };
    const struct {
        int page;
        const char* file;
    } steps[] = {{159, "1-setup.png"}, {160, "2-select.png"}, {165, "3-confirm.png"}};
    for (const auto& step : steps) {
        settle();
        if (frame.currentPageId() != step.page) {
            std::cerr << "the wizard did not reach page " << step.page << "\n";
            return 1;
        }
        save(frame, out.filePath(QString::fromUtf8(step.file)));
        frame.nextButton()->click();
    }
    settle();
    // Falls back to a picture after the run when no moment during it qualified.
    if (!progressSaved) {
        save(frame, out.filePath(QStringLiteral("4-progress.png")));
    }
    const auto& components = app.session().summary().components;
    // An empty component list counts as failure; the exit code is 1 when any error box appeared or
    // any component did not succeed.
    bool allSuccessful = !components.empty();
    for (const auto& result : components) {
        std::cerr << result.displayName << ": " << result.word() << "\n";
        allSuccessful = allSuccessful && result.succeeded();
    }
    return failed || !allSuccessful ? 1 : 0;
}
