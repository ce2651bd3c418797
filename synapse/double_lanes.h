// A few doubles side by side, each lane doing the same IEEE operation as every other.
//
// Every operation acts on each lane alone and rounds it as the scalar operation does:
// an addition, a subtraction, a multiplication or a division of two lanes gives the bits
// that the same operation on two doubles gives, and a double on one side stands for
// itself in every lane. So code written once over lanes gives, in each lane, exactly
// what the same code gives on one double at a time, whether the target has a vector
// unit of this width, a narrower one (the compiler splits the operation) or none.
// Nothing here is ever fused into a multiply-add (the build forbids contraction).
//
// With GCC and Clang the lanes are vectors of their extensions, as wide as the target's
// (two doubles on baseline x86-64, four with AVX); other compilers (MSVC, for MATLAB
// on Windows) get plain doubles with the same operations. The vectors are wrapped in a
// struct and helpers take it by reference: a vector wider than the target's, passed or
// returned bare by value, draws GCC's ABI warnings.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace quorvex {

// How many runs the laned stages take side by side: four, the doubles of one 256-bit
// register (AVX2; a target with 128-bit vectors does each operation in two halves).
inline constexpr std::size_t laneCount = 4;

#if defined(__GNUC__) || defined(__clang__)
// The vector types of 2 and 4 doubles (GCC takes no vector size that depends on a
// template argument, so each width is spelt out), and the widest the target has: a
// wider one would be split by the compiler, which GCC does through memory.
template <std::size_t N>
struct DoubleVector;
template <>
struct DoubleVector<2> {
    typedef double type __attribute__((vector_size(2 * sizeof(double))));
};
template <>
struct DoubleVector<4> {
    typedef double type __attribute__((vector_size(4 * sizeof(double))));
};
#if defined(__AVX__)
inline constexpr std::size_t targetVectorDoubles = 4;
#else
inline constexpr std::size_t targetVectorDoubles = 2;
#endif
#endif

// N lanes (1, 2 or 4): with vector extensions, N / P vectors of P doubles each, P the
// target's width or N if smaller; else N plain doubles.
template <std::size_t N>
struct DoubleLanes {
    static constexpr std::size_t size = N;
#if defined(__GNUC__) || defined(__clang__)
    static constexpr std::size_t partSize = N < targetVectorDoubles ? N : targetVectorDoubles;
    static constexpr std::size_t parts = N / partSize;
    using Part = typename std::conditional_t<partSize == 1, std::type_identity<double>, DoubleVector<partSize>>::type;
#else
    static constexpr std::size_t partSize = 1;
    static constexpr std::size_t parts = N;
    using Part = double;
#endif
    Part part[parts];
    double operator[](std::size_t i) const {
        if constexpr (partSize == 1) {
            return part[i];
        } else {
            return part[i / partSize][i % partSize];
        }
    }
};

// Lanes p[0 .. N-1] from memory, and back.
template <std::size_t N>
inline DoubleLanes<N> loadLanes(const double* p) {
    DoubleLanes<N> x;
    for (std::size_t j = 0; j < DoubleLanes<N>::parts; ++j) {
        std::memcpy(&x.part[j], p + j * DoubleLanes<N>::partSize, sizeof x.part[j]);
    }
    return x;
}
template <std::size_t N>
inline void storeLanes(double* p, const DoubleLanes<N>& x) {
    for (std::size_t j = 0; j < DoubleLanes<N>::parts; ++j) {
        std::memcpy(p + j * DoubleLanes<N>::partSize, &x.part[j], sizeof x.part[j]);
    }
}

// Every lane the same value (no arithmetic: a negative zero stays one).
template <std::size_t N>
inline DoubleLanes<N> broadcastLanes(double value) {
    double values[N];
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = value;
    }
    return loadLanes<N>(values);
}

// Each operation on each part; a part is a vector (the operation in every lane) or a
// double.
template <std::size_t N>
inline DoubleLanes<N> operator+(const DoubleLanes<N>& a, const DoubleLanes<N>& b) {
    DoubleLanes<N> x;
    for (std::size_t j = 0; j < DoubleLanes<N>::parts; ++j) x.part[j] = a.part[j] + b.part[j];
    return x;
}
template <std::size_t N>
inline DoubleLanes<N> operator-(const DoubleLanes<N>& a, const DoubleLanes<N>& b) {
    DoubleLanes<N> x;
    for (std::size_t j = 0; j < DoubleLanes<N>::parts; ++j) x.part[j] = a.part[j] - b.part[j];
    return x;
}
template <std::size_t N>
inline DoubleLanes<N> operator*(const DoubleLanes<N>& a, const DoubleLanes<N>& b) {
    DoubleLanes<N> x;
    for (std::size_t j = 0; j < DoubleLanes<N>::parts; ++j) x.part[j] = a.part[j] * b.part[j];
    return x;
}
template <std::size_t N>
inline DoubleLanes<N> operator/(const DoubleLanes<N>& a, const DoubleLanes<N>& b) {
    DoubleLanes<N> x;
    for (std::size_t j = 0; j < DoubleLanes<N>::parts; ++j) x.part[j] = a.part[j] / b.part[j];
    return x;
}
// A double on one side is that double in every lane.
template <std::size_t N>
inline DoubleLanes<N> operator+(double a, const DoubleLanes<N>& b) { return broadcastLanes<N>(a) + b; }
template <std::size_t N>
inline DoubleLanes<N> operator+(const DoubleLanes<N>& a, double b) { return a + broadcastLanes<N>(b); }
template <std::size_t N>
inline DoubleLanes<N> operator*(double a, const DoubleLanes<N>& b) { return broadcastLanes<N>(a) * b; }
template <std::size_t N>
inline DoubleLanes<N> operator-(const DoubleLanes<N>& a, double b) { return a - broadcastLanes<N>(b); }
template <std::size_t N>
inline DoubleLanes<N> operator/(const DoubleLanes<N>& a, double b) { return a / broadcastLanes<N>(b); }
template <std::size_t N>
inline DoubleLanes<N>& operator+=(DoubleLanes<N>& a, const DoubleLanes<N>& b) { return a = a + b; }

}  // namespace quorvex
