#pragma once

#include "engine/RestorationSettings.h"

#include <cstdint>

namespace qarn::offline
{

/** The settings a job ran (or runs) with, as far as they shape its result: the
    fingerprint of the processing settings and the generation of the input file
    and noise source they applied to. Two stamps are equal exactly when a new
    job would produce the same result, so an unchanged stamp never re-processes. */
struct SettingsStamp
{
    SettingsFingerprint fingerprint;
    std::int64_t sourceGeneration = -1; // no job yet: equal to no real stamp

    bool operator== (const SettingsStamp&) const = default;
};

} // namespace qarn::offline
