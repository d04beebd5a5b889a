#include "ClickSolvers.h"

#include <algorithm>
#include <cmath>

namespace qarn::offline
{

bool levinsonDurbin (const std::vector<double>& r, std::vector<double>& a)
{
    const int p = (int) r.size() - 1;
    if (p < 0)
        return false;
    a.assign ((size_t) p + 1, 0.0);
    a[0] = 1.0;
    std::vector<double> previous (a);

    double error = r[0];
    for (int i = 1; i <= p; ++i)
    {
        double acc = r[(size_t) i];
        for (int j = 1; j < i; ++j)
            acc += a[(size_t) j] * r[(size_t) (i - j)];
        const double k = -acc / error;
        // |k| >= 1 means the model would be unstable (or r is not a valid
        // autocorrelation): no trustworthy predictor exists.
        if (! std::isfinite (k) || std::abs (k) >= 1.0)
            return false;

        std::copy (a.begin(), a.begin() + i, previous.begin());
        for (int j = 1; j < i; ++j)
            a[(size_t) j] = previous[(size_t) j] + k * previous[(size_t) (i - j)];
        a[(size_t) i] = k;

        error *= 1.0 - k * k;
        if (! (error > 0.0) || ! std::isfinite (error))
            return false;
    }
    return true;
}

BandMatrix::BandMatrix (int size, int bandwidth)
    : n (std::max (0, size)),
      w (std::max (0, bandwidth)),
      values ((size_t) n * (size_t) (w + 1), 0.0)
{
}

bool choleskyFactorBand (BandMatrix& m)
{
    const int n = m.size(), w = m.bandwidth();
    for (int i = 0; i < n; ++i)
    {
        // Row i of U: U[i][j] = (M[i][j] - sum over earlier rows k of U[k][i] U[k][j]) / U[i][i].
        // Only rows k within the band of both columns contribute.
        const int lastColumn = std::min (i + w, n - 1);
        for (int j = i; j <= lastColumn; ++j)
        {
            double sum = m.at (i, j - i);
            for (int k = std::max (0, j - w); k < i; ++k)
                sum -= m.at (k, i - k) * m.at (k, j - k);

            if (j == i)
            {
                if (! (sum > 0.0) || ! std::isfinite (sum))
                    return false;
                m.at (i, 0) = std::sqrt (sum);
            }
            else
            {
                m.at (i, j - i) = sum / m.at (i, 0);
            }
        }
    }
    return true;
}

void choleskySolveBand (const BandMatrix& factor, std::vector<double>& b)
{
    const int n = factor.size(), w = factor.bandwidth();

    // U^T y = b, forward.
    for (int i = 0; i < n; ++i)
    {
        double sum = b[(size_t) i];
        for (int k = std::max (0, i - w); k < i; ++k)
            sum -= factor.at (k, i - k) * b[(size_t) k];
        b[(size_t) i] = sum / factor.at (i, 0);
    }

    // U x = y, backward.
    for (int i = n - 1; i >= 0; --i)
    {
        double sum = b[(size_t) i];
        for (int j = i + 1; j <= std::min (i + w, n - 1); ++j)
            sum -= factor.at (i, j - i) * b[(size_t) j];
        b[(size_t) i] = sum / factor.at (i, 0);
    }
}

} // namespace qarn::offline
