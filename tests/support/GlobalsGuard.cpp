/*
 * Copies each global the core reads into a member when constructed and writes all of them back
 * when destroyed, so a test's changes end with the guard. The command queue and the clocks are not
 * saved; they are emptied and reset instead.
 */
#include "support/GlobalsGuard.h"

#include "common/Clock.h"
#include "common/uCheckAll.h"
#include "worker/ubaseThread.h"

namespace testsupport {

GlobalsGuard::GlobalsGuard()
    : appDir_(AppDir), comPortName_(ComPortName), comBaudRate_(ComBaudRate),
      pollCommand_(PollCommand), stopRequested_(StopRequested), recording_(Recording),
      publishing_(Publishing), remoteCommanding_(RemoteCommanding), scpiServing_(scpi::ScpiServing),
      userModels_(drivers::UserSupplyModels()), supply_(Supply) {}

GlobalsGuard::~GlobalsGuard() {
    AppDir = appDir_;
    ComPortName = comPortName_;
    ComBaudRate = comBaudRate_;
    PollCommand = pollCommand_;
    StopRequested = stopRequested_;
    Recording = recording_;
    Publishing = publishing_;
    RemoteCommanding = remoteCommanding_;
    scpi::ScpiServing = scpiServing_;
    drivers::UserSupplyModels() = userModels_;
    Supply = supply_;
    // Lines a test queued were meant for its own worker only.
    CommandQueue.Clear();
    // The three clock setters get empty values instead of the earlier ones.
    SetLocalClock({});
    SetTickClock({});
    SetTickSleeper({});
}

} // namespace testsupport
