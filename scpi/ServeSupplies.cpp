/*
 * Turns each supply into a SupplyInstrument on its acquisition's command desk, registers a sink
 * factory so each worker the acquisition starts feeds that instrument, then starts one ScpiServer
 * over all of them. With ScpiServing empty nothing is built.
 */
#include "scpi/ServeSupplies.h"

#include "scpi/ScpiSettings.h"
#include "scpi/SupplyInstrument.h"

namespace scpi {

std::unique_ptr<ScpiServer> ServeSupplies(const std::vector<ServedSupply>& supplies,
                                          std::function<void(const std::string&)> say) {
    if (!ScpiServing)
        return nullptr;
    std::vector<std::shared_ptr<IInstrument>> instruments;
    for (const ServedSupply& supply : supplies) {
        auto instrument = std::make_shared<SupplyInstrument>(supply.name, supply.acquisition.Desk(),
                                                             kPollInterval);
        instrument->SetObserver(supply.observer);
        // The lambda holds the instrument by shared_ptr, so the acquisition's sink factory keeps
        // it alive.
        supply.acquisition.AddWorkerSinks(
            [instrument](const std::shared_ptr<SupplySession>& session) {
                return instrument->ForWorker(session);
            });
        instruments.push_back(std::move(instrument));
    }
    auto server =
        std::make_unique<ScpiServer>(*ScpiServing, std::move(instruments), std::move(say));
    // On a failed Start the server is destroyed here; Start has already said why through say.
    if (!server->Start())
        return nullptr;
    return server;
}

} // namespace scpi
