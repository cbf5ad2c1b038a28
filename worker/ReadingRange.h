#pragma once
// Whether a polled reading can be a measurement of the supply at all: one rule for every family,
// judged where the worker converts the reading.

#include <optional>

#include "drivers/Driver.h"
#include "worker/ReadingSink.h"

// The served channel's ranges and resolution as the connect took them, or the rated whole volts
// and amperes where the driver gave none; empty when neither is known.
std::optional<drivers::ChannelRating> RangeOf(const SupplyIdentity& identity);

// False for values no supply of that range measures: not finite, SCPI's overflow mark (9.9E37
// and up), beyond 1.1 × the range (power beyond 1.1 × volts × amperes), or negative by more than
// the resolution. Without a range only the first two are judged; a maximum of 0 is not known.
bool IsMeasurement(const Measurement& reading, const std::optional<drivers::ChannelRating>& range);
