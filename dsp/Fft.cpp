/*
 * Wraps FFTW single-precision plans behind RealFft and ComplexFft. Each size's plans are built
 * once by findOrMakePlans under one global lock and shared through a const pointer. Each execution
 * picks the plan whose alignment (and, for complex transforms, placement) matches the arrays it is
 * given, and runs it through FFTW's new-array interface, so callers never need the arrays the
 * plans were made with. Forward results stay unscaled; inverse results are multiplied by 1/size
 * afterwards. A planning failure throws; execution takes no lock here.
 */
#include "Fft.h"

#include <fftw3.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace qarn::offline
{
namespace
{
// FFTW's planner is not thread-safe, and plans are worth keeping: every size
// is planned once, under this lock, and the plans live until the process ends.
// FFTW_ESTIMATE keeps the choice of algorithm deterministic, so the same input
// gives bit-identical output in every run and every process.
std::mutex& plannerMutex()
{
    // A function-local static is built on first call, and that initialisation is thread-safe, so
    // every caller gets the same mutex whatever the order of static construction.
    static std::mutex mutex;
    return mutex;
}

// FFTW_UNALIGNED plans accept arrays of any alignment at execution; the aligned ones may assume
// the alignment of FFTW's own allocations.
constexpr unsigned alignedFlags = FFTW_ESTIMATE;
constexpr unsigned unalignedFlags = FFTW_ESTIMATE | FFTW_UNALIGNED;

// Scratch arrays that exist only to make plans; FFTW's allocator gives the alignment the aligned
// plans are made for. Copying is deleted so each array is freed exactly once.
struct FftwFloatArray
{
    explicit FftwFloatArray (std::size_t count)
        : data (fftwf_alloc_real (count))
    {
        if (data == nullptr)
            throw std::bad_alloc();
    }
    ~FftwFloatArray() { fftwf_free (data); }
    FftwFloatArray (const FftwFloatArray&) = delete;
    FftwFloatArray& operator= (const FftwFloatArray&) = delete;

    fftwf_complex* asComplex() const { return reinterpret_cast<fftwf_complex*> (data); }
    float* data;
};

template <typename Plan>
Plan checked (Plan plan)
{
    // FFTW returns a null plan on failure; the exception propagates out of the RealFft or
    // ComplexFft constructor.
    if (plan == nullptr)
        throw std::runtime_error ("FFT planning failed");
    return plan;
}

template <typename Plans>
const Plans* findOrMakePlans (int size)
{
    // Leaked on purpose: plans must outlive every thread that may still use them
    // while the process exits, so they are never destroyed.
    static auto* cache = new std::map<int, std::unique_ptr<Plans>>();

    std::lock_guard<std::mutex> lock (plannerMutex());
    // operator[] inserts a null slot for a new size, which is filled before the lock is released.
    // If building the plans throws, the slot stays null and the next caller of that size tries
    // again.
    auto& slot = (*cache)[size];
    if (slot == nullptr)
        slot = std::make_unique<Plans> (size);
    return slot.get();
}

// Zero means the pointer shares the alignment of fftwf_alloc storage, which is what the aligned
// plans require.
bool isAligned (const void* p) { return fftwf_alignment_of (static_cast<float*> (const_cast<void*> (p))) == 0; }

fftwf_complex* asFftw (const Complex* p) { return reinterpret_cast<fftwf_complex*> (const_cast<Complex*> (p)); }

void scale (float* data, int count, float factor) noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] *= factor;
}

} // namespace

//==============================================================================
struct RealFft::Plans
{
    explicit Plans (int n)
    {
        const auto bins = static_cast<std::size_t> (n / 2 + 1);
        // The spectrum needs 2 floats per bin: a size of 8 gives 5 bins, so 10 floats.
        FftwFloatArray time (static_cast<std::size_t> (n)), spectrum (2 * bins);
        forwardAligned = checked (fftwf_plan_dft_r2c_1d (n, time.data, spectrum.asComplex(), alignedFlags));
        forwardUnaligned = checked (fftwf_plan_dft_r2c_1d (n, time.data, spectrum.asComplex(), unalignedFlags));
        inverseAligned = checked (fftwf_plan_dft_c2r_1d (n, spectrum.asComplex(), time.data, alignedFlags));
        inverseUnaligned = checked (fftwf_plan_dft_c2r_1d (n, spectrum.asComplex(), time.data, unalignedFlags));
    }

    fftwf_plan forwardAligned, forwardUnaligned, inverseAligned, inverseUnaligned;
};

RealFft::RealFft (int size)
    : fftSize (size)
{
    if (size < 2 || size % 2 != 0)
        throw std::invalid_argument ("RealFft size must be even and at least 2");
    plans = findOrMakePlans<Plans> (size);
}

void RealFft::forward (const float* input, Complex* output) const noexcept
{
    // Both arrays must pass for the aligned plan; one misaligned buffer selects the unaligned
    // plan.
    const bool aligned = isAligned (input) && isAligned (output);
    fftwf_execute_dft_r2c (aligned ? plans->forwardAligned : plans->forwardUnaligned, const_cast<float*> (input),
                           asFftw (output));
}

void RealFft::inverse (Complex* input, float* output) const noexcept
{
    const bool aligned = isAligned (input) && isAligned (output);
    fftwf_execute_dft_c2r (aligned ? plans->inverseAligned : plans->inverseUnaligned, asFftw (input), output);
    // FFTW's inverse is unnormalised, so a size of 4 multiplies every sample by 0.25 to undo the
    // forward transform.
    scale (output, fftSize, 1.0f / static_cast<float> (fftSize));
}

//==============================================================================
struct ComplexFft::Plans
{
    explicit Plans (int n)
    {
        // Two floats per complex value, so n complex values.
        const auto count = 2 * static_cast<std::size_t> (n);
        FftwFloatArray a (count), b (count);
        for (int direction = 0; direction < 2; ++direction)
        {
            const int sign = direction == 0 ? FFTW_FORWARD : FFTW_BACKWARD;
            auto& p = direction == 0 ? forward : inverse;
            p.outOfPlaceAligned = checked (fftwf_plan_dft_1d (n, a.asComplex(), b.asComplex(), sign, alignedFlags));
            p.outOfPlaceUnaligned = checked (fftwf_plan_dft_1d (n, a.asComplex(), b.asComplex(), sign, unalignedFlags));
            p.inPlaceAligned = checked (fftwf_plan_dft_1d (n, a.asComplex(), a.asComplex(), sign, alignedFlags));
            p.inPlaceUnaligned = checked (fftwf_plan_dft_1d (n, a.asComplex(), a.asComplex(), sign, unalignedFlags));
        }
    }

    struct Direction
    {
        fftwf_plan outOfPlaceAligned, outOfPlaceUnaligned, inPlaceAligned, inPlaceUnaligned;

        // FFTW's new-array execution needs a plan made for the same placement
        // (in place or not) and alignment as the arrays it is given.
        fftwf_plan pick (const Complex* in, const Complex* out) const noexcept
        {
            const bool aligned = isAligned (in) && isAligned (out);
            if (in == out)
                return aligned ? inPlaceAligned : inPlaceUnaligned;
            return aligned ? outOfPlaceAligned : outOfPlaceUnaligned;
        }
    };

    Direction forward, inverse;
};

ComplexFft::ComplexFft (int size)
    : fftSize (size)
{
    if (size < 1)
        throw std::invalid_argument ("ComplexFft size must be at least 1");
    plans = findOrMakePlans<Plans> (size);
}

void ComplexFft::forward (const Complex* input, Complex* output) const noexcept
{
    fftwf_execute_dft (plans->forward.pick (input, output), asFftw (input), asFftw (output));
}

void ComplexFft::inverse (const Complex* input, Complex* output) const noexcept
{
    fftwf_execute_dft (plans->inverse.pick (input, output), asFftw (input), asFftw (output));
    // The output holds 2 * fftSize floats (real and imaginary parts), all scaled by 1/size.
    scale (reinterpret_cast<float*> (output), 2 * fftSize, 1.0f / static_cast<float> (fftSize));
}

} // namespace qarn::offline
