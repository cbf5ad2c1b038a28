#pragma once
// Every supply of a front end (the station, the window) as an SCPI instrument on the [scpi] port:
// the few steps both take once their acquisitions exist.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "publish/RemoteControl.h"
#include "scpi/ScpiServer.h"
#include "session/Acquisition.h"

namespace scpi {

struct ServedSupply {
    Acquisition& acquisition;
    std::string name;          // in a bench; empty alone
    IRemoteObserver* observer; // shown each setting; nullptr: nobody
};

// With [scpi] listen=, serves the supplies from now on; before their first worker starts. Empty
// when there is no server, or its port could not be had (said through say, from any thread).
std::unique_ptr<ScpiServer> ServeSupplies(const std::vector<ServedSupply>& supplies,
                                          std::function<void(const std::string&)> say);

} // namespace scpi
