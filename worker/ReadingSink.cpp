/*
 * These helpers tell whether the capabilities report output, regulation or protection state, and
 * give a regulation mode's short text.
 */
#include "worker/ReadingSink.h"

bool ReportsSupplyState(const SupplyIdentity& identity) {
    // With no capabilities, the answer is false.
    return identity.has && (identity.has->outputState || identity.has->regulationMode ||
                            identity.has->protectionState);
}

std::string RegulationText(drivers::Regulation mode) {
    switch (mode) {
    case drivers::Regulation::ConstantVoltage:
        return "CV";
    case drivers::Regulation::ConstantCurrent:
        return "CC";
    case drivers::Regulation::Unknown:
        break;
    }
    return {};
}
