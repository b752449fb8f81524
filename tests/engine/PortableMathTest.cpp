// The portable exponentials and logarithms: a dense sweep of each domain
// against the C library's double functions, the exact values the engine
// relies on, what lies outside the domains, the lane form bit for bit
// against the scalar form, the flush-to-zero mode, and pinned hashes that
// every target must reproduce; and the same of the power and of the double
// exponential, sine and cosine of coefficient design. (make check-math
// tries every float, and the double functions far more densely.)
#include "PortableMathDomains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using portable_check::bitsOf;
using portable_check::fromBits;
using portable_check::inDomain;

namespace pm = kiln::portable;
using pm::detail::Function;

struct Case {
    const char* name;
    Function function;
    float (*scalar)(float);
    void (*lanes)(const float*, float*, int, kiln::lanes::Target);
    double (*reference)(double);
    std::uint64_t pinnedHash; // of the sweep's results, the same on every target
};

const Case cases[] = {
    { "exp", Function::exp, pm::exp, pm::expLanes, [](double x) { return std::exp(x); },
        0x0b1d6b9e3cd49e47ull },
    { "exp10", Function::exp10, pm::exp10, pm::exp10Lanes,
        [](double x) { return std::pow(10.0, x); }, 0x62bad72e1b6c57fcull },
    { "log", Function::log, pm::log, pm::logLanes, [](double x) { return std::log(x); },
        0x2d4b93dc179f7ebfull },
    { "log10", Function::log10, pm::log10, pm::log10Lanes, [](double x) { return std::log10(x); },
        0x703e8d91ad5cba6cull },
    { "dbToGain", Function::dbToGain, pm::dbToGain, pm::dbToGainLanes,
        [](double x) { return std::pow(10.0, x / 20.0); }, 0x1ae23f8f0e4f911bull },
    { "gainToDb", Function::gainToDb, pm::gainToDb, pm::gainToDbLanes,
        [](double x) { return 20.0 * std::log10(x); }, 0xf5bbc678ecfe267full },
};

// The error bound written beside the functions, with a little room for
// the double reference's own error.
constexpr double boundUlp = 0.51;

double ulpsFrom(float y, double exact)
{
    if (exact == 0.0)
        return y == 0.0f ? 0.0 : INFINITY;
    int e;
    std::frexp(exact, &e);
    return std::fabs(static_cast<double>(y) - exact) / std::ldexp(1.0, std::max(e - 1, -126) - 23);
}

// Every 2053rd bit pattern (a prime stride, so every binade and every
// mantissa position is visited), and the patterns near the domain's edges
// and the special values.
std::vector<float> sweepInputs()
{
    std::vector<float> in;
    for (std::uint64_t u = 0; u < (std::uint64_t { 1 } << 32); u += 2053)
        in.push_back(fromBits(static_cast<std::uint32_t>(u)));
    const float edges[] = { pm::detail::expLowest, pm::detail::expHighest, pm::detail::exp10Lowest,
        pm::detail::exp10Highest, pm::detail::dbLowest, pm::detail::dbHighest, FLT_MIN, FLT_MAX,
        1.0f, 0.0f, -0.0f, INFINITY, -INFINITY, NAN };
    for (float e : edges)
        for (int k = -8; k <= 8; ++k)
            in.push_back(fromBits(bitsOf(e) + static_cast<std::uint32_t>(k)));
    return in;
}

// A NaN counts as one value: its sign and payload are the target's.
std::uint64_t hashOf(const std::vector<float>& values)
{
    std::uint64_t h = 1469598103934665603ull;
    for (float v : values) {
        const std::uint32_t u = std::isnan(v) ? 0x7fc00000u : bitsOf(v);
        for (int b = 0; b < 4; ++b) {
            h ^= (u >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

TEST(PortableMath, DenseSweepAgreesWithTheReferenceAndMatchesThePinnedBits)
{
    const std::vector<float> in = sweepInputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(in.size());
        double worst = 0.0;
        float worstAt = 0.0f;
        int outsideWrong = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float x = in[i];
            out[i] = c.scalar(x);
            if (inDomain(c.function, x)) {
                const double error = ulpsFrom(out[i], c.reference(static_cast<double>(x)));
                if (error > worst) {
                    worst = error;
                    worstAt = x;
                }
            } else {
                // Below the exponentials' domains 0, above infinity; for the
                // logarithms -infinity at zero and the subnormals, a NaN for
                // negatives, infinity at infinity. A NaN stays a NaN.
                float promised;
                if (std::isnan(x))
                    promised = NAN;
                else if (c.function == Function::exp || c.function == Function::exp10
                    || c.function == Function::dbToGain)
                    promised = x < 0.0f ? 0.0f : INFINITY;
                else
                    promised = std::fabs(x) < FLT_MIN ? -INFINITY : (x < 0.0f ? NAN : INFINITY);
                if (std::isnan(promised) ? !std::isnan(out[i]) : bitsOf(out[i]) != bitsOf(promised))
                    ++outsideWrong;
            }
        }
        EXPECT_LE(worst, boundUlp) << "at " << worstAt;
        EXPECT_EQ(outsideWrong, 0);
        EXPECT_EQ(hashOf(out), c.pinnedHash) << std::hex << "0x" << hashOf(out);
    }
}

TEST(PortableMath, ExactWhereTheEngineReliesOnIt)
{
    // A ramp or a reduction of 0 dB is a gain of exactly 1, and a level of
    // 1 is exactly 0 dB.
    EXPECT_EQ(bitsOf(pm::dbToGain(0.0f)), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(pm::dbToGain(-0.0f)), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(pm::exp(0.0f)), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(pm::exp(-0.0f)), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(pm::gainToDb(1.0f)), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(pm::log(1.0f)), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(pm::exp10(0.0f)), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(pm::log10(1.0f)), bitsOf(0.0f));
    // Powers of ten that floats hold exactly, both ways.
    float power = 1.0f;
    for (int k = 1; k <= 10; ++k) {
        power *= 10.0f;
        EXPECT_EQ(pm::dbToGain(20.0f * static_cast<float>(k)), power) << k;
        EXPECT_EQ(pm::gainToDb(power), 20.0f * static_cast<float>(k)) << k;
        EXPECT_EQ(pm::exp10(static_cast<float>(k)), power) << k;
        EXPECT_EQ(pm::log10(power), static_cast<float>(k)) << k;
    }
    // The onset of the colour, 1 - e^(-2R), is exactly 1 above 9 dB of
    // reduction: the engine skips the exponential there.
    for (float r = 9.0f; r <= 50.0f; r = std::nextafter(r, INFINITY) + 0.001f)
        ASSERT_EQ(1.0f - pm::exp(-2.0f * std::nextafter(r, INFINITY)), 1.0f) << r;
}

TEST(PortableMath, LaneFormGivesTheScalarBits)
{
    std::vector<float> in;
    for (std::uint64_t u = 0; u < (std::uint64_t { 1 } << 32); u += 65537)
        in.push_back(fromBits(static_cast<std::uint32_t>(u)));
    for (const kiln::lanes::Target target : kiln::lanes::buildTargets) {
        if (!kiln::lanes::processorHas(target))
            continue;
        SCOPED_TRACE(kiln::lanes::nameOf(target));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Runs shorter than, equal to and longer than the widest lane
            // count, from an odd offset too.
            for (int count : { 1, 2, 3, 4, 5, 7, 8, 33, static_cast<int>(in.size()) - 1 }) {
                for (int offset : { 0, 1 }) {
                    std::vector<float> out(in.size(), 0.0f);
                    c.lanes(in.data() + offset, out.data(), count, target);
                    std::vector<float> inPlace(in.begin() + offset, in.begin() + offset + count);
                    c.lanes(inPlace.data(), inPlace.data(), count, target);
                    for (int i = 0; i < count; ++i) {
                        const std::uint32_t expected
                            = bitsOf(c.scalar(in[static_cast<std::size_t>(offset + i)]));
                        ASSERT_EQ(bitsOf(out[static_cast<std::size_t>(i)]), expected)
                            << count << " lanes, #" << i;
                        ASSERT_EQ(bitsOf(inPlace[static_cast<std::size_t>(i)]), expected)
                            << count << " in place, #" << i;
                    }
                }
            }
        }
    }
}

// The engine runs with denormals flushed; the default mode must not give
// other bits.
class FlushedMode {
public:
    FlushedMode()
    {
#if defined(__SSE__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u);
#elif defined(__aarch64__)
        saved_ = __builtin_aarch64_get_fpcr();
        __builtin_aarch64_set_fpcr(saved_ | (1u << 24));
#elif defined(__arm__) && defined(__ARM_FP)
        saved_ = __builtin_arm_get_fpscr();
        __builtin_arm_set_fpscr(saved_ | (1u << 24));
#endif
    }
    ~FlushedMode()
    {
#if defined(__SSE__)
        _mm_setcsr(saved_);
#elif defined(__aarch64__)
        __builtin_aarch64_set_fpcr(saved_);
#elif defined(__arm__) && defined(__ARM_FP)
        __builtin_arm_set_fpscr(saved_);
#endif
    }
    FlushedMode(const FlushedMode&) = delete;
    FlushedMode& operator=(const FlushedMode&) = delete;

private:
    unsigned saved_ = 0;
};

TEST(PortableMath, FlushToZeroModeGivesTheSameBits)
{
    std::vector<float> in = sweepInputs();
    for (std::uint32_t u = 1; u < 0x00800000u; u += 7919) // subnormal inputs of both signs
        for (std::uint32_t sign : { 0u, 0x80000000u })
            in.push_back(fromBits(u | sign));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> plain(in.size()), flushed(in.size()), flushedLanes(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            plain[i] = c.scalar(in[i]);
        {
            const FlushedMode mode;
            for (std::size_t i = 0; i < in.size(); ++i)
                flushed[i] = c.scalar(in[i]);
            c.lanes(in.data(), flushedLanes.data(), static_cast<int>(in.size()),
                kiln::lanes::detected());
        }
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(bitsOf(flushed[i]), bitsOf(plain[i])) << in[i];
            ASSERT_EQ(bitsOf(flushedLanes[i]), bitsOf(plain[i])) << in[i];
        }
    }
}

// The functions of parameter conditioning and coefficient design.

std::uint64_t hashOfDoubles(const std::vector<double>& values)
{
    std::uint64_t h = 1469598103934665603ull;
    for (double v : values) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        for (int b = 0; b < 8; ++b) {
            h ^= (u >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

double doubleUlpsFrom(double y, double reference)
{
    int e;
    std::frexp(reference, &e);
    return std::fabs(y - reference) / std::ldexp(1.0, std::max(e - 1, -1022) - 52);
}

TEST(PortableMath, PowOverTheEngineBasesAgreesWithTheReferenceAndMatchesThePinnedBits)
{
    std::vector<float> out;
    double worst = 0.0;
    for (float base : portable_check::powBases()) {
        for (std::uint32_t u = 0; u <= bitsOf(1.0f); u += 4099) {
            const float x = fromBits(u);
            out.push_back(pm::pow(base, x));
            worst = std::max(worst,
                ulpsFrom(out.back(), std::pow(static_cast<double>(base), static_cast<double>(x))));
        }
        EXPECT_EQ(bitsOf(pm::pow(base, 0.0f)), bitsOf(1.0f)) << base;
        EXPECT_EQ(bitsOf(pm::pow(base, 1.0f)), bitsOf(base)) << base;
    }
    for (float x : { 0.0f, 0.25f, 1.0f, 17.5f, -3.0f })
        EXPECT_EQ(bitsOf(pm::pow(1.0f, x)), bitsOf(1.0f)) << x;
    EXPECT_LE(worst, boundUlp);
    EXPECT_EQ(hashOf(out), 0xdb1d5b8531f405feull) << std::hex << "0x" << hashOf(out);
}

TEST(PortableMath, DesignFunctionsAgreeWithTheLibraryAndMatchThePinnedBits)
{
    struct DesignCase {
        const char* name;
        double (*function)(double);
        double (*library)(double);
        double lo, hi;
        std::uint64_t pinnedHash;
    };
    const DesignCase designCases[] = {
        { "exp", pm::exp, [](double x) { return std::exp(x); }, -708.0, 709.0,
            0xa436cd55eb805449ull },
        { "exp, engine", pm::exp, [](double x) { return std::exp(x); }, -13.0, 0.0,
            0x5532c27efa0dc4b1ull },
        { "sin", pm::sin, [](double x) { return std::sin(x); }, -4.0, 4.0, 0xc852981c4a4acc80ull },
        { "cos", pm::cos, [](double x) { return std::cos(x); }, -4.0, 4.0, 0xe65f15049aae1116ull },
    };
    for (const DesignCase& c : designCases) {
        SCOPED_TRACE(c.name);
        std::vector<double> in;
        constexpr int count = 200000;
        for (int i = 0; i <= count; ++i)
            in.push_back(c.lo + (c.hi - c.lo) * (static_cast<double>(i) / count));
        for (double x : portable_check::engineExpArguments())
            in.push_back(x);
        for (double x : portable_check::shelfArguments())
            in.push_back(x);
        std::vector<double> out;
        double worst = 0.0, worstAt = 0.0;
        for (double x : in) {
            if (!(x >= c.lo && x <= c.hi))
                continue;
            out.push_back(c.function(x));
            // Each within an ulp of the exact value, so within one of the
            // library's wherever that is correctly rounded.
            const double error = doubleUlpsFrom(out.back(), c.library(x));
            if (error > worst) {
                worst = error;
                worstAt = x;
            }
        }
        EXPECT_LE(worst, 1.0) << "at " << worstAt;
        EXPECT_EQ(hashOfDoubles(out), c.pinnedHash) << std::hex << "0x" << hashOfDoubles(out);
    }
}

TEST(PortableMath, DesignFunctionsExactAndOutsideTheirDomain)
{
    EXPECT_EQ(pm::exp(0.0), 1.0);
    EXPECT_EQ(pm::exp(-0.0), 1.0);
    EXPECT_EQ(pm::sin(0.0), 0.0);
    EXPECT_EQ(pm::cos(0.0), 1.0);
    // The double nearest pi/2 is 6.1e-17 short of it: cos keeps every bit
    // of that (the shelf's argument at 48 kHz).
    EXPECT_EQ(pm::cos(1.5707963267948966), 6.123233995736766e-17);
    EXPECT_EQ(pm::exp(-708.5), 0.0);
    EXPECT_EQ(pm::exp(709.5), INFINITY);
    EXPECT_EQ(pm::exp(-INFINITY), 0.0);
    EXPECT_EQ(pm::exp(INFINITY), INFINITY);
    EXPECT_TRUE(std::isnan(pm::exp(NAN)));
}

} // namespace
