// The array of a number: its layout in rows and columns, its size and its memory.
//
// Element: a complex number stored as two doubles, the imaginary part first (lower
// address), the real part second. The number between squarings: m balanced base-b
// digits packed into M = m/2 weighted elements, digit a_n in the real part and
// a_(n+M) in the imaginary part of element n, the pair multiplied by e^(i*pi*n/m).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kMinExponent = 32;
constexpr uint32_t kMaxSinglePassExponent = 4096;
// Largest m the built engine squares.
constexpr uint32_t kLargestExponent = 4194304;

// The array of a number: rowCount rows of rowLength elements (N1 = rowLength,
// N2 = rowCount), each row followed by four spare elements; M = rowLength * rowCount.
// One row (rowCount 1) is the single-pass layout, more the two-pass layout.
struct Layout {
  uint32_t rowLength;
  uint32_t rowCount;
  bool operator==(const Layout&) const = default;
};

// One row of m/2 elements up to m = kMaxSinglePassExponent, else rows and columns.
Layout DefaultLayout(uint32_t m);
// Bytes of an array in this layout: (rowLength + 4) * rowCount elements.
size_t WorkBytes(Layout layout);

// Aligned allocation used for every dynamic array of the program.
void* AlignedAlloc(size_t bytes);
void AlignedFree(void* p);

// Number of halvings of v down to 1; IntLog2(1) = 0. v a power of two.
uint32_t IntLog2(uint32_t v);
