// Request identifiers: a fresh random tag per host call, attached to the call's logger so
// that every line the call writes can be correlated.
#pragma once

#include <cstddef>
#include <string>

#include "sdk/context/context.h"
#include "sdk/core/result.h"

namespace tessel {

// A text of `length` characters drawn uniformly from [a-zA-Z0-9] with the system's
// cryptographically secure random source; an error when that source fails.
sdk::Result<std::string> GetRandomString(size_t length);

// A copy of ctx whose logger carries "RequestID" = a fresh 15-character identifier
// ("0xDEADBEEF" when no random bytes could be had).
sdk::Context WithRequestId(const sdk::Context& ctx);

}  // namespace tessel
