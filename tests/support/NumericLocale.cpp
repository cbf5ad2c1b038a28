/*
 * Switches LC_NUMERIC and the global C++ locale together to the first listed name that both accept
 * with the wanted decimal mark, and restores both when destroyed.
 */
#include "support/NumericLocale.h"

#include <clocale>
#include <stdexcept>

namespace testsupport {

NumericLocale::NumericLocale(const std::vector<std::string>& names, char decimalMark)
    : previousC_(std::setlocale(LC_NUMERIC, nullptr)) {
    for (const std::string& name : names) {
        if (!std::setlocale(LC_NUMERIC, name.c_str()) ||
            *std::localeconv()->decimal_point != decimalMark)
            continue;
        try {
            // A name that C accepts but the C++ library cannot build throws here, so the next name
            // is tried.
            previousCpp_ = std::locale::global(std::locale(name));
        } catch (const std::runtime_error&) {
            continue;
        }
        name_ = name;
        return;
    }
    std::setlocale(LC_NUMERIC, previousC_.c_str());
}

NumericLocale::~NumericLocale() {
    std::setlocale(LC_NUMERIC, previousC_.c_str());
    if (active())
        std::locale::global(previousCpp_);
}

} // namespace testsupport
