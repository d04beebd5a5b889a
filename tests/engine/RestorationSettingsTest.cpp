/*
 * Tests the settings hashes: helpers walk each settings group through forEachField to count fields
 * and change one at a time, showing that hashFields sees every field. The static_asserts show that
 * aggregateFieldCount counts fields rather than bytes. A hand-written fold pins the hash to
 * declaration order and values. Zero's sign is ignored for settings but kept for audio words, and
 * makeFingerprint must ignore switched-off modules and invalid noise ranges.
 */
#include "engine/RestorationSettings.h"
#include "engine/FieldHash.h"

#include <gtest/gtest.h>

#include <bit>
#include <type_traits>

using namespace qarn::offline;

namespace
{
// Counts a group's fields by visiting each once with forEachField.
template <typename Group>
int countFields()
{
    Group g;
    int count = 0;
    forEachField (g, [&] (auto&) { ++count; });
    return count;
}

// Changes the index-th field of a group to a different value of its type.
template <typename Group>
Group withFieldChanged (int index)
{
    Group g;
    int i = 0;
    forEachField (g,
                  [&] (auto& field)
                  {
                      // i counts the visits; every field other than the index-th keeps its default
                      // value.
                      if (i++ != index)
                          return;
                      using T = std::remove_reference_t<decltype (field)>;
                      if constexpr (std::is_same_v<T, bool>)
                          field = ! field;
                      else
                          field = field + T (1);
                  });
    return g;
}

template <typename Group>
void expectEveryFieldChangesTheHash()
{
    // The hash of the defaults, which every single-field change must differ from.
    const auto reference = hashFields (Group {});
    for (int i = 0; i < countFields<Group>(); ++i)
        EXPECT_NE (hashFields (withFieldChanged<Group> (i)), reference) << "field " << i;
}
} // namespace

// The build-time guard beside the field lists counts fields, not bytes: a bool
// added into a group's padding changes the count although it leaves sizeof alone.
namespace
{
struct FloatThenBool
{
    float a = 0.0f;
    bool b = false;
};
struct FloatThenTwoBools
{
    float a = 0.0f;
    bool b = false;
    bool c = false;
};
// A float followed by one bool leaves padding that a second bool fills, so both structs have the
// same size.
static_assert (sizeof (FloatThenBool) == sizeof (FloatThenTwoBools));
static_assert (aggregateFieldCount<FloatThenBool>() == 2);
static_assert (aggregateFieldCount<FloatThenTwoBools>() == 3);
// ClickSettings' field count is also pinned at compile time.
static_assert (aggregateFieldCount<ClickSettings>() == 44);
} // namespace

TEST (SettingsHash, EveryFieldOfEveryGroupIsHashed)
{
    // These counts are pinned, so a field added to a group fails here until its count is updated.
    EXPECT_EQ (countFields<ClickSettings>(), 44);
    EXPECT_EQ (countFields<PopSettings>(), 16);
    EXPECT_EQ (countFields<DenoiseSettings>(), 10);
    EXPECT_EQ (countFields<DeEssSettings>(), 11);

    expectEveryFieldChangesTheHash<ClickSettings>();
    expectEveryFieldChangesTheHash<PopSettings>();
    expectEveryFieldChangesTheHash<DenoiseSettings>();
    expectEveryFieldChangesTheHash<DeEssSettings>();
}

TEST (SettingsHash, IsFnvOverTheFieldWordsInDeclarationOrder)
{
    // Written out by hand from the defaults, independent of forEachField.
    const std::uint32_t words[] = {
        std::bit_cast<std::uint32_t> (0.94f),
        std::bit_cast<std::uint32_t> (-18.0f),
        0u,
        std::bit_cast<std::uint32_t> (0.1f),
        std::bit_cast<std::uint32_t> (1.0f),
        std::bit_cast<std::uint32_t> (0.1f),
        std::bit_cast<std::uint32_t> (6.0f),
        std::bit_cast<std::uint32_t> (60.0f),
        0u,
        32u,
    };
    // Each word is xored into h, which is then multiplied by the 64-bit FNV prime.
    std::uint64_t h = 0x14650fb0739d0383ull;
    for (auto w : words)
        h = (h ^ w) * 0x100000001b3ull;

    // The words follow DenoiseSettings' declaration order, so reordering its fields changes this
    // hash.
    EXPECT_EQ (hashFields (DenoiseSettings {}), h);
}

TEST (SettingsHash, NegativeZeroEqualsPositiveZero)
{
    DenoiseSettings a, b;
    a.floorDb = 0.0f;
    b.floorDb = -0.0f;
    // For settings, -0.0 and 0.0 hash alike.
    EXPECT_EQ (hashFields (a), hashFields (b));

    // Audio hashing keeps the raw bit pattern.
    WordHash plus, minus;
    plus.addFloatBits (0.0f);
    minus.addFloatBits (-0.0f);
    // addFloatBits keeps the sign bit, so the two zeros differ.
    EXPECT_NE (plus.value, minus.value);
}

TEST (SettingsFingerprint, SwitchedOffModulesAndTheNoiseRange)
{
    RestorationSettings base;
    const auto reference = makeFingerprint (base);

    auto offKnobs = base; // knobs of switched-off modules never count
    offKnobs.click.thresholdDb = 16.5f;
    offKnobs.pop.cutHz = 100.0f;
    offKnobs.deess.amount = 12.0f;
    EXPECT_EQ (makeFingerprint (offKnobs), reference);
    // A switched-off module contributes 0 to the fingerprint.
    EXPECT_EQ (reference.clickHash, 0u);
    EXPECT_EQ (reference.popHash, 0u);
    EXPECT_EQ (reference.deessHash, 0u);

    auto declick = base;
    declick.declickEnabled = true;
    auto declickOtherSens = declick;
    declickOtherSens.click.thresholdDb = 16.5f;
    EXPECT_NE (makeFingerprint (declick), reference);
    // Once a module is on, its knobs count.
    EXPECT_NE (makeFingerprint (declickOtherSens), makeFingerprint (declick));

    auto amount = base; // de-noise always counts
    amount.denoise.floorDb = -30.0f;
    EXPECT_NE (makeFingerprint (amount), reference);

    struct RangeCase
    {
        double start, end;
        bool valid;
    };
    // A range is kept only when 0 ≤ start < end; the reversed, negative-start and empty cases all
    // become -1 to -1.
    for (const auto& r : { RangeCase { 1.0, 2.0, true }, RangeCase { 0.0, 0.5, true }, RangeCase { 2.0, 1.0, false },
                           RangeCase { -1.0, 2.0, false }, RangeCase { 1.0, 1.0, false } })
    {
        auto ranged = base;
        ranged.noiseRangeStart = r.start;
        ranged.noiseRangeEnd = r.end;
        const auto f = makeFingerprint (ranged);
        EXPECT_EQ (f.rangeStart, r.valid ? r.start : -1.0) << r.start << " - " << r.end;
        EXPECT_EQ (f.rangeEnd, r.valid ? r.end : -1.0) << r.start << " - " << r.end;
    }
}
