#include "Startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <vector>

#include "UiUtil.h"
#include "common/uCheckAll.h"
#include "session/Acquisition.h"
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
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), lines.join(QLatin1Char('\n')),
                    QMessageBox::Ok, window);
    box.exec();
}

} // namespace

int RunApplication(QApplication& application) {
    std::vector<SettingsRefusal> refusals;
    try {
        LoadComSettings();
        refusals = LoadSinkSettings();
    } catch (const std::exception& error) {
        // Before any window exists a setting that does not convert ends the program.
        return StartupFailure(error);
    }
    InstallFontSubstitutes();
    TFrmMain window;
    window.show();
    // Files named on the command line ("Open with" from a file manager) are recordings to view:
    // the first, compared with the others.
    if (const QStringList paths = application.arguments().mid(1); !paths.isEmpty())
        window.OpenRecordings(paths);
    if (!refusals.empty())
        QTimer::singleShot(0, &window, [&window, &refusals] { ShowRefusals(&window, refusals); });
    application.exec();
    return 0;
}
