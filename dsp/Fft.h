#pragma once

#include <complex>
#include <cstddef>
#include <new>
#include <vector>

// The one place that knows which library computes the FFTs.
//
// Contract of every transform here:
//   - forward transforms are unscaled: X[k] = sum_n x[n] exp(-2 pi i k n / size);
//   - inverse transforms are scaled by 1/size, so inverse(forward(x)) == x;
//   - a real transform of `size` samples has size / 2 + 1 bins (DC to Nyquist).
//
// Plans are created once per size and kept for the life of the process; creating
// one takes a lock, executing one does not, so any number of threads may run
// transforms at once on their own buffers. Buffers that come from FftBuffer are
// aligned for the fast (SIMD) plans; any other buffer still works, through a
// plan that makes no alignment assumptions.

namespace qarn::offline
{

/** Allocator giving the alignment the SIMD transforms want (64 bytes). */
template <typename T>
struct FftAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };

    FftAllocator() noexcept = default;
    template <typename U>
    FftAllocator (const FftAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }

    template <typename U>
    bool operator== (const FftAllocator<U>&) const noexcept
    {
        return true;
    }
};

/** A vector whose storage suits the fast transforms. */
template <typename T>
using FftBuffer = std::vector<T, FftAllocator<T>>;

using Complex = std::complex<float>;

/** Real-to-complex and complex-to-real transforms of one size. Cheap to copy:
    it only refers to the shared plans. Any thread may call any method. */
class RealFft
{
public:
    /** size must be at least 2 and even. May allocate (first use of a size). */
    explicit RealFft (int size);

    int size() const noexcept { return fftSize; }
    int numBins() const noexcept { return fftSize / 2 + 1; }

    /** input: size samples (unchanged); output: numBins() bins. Unscaled. */
    void forward (const float* input, Complex* output) const noexcept;

    /** input: numBins() bins, OVERWRITTEN as scratch; output: size samples,
        scaled by 1/size. The imaginary parts of the DC and Nyquist bins are ignored. */
    void inverse (Complex* input, float* output) const noexcept;

private:
    struct Plans;
    int fftSize;
    const Plans* plans;
};

/** Complex-to-complex transforms of one size. Any thread may call any method. */
class ComplexFft
{
public:
    /** size must be at least 1. May allocate (first use of a size). */
    explicit ComplexFft (int size);

    int size() const noexcept { return fftSize; }

    /** size values in, size values out, unscaled; input unchanged. In place allowed. */
    void forward (const Complex* input, Complex* output) const noexcept;

    /** size values in, size values out, scaled by 1/size; input unchanged. In place allowed. */
    void inverse (const Complex* input, Complex* output) const noexcept;

private:
    struct Plans;
    int fftSize;
    const Plans* plans;
};

} // namespace qarn::offline
