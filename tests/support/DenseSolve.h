/*
 * Solves m x = b by Gaussian elimination with row pivoting and then back substitution, working on
 * copies of m and b taken by value.
 */
#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace qarn::offline::test
{

using DenseMatrix = std::vector<std::vector<double>>;

/** Gaussian elimination with partial pivoting: slow, obviously right, and
    sharing no code with the solvers it checks. */
inline std::vector<double> denseSolve (DenseMatrix m, std::vector<double> b)
{
    const int n = (int) b.size();
    for (int col = 0; col < n; ++col)
    {
        // Picks the row whose entry in this column has the largest magnitude. E.g. m =
        // [[1,2],[3,4]], b = [5,6]: row 1 is swapped up, f = 1/3 leaves [0, 2/3] with b = [6, 3],
        // and the result is x = [-4, 4.5].
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::abs (m[(size_t) row][(size_t) col]) > std::abs (m[(size_t) pivot][(size_t) col]))
                pivot = row;
        std::swap (m[(size_t) col], m[(size_t) pivot]);
        std::swap (b[(size_t) col], b[(size_t) pivot]);
        for (int row = col + 1; row < n; ++row)
        {
            // A zero pivot, as in a singular m, makes f, and then x, non-finite.
            const double f = m[(size_t) row][(size_t) col] / m[(size_t) col][(size_t) col];
            for (int k = col; k < n; ++k)
                m[(size_t) row][(size_t) k] -= f * m[(size_t) col][(size_t) k];
            b[(size_t) row] -= f * b[(size_t) col];
        }
    }
    std::vector<double> x ((size_t) n);
    for (int row = n - 1; row >= 0; --row)
    {
        double sum = b[(size_t) row];
        for (int k = row + 1; k < n; ++k)
            sum -= m[(size_t) row][(size_t) k] * x[(size_t) k];
        x[(size_t) row] = sum / m[(size_t) row][(size_t) row];
    }
    return x;
}

} // namespace qarn::offline::test
