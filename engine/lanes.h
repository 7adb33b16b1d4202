// The operations of the lane vocabulary whose arguments do not name the lane type,
// spelt with it (Load<V>, Splat<V>, ...): declared here once, defined for V2 by v2.h
// and for V4 by v4.h. Declarations only, so files of either instruction set include it.
#pragma once

template <class V> V Load(const double* p);
// (first, second) in every element
template <class V> V Set(double first, double second);
template <class V> V Splat(double x);
// p[0] in every lane
template <class V> V SplatAt(const double* p);
// The element at p in every element of the vector.
template <class V> V LoadBoth(const double* p);
// Element p in the low half, q in the high half; V2 has the low half alone.
template <class V> V LoadPair(const double* p, const double* q);
// Sign masks: every lane, the second double (real part) of each element.
template <class V> V SignBoth();
template <class V> V SignSecond();
