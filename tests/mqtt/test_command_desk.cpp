// One supply's desk for settings from afar, as a client on a socket uses it without MQTT: judged
// as a remote command is, queued among the supply's own lines with the asker's origin, refusals
// noted in the supply's recording.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "publish/CommandDesk.h"
#include "worker/SupplySession.h"

namespace {

using Kind = drivers::SupplyCommand::Kind;

// Every Submit carries this origin; the worker sees it on the queued command, and each refusal
// note begins with it.
const std::string kOrigin = "scpi:127.0.0.1:50312";

// A 30 V / 10 A supply on a 0.01 grid, with an output switch and thresholds where asked.
SupplyIdentity Supply(bool thresholds) {
    SupplyIdentity identity;
    identity.ratedVoltage = 30;
    identity.ratedCurrent = 10;
    // The 0.01 grid is why 26.005 goes out as 26.01 in the first test.
    identity.channelRating = drivers::ChannelRating{30, 10, 0.01, 0.01};
    identity.has = drivers::Capabilities{};
    identity.has->outputSwitch = true;
    // With three presets, a Memory of 4 is refused as NoSuchPreset.
    identity.has->memories = 3;
    // Without thresholds, OverVoltage and OverCurrent are refused as Unsupported.
    identity.has->protectionLimits = thresholds;
    return identity;
}

class CommandDeskTest : public ::testing::Test {
protected:
    // The desk takes the supply as a worker's start does.
    void Begin(bool thresholds) {
        session = std::make_shared<SupplySession>(Supply(thresholds), windowLines);
        sink = desk->ForWorker(session);
        // Only after Begin does the desk hold a supply; before it every Submit is refused with
        // NoSupply.
        sink->Begin(session->Identity(), {});
    }

    // The callback only fills outcomes once the queued command's done is called, or when its line
    // is dropped at the worker's end.
    RemoteVerdict Submit(Kind kind, double value) {
        return desk->Submit({kind, value}, kOrigin,
                            [this](const CommandOutcome& outcome) { outcomes.push_back(outcome); });
    }

    TCommandQueue windowLines;
    // The 24 V ceiling limits Voltage (24.01 is refused), while Current is judged against the 10 A
    // rating.
    std::shared_ptr<CommandDesk> desk = std::make_shared<CommandDesk>(RemoteSettings{24.0, {}});
    std::shared_ptr<SupplySession> session;
    std::unique_ptr<IReadingSink> sink;
    std::vector<CommandOutcome> outcomes;
};

TEST_F(CommandDeskTest, QueuesAnAcceptedSettingWithItsOriginAndTellsWhatBecameOfIt) {
    Begin(true);
    // A protection threshold above the 24 V ceiling is still accepted.
    const RemoteVerdict verdict = Submit(Kind::OverVoltage, 26.005);
    ASSERT_TRUE(verdict.Accepted()) << verdict.reason;
    EXPECT_EQ(verdict.line, "SOUR:VOLT:PROT 26.01");
    EXPECT_EQ(session->Lines(), std::vector<std::string>{"SOUR:VOLT:PROT 26.01"});

    // Taken as the worker would take it from among the supply's lines.
    std::optional<QueuedCommand> queued = session->TakeNext();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->origin, kOrigin);
    queued->done(CommandOutcome{true, "OK", ""});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].reply, "OK");
    // An accepted command leaves no note in the recording.
    EXPECT_TRUE(session->TakeNotes().empty());
}

TEST_F(CommandDeskTest, RefusesAsARemoteCommandIsRefusedAndNotesIt) {
    EXPECT_EQ(Submit(Kind::Voltage, 5).refusal, RemoteRefusal::NoSupply) << "no worker yet";
    Begin(false);
    const struct {
        Kind kind;
        double value;
        RemoteRefusal refusal;
    } rows[] = {{Kind::Voltage, 24.01, RemoteRefusal::AboveCeiling},
                {Kind::Current, 10.01, RemoteRefusal::AboveRated},
                {Kind::Memory, 4, RemoteRefusal::NoSuchPreset},
                {Kind::OverVoltage, 12, RemoteRefusal::Unsupported},
                {Kind::OverCurrent, 1, RemoteRefusal::Unsupported}};
    for (const auto& row : rows) {
        const RemoteVerdict verdict = Submit(row.kind, row.value);
        EXPECT_EQ(verdict.refusal, row.refusal) << row.value;
        EXPECT_FALSE(verdict.reason.empty());
        // TakeNotes also empties the notes, so each row sees only the one note of its own refusal.
        EXPECT_EQ(session->TakeNotes(),
                  std::vector<std::string>{kOrigin + " refused " + RemoteRefusalCode(row.refusal)});
    }
    session->SetSequenceRunning(true);
    // Output is supported by this supply, yet a running sequence refuses it too.
    EXPECT_EQ(Submit(Kind::Output, 1).refusal, RemoteRefusal::SequenceRunning);
    // No refused command is queued.
    EXPECT_EQ(session->Waiting(), 0u);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(CommandDeskTest, ALineOfASupplyWhoseWorkerEndedIsDroppedAndTheNextOneRefused) {
    Begin(true);
    ASSERT_TRUE(Submit(Kind::Voltage, 5).Accepted());
    // The session's end, then the sink's, drop the waiting line: its outcome says it was not sent
    // and gives the session's reason.
    session->End("stopped");
    sink->End();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].sent);
    EXPECT_EQ(outcomes[0].dropReason, "stopped");
    // Once the sink has ended, the desk holds no session, so a new command is refused.
    EXPECT_EQ(Submit(Kind::Voltage, 5).refusal, RemoteRefusal::NoSupply);
    EXPECT_EQ(desk->Session(), nullptr);
}

} // namespace
