// The window's supplies as SCPI instruments: served from the window's start, answering for the
// connected supply, each setting in the window's list, and no longer served once the close begins.

#include <QPlainTextEdit>
#include <future>

#include "SimWindowFixture.h"
#include "platform/Platform.h"
#include "scpi/ScpiSettings.h"
#include "ui/WindowScpi.h"

namespace {

// One message to the server and its answer line; empty when none came. Off the window's thread,
// which goes on processing the worker's calls meanwhile.
std::future<std::string> Ask(int port, std::string message) {
    return std::async(std::launch::async, [port, message = std::move(message)] {
        platform::OpenedTcpStream opened =
            platform::ConnectTcp("127.0.0.1", std::to_string(port), 2000);
        if (!opened.stream || opened.stream->SendAll(message + "\n", 2000))
            return std::string();
        std::string received;
        // Up to 30 s: a busy machine may take long; the answer ends the wait.
        for (int slice = 0; slice < 300 && received.find('\n') == std::string::npos; ++slice)
            if (opened.stream->Receive(received, 100))
                break;
        return received.substr(0, received.find('\n'));
    });
}

std::string AnswerOf(int port, const std::string& message) {
    std::future<std::string> answer = Ask(port, message);
    EXPECT_TRUE(PumpFor(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        35000));
    return answer.get();
}

TEST_F(SimWindowTest, ServesTheConnectedSupplyOverScpiUntilTheClose) {
    scpi::ScpiServing = scpi::ScpiSettings{"127.0.0.1", "0"};
    StartSim(27);
    OpenMainWindow();
    WindowScpi scpi(*window, {window.get()});
    const int port = scpi.Port();
    ASSERT_GT(port, 0);
    // Nothing connected yet: no identity to give.
    EXPECT_EQ(AnswerOf(port, "*IDN?;SYST:ERR?"), "9.91E+37;-240,\"Hardware error\"");

    ASSERT_FALSE(Connect().shown);
    const SupplyIdentity& supply = window->Session().Session()->Identity();
    const std::string idn = AnswerOf(port, "*IDN?");
    EXPECT_NE(idn.find("," + supply.model + ","), std::string::npos) << idn;
    EXPECT_EQ(AnswerOf(port, "VOLT 5;*OPC?;VOLT?;SYST:ERR?"), "1;5;0,\"No error\"");
    EXPECT_NE(Transcript().find("SOUR:VOLT 5.00"), std::string::npos);
    ASSERT_TRUE(PumpFor([this] {
        return window->mm1->toPlainText().contains(
            QStringLiteral(" scpi:127.0.0.1 SOUR:VOLT 5.00"));
    })) << window->mm1->toPlainText().toStdString();

    CloseWindow();
    EXPECT_FALSE(platform::ConnectTcp("127.0.0.1", std::to_string(port), 500).stream);
}

} // namespace
