/*
 * Computes fingerprints of restoration settings so that a change can be noticed. Each settings
 * group is walked by forEachField, and FieldHasher folds every field into a WordHash.
 * makeFingerprint hashes the click, pop and de-ess groups only when their module is on and stores
 * 0 otherwise. Denoise is always hashed, and the noise range is copied only when it is valid.
 */
#include "RestorationSettings.h"
#include "FieldHash.h"

namespace qarn::offline
{
namespace
{
struct FieldHasher
{
    void operator() (float v) noexcept { hash.addFloatBits (v == 0.0f ? 0.0f : v); } // -0.0 hashes as +0.0
    void operator() (std::int32_t v) noexcept { hash.addWord (static_cast<std::uint32_t> (v)); }
    void operator() (bool v) noexcept { hash.addWord (v ? 1u : 0u); }

    WordHash hash;
};

template <typename Group>
std::uint64_t hashGroup (Group group) // a copy: forEachField hands out references
{
    FieldHasher hasher;
    forEachField (group, hasher);
    return hasher.hash.value;
}
} // namespace

std::uint64_t hashFields (const ClickSettings& group) { return hashGroup (group); }
std::uint64_t hashFields (const PopSettings& group) { return hashGroup (group); }
std::uint64_t hashFields (const DenoiseSettings& group) { return hashGroup (group); }
std::uint64_t hashFields (const DeEssSettings& group) { return hashGroup (group); }

SettingsFingerprint makeFingerprint (const RestorationSettings& s)
{
    SettingsFingerprint f;
    f.declickEnabled = s.declickEnabled;
    f.clickHash = s.declickEnabled ? hashFields (s.click) : 0;
    f.depopEnabled = s.depopEnabled;
    f.popHash = s.depopEnabled ? hashFields (s.pop) : 0;
    f.denoiseHash = hashFields (s.denoise);
    f.deessEnabled = s.deessEnabled;
    f.deessHash = s.deessEnabled ? hashFields (s.deess) : 0;
    // An invalid range (NaN, negative or reversed) keeps the fingerprint's -1 defaults, so every
    // such range compares equal to "no region".
    if (s.hasValidNoiseRange())
    {
        f.rangeStart = s.noiseRangeStart;
        f.rangeEnd = s.noiseRangeEnd;
    }
    return f;
}

} // namespace qarn::offline
