#pragma once

#include <cstddef>
#include <utility>

// The number of fields of a plain aggregate, found at compile time by asking
// how many values brace initialisation accepts. Used to prove that a hand-kept
// list of a struct's fields names every one of them: unlike sizeof, the count
// also changes when a new field fits into existing padding.

namespace qarn::offline
{
namespace detail
{
/** Converts to any field type, in unevaluated contexts only. */
struct AnyField
{
    template <typename T>
    constexpr operator T() const noexcept; // never defined: only named inside requires
};

template <typename T, std::size_t... I>
constexpr bool bracesAccept (std::index_sequence<I...>) noexcept
{
    return requires { T { (static_cast<void> (I), AnyField {})... }; };
}

template <typename T, std::size_t N>
constexpr std::size_t countFrom() noexcept
{
    if constexpr (bracesAccept<T> (std::make_index_sequence<N + 1> {}))
        return countFrom<T, N + 1>();
    else
        return N;
}
} // namespace detail

/** [compile time] How many fields the aggregate T has. T's fields must not be
    aggregates themselves (brace elision would count their fields). */
template <typename T>
constexpr std::size_t aggregateFieldCount() noexcept
{
    return detail::countFrom<T, 0>();
}

} // namespace qarn::offline
