// Support for the tests that hold every vector form of a kernel family to its
// portable loop: the forms this build and processor can run, and input patterns
// (random, full scale, alternating extremes, zeros).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernel_forms.h"

namespace formtest {

// The vector forms of a family that the processor can run.
template <typename Table>
std::vector<const Table*> vector_forms(const zk::Forms<Table>& forms) {
    std::vector<const Table*> out;
    for (int f = zk::kPortable + 1; f < zk::kFormCount; ++f) {
        const zk::Form form = static_cast<zk::Form>(f);
        if (forms.has(form) && zk::form_available(form)) out.push_back(forms.table[f]);
    }
    return out;
}

enum class Pattern {
    kRandom,       // uniform over the whole range
    kMax,          // every value the largest
    kMin,          // every value the smallest
    kAlternating,  // largest, smallest, largest, ...
    kExtremes,     // random choice of largest, smallest, -1, 0, 1
    kZeros,
};
constexpr Pattern kPatterns[] = {Pattern::kRandom,      Pattern::kMax,      Pattern::kMin,
                                 Pattern::kAlternating, Pattern::kExtremes, Pattern::kZeros};

inline const char* pattern_name(Pattern p) {
    switch (p) {
        case Pattern::kRandom:
            return "random";
        case Pattern::kMax:
            return "max";
        case Pattern::kMin:
            return "min";
        case Pattern::kAlternating:
            return "alternating";
        case Pattern::kExtremes:
            return "extremes";
        case Pattern::kZeros:
            return "zeros";
    }
    return "?";
}

// n values of type T in the pattern; lo and hi bound them (default: the type's range).
template <typename T>
std::vector<T> make(Pattern p, size_t n, uint32_t seed, int64_t lo = INT64_MIN,
                    int64_t hi = INT64_MAX) {
    const int64_t tmin = std::numeric_limits<T>::min(), tmax = std::numeric_limits<T>::max();
    lo = std::max(lo, tmin);
    hi = std::min(hi, tmax);
    std::mt19937_64 rng(seed * 7919u + 17u);
    std::uniform_int_distribution<int64_t> any(lo, hi);
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i) {
        int64_t x = 0;
        switch (p) {
            case Pattern::kRandom:
                x = any(rng);
                break;
            case Pattern::kMax:
                x = hi;
                break;
            case Pattern::kMin:
                x = lo;
                break;
            case Pattern::kAlternating:
                x = i % 2 ? lo : hi;
                break;
            case Pattern::kExtremes: {
                const int64_t pick[] = {lo, hi, -1, 0, 1};
                x = pick[rng() % 5];
                x = std::min(std::max(x, lo), hi);
                break;
            }
            case Pattern::kZeros:
                x = std::min(std::max<int64_t>(0, lo), hi);
                break;
        }
        v[i] = static_cast<T>(x);
    }
    return v;
}

// Index of the first element where a and b differ, or -1.
template <typename T>
long first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return long(i);
    return -1;
}

// Selects a form for the scope of a test and restores the one before.
class ScopedForm {
  public:
    explicit ScopedForm(zk::Form f) : before_(zk::active_form()) { zk::select_form(f); }
    ~ScopedForm() { zk::select_form(before_); }
    ScopedForm(const ScopedForm&) = delete;
    ScopedForm& operator=(const ScopedForm&) = delete;

  private:
    zk::Form before_;
};

}  // namespace formtest
