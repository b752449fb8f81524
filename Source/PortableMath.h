// kiln::portable: the exponentials and logarithms of the gain path, and
// (in a section of their own at the end) the power, exponential, sine and
// cosine of parameter conditioning and coefficient design, in our own
// arithmetic, so that every target gives the same bits and the output does
// not depend on the C library of the machine that loads the plug-in.
//
// Each function of the gain path takes a float, works in double and rounds once to float at
// the end. Every step is a plain IEEE operation (multiply, add, subtract,
// divide, conversion, integer work on the bits, comparison): no library
// call, no table, and no fused multiply-add (the build has
// -ffp-contract=off). They assume the default rounding, to nearest.
//
// Each has a lane form (name + "Lanes") over a run of floats, bit for bit
// the scalar form: both are one template whose operations are the same in
// every lane. It runs as many lanes as the target the caller names: four
// with AVX or two with SSE2 on x86_64, two with Advanced SIMD on arm64,
// and one at a time on armhf (VFPv3-D16 has no vectors; its scalar double
// arithmetic serves).
//
// Error bounds are against the exact value, over every float of the
// domain, measured by make check-math (each result against a reference in
// double, hard cases near a rounding boundary again in long double); the
// engine's tests sweep the domains densely on every target. In
// the domain no intermediate is subnormal, so the flush-to-zero and
// denormals-are-zero modes give the same bits as the default mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lanes/Target.h"

namespace kiln::portable {

namespace detail {

// The helpers below take and give vectors by reference: a 32-byte vector
// by value would have a calling convention that differs with AVX.
//
// Lanes<N>: N lanes of float, of its bits, of double and of the double's
// bits. N = 1 is plain scalars; otherwise GCC vector types, whose
// operators act lane by lane with the same IEEE operation as the scalar.
template <int N> struct Lanes {
    typedef float F __attribute__((vector_size(4 * N)));
    typedef std::int32_t I __attribute__((vector_size(4 * N)));
    typedef std::uint32_t U __attribute__((vector_size(4 * N)));
    typedef double D __attribute__((vector_size(8 * N)));
    typedef std::uint64_t Q __attribute__((vector_size(8 * N)));
    template <class To, class From>
    __attribute__((always_inline)) static void convert(To& to, const From& from)
    {
        to = __builtin_convertvector(from, To);
    }
    template <class V, class S> __attribute__((always_inline)) static void splat(V& v, S s)
    {
        for (int i = 0; i < N; ++i)
            v[i] = s;
    }
};

template <> struct Lanes<1> {
    using F = float;
    using I = std::int32_t;
    using U = std::uint32_t;
    using D = double;
    using Q = std::uint64_t;
    template <class To, class From>
    __attribute__((always_inline)) static void convert(To& to, const From& from)
    {
        to = static_cast<To>(from);
    }
    template <class V, class S> __attribute__((always_inline)) static void splat(V& v, S s)
    {
        v = static_cast<V>(s);
    }
};

template <class To, class From>
__attribute__((always_inline)) inline void reinterpret(To& to, const From& from)
{
    static_assert(sizeof(To) == sizeof(From), "a reinterpretation keeps the size");
    std::memcpy(&to, &from, sizeof to);
}

#define KILN_MATH_INLINE __attribute__((always_inline)) inline

// 2^t for |t| <= 160, as a double with relative error under 2^-33:
// t = k + r with k an integer and |r| <= 1/2; 2^r = 1 + r q(r), with q the
// Chebyshev interpolant of degree 6 of (2^r - 1) / r on [-1/2, 1/2],
// computed in long double and rounded to double (2^-33.1 relative over
// the interval). 1 + r q(r) is exactly 1 at r = 0, so 2^0 is exactly 1.
// 2^k comes from k's bits, which the addition of 1.5 x 2^52 leaves in the
// low bits of the sum.
template <int N>
KILN_MATH_INLINE void exp2Core(typename Lanes<N>::D& result, const typename Lanes<N>::D& t)
{
    using D = typename Lanes<N>::D;
    using Q = typename Lanes<N>::Q;
    constexpr double shifter = 6755399441055744.0; // 1.5 x 2^52
    const D s = t + shifter;
    const D r = t - (s - shifter); // exact: s - shifter is the integer nearest t
    const D r2 = r * r;
    const D r4 = r2 * r2;
    const D q = ((0.69314718055994529 + 0.24022650922288757 * r)
                    + (0.05550410883909622 + 0.0096180566785246478 * r) * r2)
        + (((0.0013333502386158682 + 0.00015461444698566012 * r) + 1.5297323761780707e-05 * r2)
            * r4);
    const D p = 1.0 + r * q;
    // (2^51 + k + 1023) << 52 drops the 2^51: the biased exponent of 2^k.
    Q bits;
    reinterpret(bits, s);
    bits = (bits + 1023ull) << 52;
    D scale;
    reinterpret(scale, bits);
    result = p * scale;
}

// x in double times `toBase2`, raised to the power of 2, for the floats
// lo ... hi whose results are normal floats; below lo 0 (what the
// flush-to-zero mode gives), above hi infinity, a NaN stays a NaN.
template <int N>
KILN_MATH_INLINE void exp2Scaled(const float* in, float* out, double toBase2, float lo, float hi)
{
    using L = Lanes<N>;
    using F = typename L::F;
    using D = typename L::D;
    F xf;
    std::memcpy(&xf, in, sizeof xf);
    D x;
    L::convert(x, xf);
    if constexpr (N == 1) {
        // One comparison for the common case, where the selections below
        // would change nothing: inside the domain and so far from its lower
        // edge that the result is above 2^-125, which no approximation
        // within 2^-33 of it brings under 2^-126. (The lanes select
        // instead, with the same result.)
        if (x >= 0.98 * static_cast<double>(lo) && x <= static_cast<double>(hi)) {
            D y;
            exp2Core<N>(y, x * toBase2);
            *out = static_cast<float>(y);
            return;
        }
    }
    D bound, t = x * toBase2;
    // Written so that a NaN passes through each comparison unchanged.
    L::splat(bound, -160.0);
    t = -160.0 > t ? bound : t;
    L::splat(bound, 160.0);
    t = 160.0 < t ? bound : t;
    D y;
    exp2Core<N>(y, t);
    // In the domain the exact result is at least 2^-126, so lifting an
    // approximation that fell just under it only brings it closer; it also
    // keeps the final rounding away from the subnormals, where targets
    // differ in how they detect tininess.
    constexpr double smallestNormal = 1.1754943508222875e-38; // 2^-126
    L::splat(bound, smallestNormal);
    y = smallestNormal > y ? bound : y;
    L::splat(bound, 0.0);
    y = x < static_cast<double>(lo) ? bound : y;
    L::splat(bound, __builtin_inf());
    y = x > static_cast<double>(hi) ? bound : y;
    F result;
    L::convert(result, y);
    std::memcpy(out, &result, sizeof result);
}

enum { natural, base10, decibels };

// The natural logarithm of x in double (times 1 / ln 10 or 20 / ln 10),
// for positive normal floats x = 2^e m with m in [sqrt(1/2), sqrt(2)):
// ln x = e ln 2 + ln m,
// ln m = 2 atanh(s) = 2 s + s z g(z) with s = (m - 1) / (m + 1), z = s^2
// <= 0.0295 and g the Chebyshev interpolant of degree 3 of
// (2 atanh(s) - 2 s) / (s z) on that interval (2^-35.8 relative to ln m).
// ln 1 is exactly 0. Zero and subnormals give -infinity (as the
// denormals-are-zero mode sees them), other negatives a NaN, infinity
// infinity and a NaN itself.
template <int N, int scaling> KILN_MATH_INLINE void logScaled(const float* in, float* out)
{
    using L = Lanes<N>;
    using F = typename L::F;
    using I = typename L::I;
    using U = typename L::U;
    using D = typename L::D;
    I u;
    std::memcpy(&u, in, sizeof u);
    // Unsigned arithmetic, for the wrap-around on inputs outside the
    // domain, whose results the selections below replace.
    U bits;
    reinterpret(bits, u);
    I e;
    reinterpret(e, bits - 0x3f3504f3u); // less the bits of sqrt(1/2)
    e = e >> 23; // arithmetic: the exponent of x / sqrt(1/2)
    U shift;
    reinterpret(shift, e);
    F mantissa;
    reinterpret(mantissa, bits - (shift << 23));
    D m, exponent;
    L::convert(m, mantissa);
    L::convert(exponent, e);
    const D f = m - 1.0;
    const D s = f / (2.0 + f);
    const D z = s * s;
    const D g = 0.66666666554451892
        + z * (0.40000121876924372 + z * (0.28550816602404017 + z * 0.2333058189184537));
    const D lnM = (s + s) + s * (z * g);
    D y = exponent * 0.69314718055994529 + lnM;
    if constexpr (scaling == decibels)
        y = y * 8.6858896380650368; // 20 / ln 10
    else if constexpr (scaling == base10)
        y = y * 0.43429448190325182; // 1 / ln 10
    F rounded;
    L::convert(rounded, y);
    I result, special;
    reinterpret(result, rounded);
    constexpr std::int32_t infinityBits = 0x7f800000;
    constexpr std::int32_t negativeInfinityBits = static_cast<std::int32_t>(0xff800000u);
    constexpr std::int32_t nanBits = 0x7fc00000;
    result = u >= infinityBits ? u : result;
    L::splat(special, nanBits);
    result = u < 0 ? special : result;
    L::splat(special, negativeInfinityBits);
    result = (u & 0x7fffffff) < 0x00800000 ? special : result;
    std::memcpy(out, &result, sizeof result);
}

enum class Function { exp, exp10, dbToGain, log, log10, gainToDb };

// The exponentials' domains: the floats whose exact results lie within the
// normal floats (make check-math checks both edges).
inline constexpr float expLowest = -0x1.5d589ep+6f; // -87.33654: e^x >= 2^-126
inline constexpr float expHighest = 0x1.62e42ep+6f; // 88.72283: e^x <= largest float
inline constexpr float exp10Lowest = -0x1.2f703p+5f; // -37.92978: 10^x >= 2^-126
inline constexpr float exp10Highest = 0x1.344134p+5f; // 38.53184: 10^x <= largest float
inline constexpr float dbLowest = -0x1.7b4c3cp+9f; // -758.5956 dB
inline constexpr float dbHighest = 0x1.815182p+9f; // 770.6368 dB

template <int N, Function f> KILN_MATH_INLINE void block(const float* in, float* out)
{
    if constexpr (f == Function::exp)
        exp2Scaled<N>(in, out, 1.4426950408889634, expLowest, expHighest); // log2 e
    else if constexpr (f == Function::exp10)
        exp2Scaled<N>(in, out, 3.3219280948873622, exp10Lowest, exp10Highest); // log2 10
    else if constexpr (f == Function::dbToGain)
        exp2Scaled<N>(in, out, 0.16609640474436813, dbLowest, dbHighest); // log2(10) / 20
    else if constexpr (f == Function::log)
        logScaled<N, natural>(in, out);
    else if constexpr (f == Function::log10)
        logScaled<N, base10>(in, out);
    else
        logScaled<N, decibels>(in, out);
}

template <int N, Function f> KILN_MATH_INLINE void run(const float* in, float* out, int count)
{
    int i = 0;
    for (; i + N <= count; i += N)
        block<N, f>(in + i, out + i);
    for (; i < count; ++i)
        block<1, f>(in + i, out + i);
}

#if defined(__x86_64__)
template <Function f>
__attribute__((target("avx"))) void runAvx(const float* in, float* out, int count)
{
    run<4, f>(in, out, count);
}
#endif

template <Function f>
void lanes(const float* in, float* out, int count, ::kiln::lanes::Target target)
{
    const int width = ::kiln::lanes::floatLanes(target);
#if defined(__x86_64__)
    if (width == 4) {
        runAvx<f>(in, out, count);
        return;
    }
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    if (width == 2) {
        run<2, f>(in, out, count);
        return;
    }
#endif
    (void)width;
    run<1, f>(in, out, count);
}

template <Function f> inline float scalar(float x)
{
    float y;
    block<1, f>(&x, &y);
    return y;
}

#undef KILN_MATH_INLINE

} // namespace detail

// e^x. Domain: -87.33654 ... 88.72283 (the results are the normal floats);
// below it 0, above it infinity. Error at most 0.5013 ulp (59,903 of the
// 2,237,668,968 results not the correctly rounded float, each its
// neighbour).
inline float exp(float x)
{
    return detail::scalar<detail::Function::exp>(x);
}

// ln x. Domain: the positive normal floats; 0 and subnormals give
// -infinity, negatives a NaN, infinity infinity. Error at most 0.5002 ulp
// (1,805 of 2,130,706,432 results the neighbour of the correctly rounded).
inline float log(float x)
{
    return detail::scalar<detail::Function::log>(x);
}

// 10^x. Domain: -37.92978 ... 38.53184; below it 0, above it infinity.
// Error at most 0.5013 ulp (59,043 of 2,217,859,252 results the neighbour
// of the correctly rounded float).
inline float exp10(float x)
{
    return detail::scalar<detail::Function::exp10>(x);
}

// The linear gain of a level in dB, 10^(db / 20), without the rounding of
// a division by 20 on the way. Domain: -758.5956 ... 770.6368 dB; below it
// 0, above it infinity. Error at most 0.5013 ulp (58,860 of 2,289,979,105
// results the neighbour of the correctly rounded float).
inline float dbToGain(float db)
{
    return detail::scalar<detail::Function::dbToGain>(db);
}

// log10 x. Domain: the positive normal floats; outside it as log(). Error
// at most 0.5002 ulp (1,848 of 2,130,706,432 results the neighbour of the
// correctly rounded float).
inline float log10(float x)
{
    return detail::scalar<detail::Function::log10>(x);
}

// A linear level in dB, 20 log10 x, rounded once. Domain: the positive
// normal floats; outside it as log(). Error at most 0.5002 ulp (1,789 of
// 2,130,706,432 results the neighbour of the correctly rounded float).
inline float gainToDb(float x)
{
    return detail::scalar<detail::Function::gainToDb>(x);
}

// The lane forms: `count` values from `in` to `out`, which may be the
// same array, in the lanes of `target` (lanes::floatLanes); each result has
// the bits of the scalar form's.
inline void expLanes(const float* in, float* out, int count, lanes::Target target)
{
    detail::lanes<detail::Function::exp>(in, out, count, target);
}

inline void logLanes(const float* in, float* out, int count, lanes::Target target)
{
    detail::lanes<detail::Function::log>(in, out, count, target);
}

inline void exp10Lanes(const float* in, float* out, int count, lanes::Target target)
{
    detail::lanes<detail::Function::exp10>(in, out, count, target);
}

inline void log10Lanes(const float* in, float* out, int count, lanes::Target target)
{
    detail::lanes<detail::Function::log10>(in, out, count, target);
}

inline void dbToGainLanes(const float* in, float* out, int count, lanes::Target target)
{
    detail::lanes<detail::Function::dbToGain>(in, out, count, target);
}

inline void gainToDbLanes(const float* in, float* out, int count, lanes::Target target)
{
    detail::lanes<detail::Function::gainToDb>(in, out, count, target);
}

// Parameter conditioning and coefficient design: a power for the
// logarithmic scales, and the double exponential, sine and cosine of the
// filters' coefficients. They run once a block or on a control change, not
// per sample, and are scalar only. The same rules as above: plain IEEE
// operations, no fused multiply-add, no lookup table, no library call, the
// default rounding. make check-math measures each bound; the engine's tests
// sweep the domains on every target and pin the bits.

namespace detail {

// 1 / n! in double, rounded once (n! itself is exact in double up to 22!).
constexpr double inverseFactorial(int n)
{
    double f = 1.0;
    for (int i = 2; i <= n; ++i)
        f *= static_cast<double>(i);
    return 1.0 / f;
}

// c[0] + x c[1] + x^2 c[2] + ..., by Horner's rule.
template <std::size_t n> inline double horner(const double (&c)[n], double x)
{
    double p = c[n - 1];
    for (std::size_t i = n - 1; i-- > 0;)
        p = c[i] + x * p;
    return p;
}

// The Taylor coefficients the functions below use.
inline constexpr double expSeries[] = { inverseFactorial(3), inverseFactorial(4),
    inverseFactorial(5), inverseFactorial(6), inverseFactorial(7), inverseFactorial(8),
    inverseFactorial(9), inverseFactorial(10), inverseFactorial(11), inverseFactorial(12),
    inverseFactorial(13), inverseFactorial(14) }; // (e^r - 1 - r - r^2/2) / r^3
inline constexpr double sinSeries[] = { inverseFactorial(5), -inverseFactorial(7),
    inverseFactorial(9), -inverseFactorial(11), inverseFactorial(13), -inverseFactorial(15),
    inverseFactorial(17), -inverseFactorial(19) }; // (sin r - r + r^3/6) / r^5, in r^2
inline constexpr double cosSeries[] = { -inverseFactorial(6), inverseFactorial(8),
    -inverseFactorial(10), inverseFactorial(12), -inverseFactorial(14), inverseFactorial(16),
    -inverseFactorial(18) }; // (cos r - 1 + r^2/2 - r^4/24) / r^6, in r^2
inline constexpr double atanhSeries[] = { 2.0 / 3.0, 2.0 / 5.0, 2.0 / 7.0, 2.0 / 9.0, 2.0 / 11.0,
    2.0 / 13.0, 2.0 / 15.0, 2.0 / 17.0 }; // (2 atanh(s) - 2 s) / s^3, in s^2

// The product of two doubles exactly, as high + low, by Dekker's product:
// the splitting keeps every partial product exact without a fused
// multiply-add. The factors are under 2^500, so nothing overflows.
inline void exactProduct(double a, double b, double& high, double& low)
{
    constexpr double splitter = 134217729.0; // 2^27 + 1
    const double ga = splitter * a;
    const double ah = ga - (ga - a);
    const double al = a - ah;
    const double gb = splitter * b;
    const double bh = gb - (gb - b);
    const double bl = b - bh;
    high = a * b;
    low = (((ah * bh - high) + ah * bl) + al * bh) + al * bl;
}

inline void exactSquare(double x, double& high, double& low)
{
    exactProduct(x, x, high, low);
}

// a + b = sum + error exactly, whatever their magnitudes (Knuth's two-sum).
inline void twoSum(double a, double b, double& sum, double& error)
{
    sum = a + b;
    const double bv = sum - a;
    error = (a - (sum - bv)) + (b - bv);
}

// ln x in double for a positive normal float x, with relative error under
// 2^-50: the reduction of logScaled, then 2 atanh(s) by its Taylor series
// to s^17 (for s^2 <= 0.0295 the rest is under 2^-50 of the sum).
inline double lnOfFloat(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t shifted = bits - 0x3f3504f3u; // less the bits of sqrt(1/2)
    std::int32_t e;
    std::memcpy(&e, &shifted, sizeof e);
    e = e >> 23; // arithmetic: the exponent of x / sqrt(1/2)
    const std::uint32_t mantissaBits = bits - (static_cast<std::uint32_t>(e) << 23);
    float mantissa;
    std::memcpy(&mantissa, &mantissaBits, sizeof mantissa);
    const double f = static_cast<double>(mantissa) - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    return static_cast<double>(e) * 0.69314718055994529
        + ((s + s) + s * (z * horner(atanhSeries, z)));
}

// sin and cos of a reduced argument r + d, |r| <= pi/4 + a little and |d|
// within an ulp of r: r^2 exact, the Taylor series to r^19 and r^18 (the
// rest under 2^-68 of the result), and the leading terms added last with
// their rounding errors kept, so that the rounding of the small ones
// stays small. sin(r + d) = sin r + d cos r, and cos(r + d) =
// cos r - d sin r, to well under an ulp.
// (ch + cl) / n as high + low, for a small integer n (so that n splits
// without loss): the correctly rounded quotient and the exact remainder of
// its division, divided again.
inline void dividedExactly(double ch, double cl, double n, double& high, double& low)
{
    high = ch / n;
    double ph, pl;
    exactProduct(high, n, ph, pl);
    low = (((ch - ph) - pl) + cl) / n; // ch - ph - pl is the remainder, exactly
}

inline double sinKernel(double r, double d)
{
    double zh, zl;
    exactSquare(r, zh, zl);
    // r^3 / 6 in two parts: it is up to a ninth of the result, so one
    // rounding of it would cost a tenth of an ulp.
    double ch, cl;
    exactProduct(r, zh, ch, cl);
    double th, tl;
    dividedExactly(ch, cl + r * zl, 6.0, th, tl);
    const double h = r - th;
    const double e = (r - h) - th; // exact: |r| > |th|
    return h + ((e - tl) + ((ch * zh) * horner(sinSeries, zh) + d * (1.0 - 0.5 * zh)));
}

inline double cosKernel(double r, double d)
{
    double zh, zl;
    exactSquare(r, zh, zl);
    const double halfZ = 0.5 * zh;
    const double h = 1.0 - halfZ;
    const double e = (1.0 - h) - halfZ; // exact: 1 > halfZ
    // r^4 / 24 in two parts, as r^3 / 6 in sinKernel.
    double qh, ql;
    exactProduct(zh, zh, qh, ql);
    double fh, fl;
    dividedExactly(qh, ql + 2.0 * (zh * zl), 24.0, fh, fl);
    const double g = h + fh;
    const double eg = (h - g) + fh; // exact: h > fh
    return g + (((e + eg) - 0.5 * zl) + (fl + ((qh * zh) * horner(cosSeries, zh) - r * d)));
}

// x = k pi/2 + r + d for |x| <= 4, returning k mod 4: pi/2 in three parts,
// the first two of 33 bits so that k times them is exact and the first
// subtraction is exact (the two are within a factor of 2 of each other);
// the second's rounding is kept in d. The parts add up to pi/2 within
// 2^-122, so r keeps its relative accuracy even at the double nearest
// pi/2, 6.1e-17 from it (the shelf's argument at 48 kHz).
inline int reduceQuarter(double x, double& r, double& d)
{
    constexpr double shifter = 6755399441055744.0; // 1.5 x 2^52
    constexpr double halfPi1 = 0x1.921fb544p+0;
    constexpr double halfPi2 = 0x1.0b4611a6p-34;
    constexpr double halfPi3 = 0x1.3198a2e037073p-69;
    const double s = x * 0.63661977236758134 + shifter; // 2 / pi
    const double k = s - shifter;
    double error;
    twoSum(x - k * halfPi1, -(k * halfPi2), r, error);
    d = error - k * halfPi3;
    return static_cast<int>(k) & 3;
}

} // namespace detail

// base^exponent for a positive base, as 2^(exponent log2 base): the
// logarithm in double within 2^-50, then the exponential core of exp().
// Domain: positive normal bases, with exponents whose result is a normal
// float. pow(base, 0) and pow(1, exponent) are exactly 1, and pow(base, 1)
// is base (the error is far under half an ulp of a value that is a float).
// Error at most 0.5013 ulp (at most 17,621 of the 1,065,353,217 results of
// a base the neighbour of the correctly rounded float) for every float
// exponent in 0 ... 1 with each base of the engine's logarithmic scales
// (the Attack and Release controls and the slow element's times), checked
// exhaustively.
inline float pow(float base, float exponent)
{
    const double t = static_cast<double>(exponent) * (detail::lnOfFloat(base) * 1.4426950408889634);
    const double bounded = t < -160.0 ? -160.0 : (t > 160.0 ? 160.0 : t);
    double y;
    detail::exp2Core<1>(y, bounded);
    return static_cast<float>(y);
}

// e^x in double. Domain: -708 ... 709 (the results are normal); below it 0,
// above it infinity, a NaN stays a NaN. x = k ln 2 + r + c with |r| <=
// ln 2 / 2: ln 2 in two parts, the first of 29 bits so that k times it is
// exact, c the rounding of the reduction; then e^r = 1 + r + r^2/2 + r^3
// p(r) with r^2 exact and p the Taylor series to r^14 (the rest under
// 2^-63), the leading terms summed with their rounding errors kept; times
// 2^k, which is exact. exp(0) is exactly 1. Error at most 0.530 ulp,
// measured by make check-math on 51 million arguments over the domain
// (evenly spaced and in every binade) and on each of the engine's
// coefficient arguments and its neighbours, against long double.
inline double exp(double x)
{
    if (!(x <= 709.0))
        return x > 709.0 ? __builtin_inf() : x;
    if (x < -708.0)
        return 0.0;
    constexpr double shifter = 6755399441055744.0; // 1.5 x 2^52
    constexpr double ln2High = 0x1.62e42ffp-1;
    constexpr double ln2Low = -0x1.718432a1b0e26p-35;
    const double s = x * 1.4426950408889634 + shifter; // log2 e
    const double k = s - shifter;
    double r, c;
    detail::twoSum(x - k * ln2High, -(k * ln2Low), r, c); // low may exceed high near k ln 2
    double zh, zl;
    detail::exactSquare(r, zh, zl);
    const double a = 1.0 + r;
    const double ea = (1.0 - a) + r; // exact: |r| < 1
    const double halfZ = 0.5 * zh;
    const double b = a + halfZ;
    const double eb = halfZ - (b - a); // exact: |a| > |halfZ|
    const double tail = ((ea + eb) + (0.5 * zl + (r * zh) * detail::horner(detail::expSeries, r)))
        + c * (1.0 + r);
    // 2^k from k's bits, which the addition of 1.5 x 2^52 left in the low
    // bits of s (as in exp2Core).
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    bits = (bits + 1023ull) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return (b + tail) * scale;
}

// sin x and cos x in double. Domain: |x| <= 4 (the shelf feeds 0 ...
// 0.8 pi). sin 0 is exactly 0 and cos 0 exactly 1. Error at most 0.537 ulp
// (sin) and 0.517 ulp (cos), measured by make check-math on 50 million
// arguments over the domain (evenly spaced and in every binade), around
// each multiple of pi/2 in it and at the shelf's argument at the common
// rates, against long double.
inline double sin(double x)
{
    double r, d;
    const int quarter = detail::reduceQuarter(x, r, d);
    const double v = (quarter & 1) ? detail::cosKernel(r, d) : detail::sinKernel(r, d);
    return (quarter & 2) ? -v : v;
}

inline double cos(double x)
{
    double r, d;
    const int quarter = detail::reduceQuarter(x, r, d);
    const double v = (quarter & 1) ? detail::sinKernel(r, d) : detail::cosKernel(r, d);
    return ((quarter + 1) & 2) ? -v : v;
}

} // namespace kiln::portable
