#pragma once

#include <cstddef>
#include <vector>

// The linear algebra of click repair: the Levinson-Durbin recursion that turns
// an autocorrelation into a prediction-error filter, and a Cholesky solver for
// symmetric positive definite band matrices kept in band storage. Both work in
// double, allocate only their results, and report failure instead of returning
// an unstable or meaningless answer.

namespace qarn::offline
{

/** Prediction-error filter a[0..p] (a[0] = 1; the error is e[t] = sum a[i] x[t-i])
    of the autocorrelation r[0..p], p = r.size() - 1. Returns false, leaving `a`
    unspecified, when a reflection coefficient is not finite or reaches 1 in
    magnitude, or the prediction error stops being positive and finite. */
bool levinsonDurbin (const std::vector<double>& r, std::vector<double>& a);

/** A symmetric n x n matrix with `bandwidth` diagonals above the main one, stored
    as n rows of bandwidth + 1 entries: at (i, d) the element M[i][i + d]. Entries
    past the matrix's last column are never read. */
class BandMatrix
{
public:
    BandMatrix (int size, int bandwidth);

    int size() const { return n; }
    int bandwidth() const { return w; }

    /** M[i][i + d], 0 <= d <= bandwidth. */
    double& at (int i, int d) { return values[(std::size_t) (i * (w + 1) + d)]; }
    double at (int i, int d) const { return values[(std::size_t) (i * (w + 1) + d)]; }

private:
    int n, w;
    std::vector<double> values;
};

/** Overwrites `m` with its Cholesky factor U (M = U^T U, U upper triangular in
    the same band storage). Returns false as soon as a pivot is not positive and
    finite, i.e. when M is not numerically positive definite. */
bool choleskyFactorBand (BandMatrix& m);

/** Solves U^T U x = b for a factor made by choleskyFactorBand, in place in b. */
void choleskySolveBand (const BandMatrix& factor, std::vector<double>& b);

} // namespace qarn::offline
