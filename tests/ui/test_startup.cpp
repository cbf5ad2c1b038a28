// The program's start-up with the settings file as the operator may have left it.

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <optional>
#include <random>

#include "WindowFixture.h"
#include "ui/Startup.h"

namespace {

namespace fs = std::filesystem;

// While it lives, closes the main window as soon as it is shown, noting the baud rate it selected.
class MainWindowCloser {
public:
    // Polls every 20 ms; the timer fires only while an event loop runs, so the checks happen
    // during RunApplication.
    MainWindowCloser() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { CloseShownWindow(); });
        timer_.start();
    }
    // Set once a visible TFrmMain has been found; stays false when no main window became visible
    // while the closer lived.
    bool shown = false;
    // The baud box's text when the window was closed; empty when no item was selected.
    QString baud;

private:
    // Stops the timer before closing so one window is handled once, and reads the baud text before
    // close() while the window still exists.
    void CloseShownWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<TFrmMain*>(widget);
            if (!window || !window->isVisible())
                continue;
            timer_.stop();
            shown = true;
            baud = window->c_bt->currentText();
            window->close();
            return;
        }
    }

    QTimer timer_;
};

// exitCode 0 expects the window and baud; any other code expects the error box and its text.
struct StartupCase {
    const char* what;
    std::optional<std::string> config; // nothing: no file at all
    int exitCode;
    QString box;  // the start-up error box's text, when the program must not start
    QString baud; // the selected baud rate, when it starts
};

// Lets the test framework print only the case's name rather than its settings, which can be 2 MiB
// long.
void PrintTo(const StartupCase& c, std::ostream* out) {
    *out << c.what;
}

// Seed 3 gives the same 16 KiB on every run, with any byte value including NUL, CR and LF.
std::string Junk() {
    std::mt19937 random(3);
    std::string bytes(16 * 1024, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() % 256);
    return bytes;
}

// The key is spelled baut as the settings file uses it, with CRLF line ends.
std::string Baud(const std::string& value) {
    return "[com Info]\r\ncom=COM7\r\nbaut=" + value + "\r\n";
}

class Startup : public WindowTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(Startup, StartsWithTheSettingsOrStopsWithTheErrorBox) {
    const StartupCase& c = GetParam();
    // Without a value no config.ini is written, the NoFile case.
    if (c.config)
        testsupport::WriteFile(dir.Path() + "config.ini", *c.config);
    // Both are made before RunApplication, since they act on what appears while it runs.
    BoxAnswerer answerer;
    MainWindowCloser closer;

    const int exitCode = RunApplication(*qobject_cast<QApplication*>(QCoreApplication::instance()));

    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_EQ(closer.shown, c.exitCode == 0) << "the window is made only when the settings load";
    EXPECT_EQ(answerer.seen.shown, !c.box.isEmpty());
    if (c.exitCode == 0) {
        EXPECT_EQ(closer.baud, c.baud);
    } else {
        EXPECT_EQ(answerer.seen.title, "Application Error");
        EXPECT_EQ(answerer.seen.text.toStdString(), c.box.toStdString());
        EXPECT_EQ(answerer.seen.icon, QMessageBox::Critical);
    }
    // Whatever the outcome, the run must leave Worker and FrmMain null.
    EXPECT_EQ(Worker.load(), nullptr);
    EXPECT_EQ(FrmMain, nullptr) << "no pointer to the gone window is left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Files, Startup,
    ::testing::Values(StartupCase{"NoFile", std::nullopt, 0, "", "115200"},
                      StartupCase{"Decimal", Baud("9600"), 0, "", "9600"},
                      StartupCase{"DollarHex", Baud("$2580"), 0, "", "9600"},
                      StartupCase{"ZeroXHex", Baud("0x2580"), 0, "", "9600"},
                      StartupCase{"NotOffered", Baud("4800"), 0, "", ""},
                      StartupCase{"EmptyValue", Baud(""), 1, "'' is not a valid integer value", ""},
                      StartupCase{"Unit", Baud("9600bps"), 1,
                                  "'9600bps' is not a valid integer value", ""},
                      StartupCase{"BinaryJunk", Junk(), 0, "", "115200"},
                      StartupCase{"TwoMegabyteValue", Baud(std::string(2 * 1024 * 1024, '7')), 1,
                                  QString::fromStdString("'" + std::string(2047, '7') +
                                                         "' is not a valid integer value"),
                                  ""}),
    [](const auto& info) { return std::string(info.param.what); });

// A directory in place of config.ini cannot be read as a file, and start-up goes on with the
// default 115200.
TEST_F(WindowTest, StartupWithADirectoryNamedConfigIniUsesTheDefaults) {
    fs::create_directory(dir.Path() + "config.ini");
    MainWindowCloser closer;
    EXPECT_EQ(RunApplication(*qobject_cast<QApplication*>(QCoreApplication::instance())), 0);
    EXPECT_TRUE(closer.shown);
    EXPECT_EQ(closer.baud, "115200");
}

} // namespace

namespace {

// Refused values give one box line each, also written to standard error, and the window still
// opens.
TEST_F(WindowTest, RefusedRecordMqttAndRemoteValuesAreShownOnceInABoxAndOnStandardError) {
    testsupport::WriteFile(dir.Path() + "config.ini",
                           "[record]\r\nenabled=junk\r\n[mqtt]\r\nhost=h\r\nport=1883x\r\nqos=2\r\n"
                           "[remote]\r\nenabled=1\r\n");
    BoxAnswerer answerer;
    MainWindowCloser closer;
    // Standard error is captured around the whole run so each box line can be looked for in it.
    testing::internal::CaptureStderr();
    const int exitCode = RunApplication(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    const std::string console = testing::internal::GetCapturedStderr();

    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(closer.shown) << "refused values do not keep the window from opening";
    ASSERT_TRUE(answerer.seen.shown);
    EXPECT_EQ(answerer.seen.title, "提示");
    const QStringList lines = answerer.seen.text.split('\n');
    const QStringList expected = {
        "config.ini [record] enabled=junk：不是整数，记录保持开启。",
        "config.ini [mqtt] port=1883x",
        "config.ini [mqtt] qos=2",
        "config.ini [remote] enabled=1：远程控制经 [mqtt] 的连接进行",
    };
    ASSERT_EQ(lines.size(), expected.size()) << answerer.seen.text.toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        // startsWith, as each line goes on with its reason after the expected start.
        EXPECT_TRUE(lines[i].startsWith(expected[i])) << lines[i].toStdString();
        EXPECT_NE(console.find(lines[i].toStdString()), std::string::npos) << console;
    }
    EXPECT_TRUE(lines[1].contains("不发布 MQTT 消息")) << lines[1].toStdString();
    EXPECT_TRUE(lines[3].endsWith("不开放远程控制。")) << lines[3].toStdString();
}

} // namespace
