#include "Startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <vector>

#include "BenchWindow.h"
#include "Translation.h"
#include "UiUtil.h"
#include "WindowScpi.h"
#include "common/uCheckAll.h"
#include "scpi/ScpiSettings.h"
#include "session/Acquisition.h"
#include "session/Bench.h"
#include "uFrmMain.h"

int StartupFailure(const std::exception& error) {
    QMessageBox::critical(nullptr, QStringLiteral("Application Error"),
                          QString::fromLocal8Bit(error.what()));
    return 1;
}

namespace {

// Launched from a desktop, nobody reads standard error: the refusals are shown once in a box too.
void ShowRefusals(QWidget* window, const std::vector<SettingsRefusal>& refusals) {
    QStringList lines;
    for (const SettingsRefusal& refusal : refusals)
        lines << QString::fromStdString(DescribeRefusal(refusal));
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("Startup", "提示"),
                    lines.join(QLatin1Char('\n')), QMessageBox::Ok, window);
    box.exec();
}

// Shows the window, opens the recordings the command line names, says the refusals and runs.
int RunWindow(QApplication& application, QWidget& window, const std::vector<TFrmMain*>& panels,
              const std::vector<SettingsRefusal>& refusals) {
    // Within the window's run: gone before the window, whichever way the run ends.
    WindowScpi scpi(window, panels);
    TFrmMain& first = *panels.front();
    window.show();
    // Files named on the command line ("Open with" from a file manager) are recordings to view:
    // the first, compared with the others.
    if (const QStringList paths = application.arguments().mid(1); !paths.isEmpty())
        first.OpenRecordings(paths);
    if (!refusals.empty())
        QTimer::singleShot(0, &window, [&window, &refusals] { ShowRefusals(&window, refusals); });
    application.exec();
    return 0;
}

} // namespace

int RunApplication(QApplication& application) {
    // First, so that everything said from here on is in the chosen language.
    LanguageSetting language = LoadLanguageSetting();
    UseLanguage(language.language);
    // Said on standard error as the other loaders say theirs; the box comes with the window.
    for (const SettingsRefusal& refusal : language.refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    std::vector<SettingsRefusal> refusals = std::move(language.refusals);
    try {
        LoadComSettings();
        const std::vector<SettingsRefusal> sinks = LoadSinkSettings();
        refusals.insert(refusals.end(), sinks.begin(), sinks.end());
        const std::vector<SettingsRefusal> scpiRefusals = scpi::LoadScpiSettings();
        refusals.insert(refusals.end(), scpiRefusals.begin(), scpiRefusals.end());
    } catch (const std::exception& error) {
        // Before any window exists a setting that does not convert ends the program.
        return StartupFailure(error);
    }
    Bench bench = LoadBenchPlaces();
    refusals.insert(refusals.end(), bench.refusals.begin(), bench.refusals.end());
    InstallFontSubstitutes();
    if (!bench.Several()) {
        TFrmMain window;
        return RunWindow(application, window, {&window}, refusals);
    }
    BenchWindow window(std::move(bench));
    return RunWindow(application, window, window.Panels(), refusals);
}
