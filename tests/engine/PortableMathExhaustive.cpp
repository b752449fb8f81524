// make check-math: every float through each of the portable functions,
// against a reference in higher precision. In the domain it prints the
// worst error in ulp of the exact value, and counts results that are not
// the correctly rounded float; outside it, the promised special values;
// everywhere, the lane form bit for bit against the scalar form.
//
// The reference is the C library's double function (error well under 2^-50
// relative); where its value lies so close to the midpoint between two
// floats that this could decide the rounding, it is taken again in long
// double. Usage: engine_math_exhaustive [THREADS] (at most 4 by default).
#include "PortableMathDomains.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using portable_check::bitsOf;
using portable_check::fromBits;
using portable_check::inDomain;

using kiln::portable::detail::Function;

struct Case {
    const char* name;
    Function function;
    float (*scalar)(float);
    void (*lanes)(const float*, float*, int);
    double (*reference)(double);
    long double (*precise)(long double);
};

const Case cases[] = {
    { "exp", Function::exp, kiln::portable::exp, kiln::portable::expLanes,
        [](double x) { return std::exp(x); }, [](long double x) { return std::exp(x); } },
    { "exp10", Function::exp10, kiln::portable::exp10, kiln::portable::exp10Lanes,
        [](double x) { return std::pow(10.0, x); },
        [](long double x) { return std::pow(10.0L, x); } },
    { "log", Function::log, kiln::portable::log, kiln::portable::logLanes,
        [](double x) { return std::log(x); }, [](long double x) { return std::log(x); } },
    { "log10", Function::log10, kiln::portable::log10, kiln::portable::log10Lanes,
        [](double x) { return std::log10(x); }, [](long double x) { return std::log10(x); } },
    { "dbToGain", Function::dbToGain, kiln::portable::dbToGain, kiln::portable::dbToGainLanes,
        [](double x) { return std::pow(10.0, x / 20.0); },
        [](long double x) { return std::pow(10.0L, x / 20.0L); } },
    { "gainToDb", Function::gainToDb, kiln::portable::gainToDb, kiln::portable::gainToDbLanes,
        [](double x) { return 20.0 * std::log10(x); },
        [](long double x) { return 20.0L * std::log10(x); } },
};

// What the function promises outside its domain, as bits (a NaN as any NaN).
bool outsideAsPromised(Function function, float x, float y)
{
    if (std::isnan(x))
        return std::isnan(y);
    if (function == Function::exp || function == Function::exp10 || function == Function::dbToGain)
        return bitsOf(y) == bitsOf(x < 0.0f ? 0.0f : INFINITY);
    if (std::fabs(x) < FLT_MIN)
        return bitsOf(y) == bitsOf(-INFINITY);
    if (x < 0.0f)
        return std::isnan(y);
    return bitsOf(y) == bitsOf(INFINITY);
}

// The reciprocal of one ulp of floats at the magnitude of v, 2^(23 - e)
// for 2^e <= |v| < 2^(e+1): a power of two, so multiplying by it is exact
// (and much cheaper than dividing by the ulp).
double perUlpAt(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    const int e = std::max(static_cast<int>((u >> 52) & 0x7ff) - 1023, -126);
    const std::uint64_t bits = static_cast<std::uint64_t>(23 - e + 1023) << 52;
    double perUlp;
    std::memcpy(&perUlp, &bits, sizeof perUlp);
    return perUlp;
}

long double ulpAt(long double v)
{
    int e;
    std::frexp(v, &e);
    return std::ldexp(1.0L, std::max(e - 1, -126) - 23);
}

struct Tally {
    double worstUlp = 0.0;
    float worstAt = 0.0f;
    std::uint64_t checked = 0;
    std::uint64_t misrounded = 0;
    std::uint64_t beyondOneUlp = 0; // more than 1 ulp from the correctly rounded float
    std::uint64_t outsideWrong = 0;
    std::uint64_t lanesDiffer = 0;
};

void sweep(const Case& c, std::uint64_t begin, std::uint64_t end, Tally& t)
{
    constexpr int run = 1024;
    float in[run], viaLanes[run];
    for (std::uint64_t start = begin; start < end; start += run) {
        const int count = static_cast<int>(std::min<std::uint64_t>(run, end - start));
        for (int i = 0; i < count; ++i)
            in[i] = fromBits(static_cast<std::uint32_t>(start + static_cast<std::uint64_t>(i)));
        c.lanes(in, viaLanes, count);
        for (int i = 0; i < count; ++i) {
            const float x = in[i];
            const float y = c.scalar(x);
            if (bitsOf(y) != bitsOf(viaLanes[i]))
                ++t.lanesDiffer;
            if (!inDomain(c.function, x)) {
                if (!outsideAsPromised(c.function, x, y))
                    ++t.outsideWrong;
                continue;
            }
            ++t.checked;
            double exact = c.reference(static_cast<double>(x));
            float correct = static_cast<float>(exact);
            double error;
            const double perUlp = perUlpAt(exact);
            // Within 2^-20 ulp of a midpoint: decide in long double.
            if (std::fabs(std::fabs(exact - static_cast<double>(correct)) * perUlp - 0.5)
                < 0x1p-20) {
                const long double precise = c.precise(static_cast<long double>(x));
                correct = static_cast<float>(precise);
                error = static_cast<double>(
                    std::fabs(static_cast<long double>(y) - precise) / ulpAt(precise));
            } else {
                error = exact == 0.0 ? (y == 0.0f ? 0.0 : INFINITY)
                                     : std::fabs(static_cast<double>(y) - exact) * perUlp;
            }
            if (error > t.worstUlp) {
                t.worstUlp = error;
                t.worstAt = x;
            }
            if (bitsOf(y) != bitsOf(correct)) {
                ++t.misrounded;
                if (y != std::nextafter(correct, INFINITY)
                    && y != std::nextafter(correct, -INFINITY))
                    ++t.beyondOneUlp;
            }
        }
    }
}

} // namespace

// The exponentials' domains end where the exact results leave the normal
// floats: the edge is inside, its outer neighbour outside.
bool edgesTight()
{
    using namespace kiln::portable::detail;
    const long double smallest = FLT_MIN, largest = FLT_MAX;
    const auto e = [](float x) { return std::exp(static_cast<long double>(x)); };
    const auto t = [](float x) { return std::pow(10.0L, static_cast<long double>(x)); };
    const auto g = [](float x) { return std::pow(10.0L, static_cast<long double>(x) / 20.0L); };
    const bool tight = e(expLowest) >= smallest
        && e(std::nextafter(expLowest, -INFINITY)) < smallest && e(expHighest) <= largest
        && e(std::nextafter(expHighest, INFINITY)) > largest && t(exp10Lowest) >= smallest
        && t(std::nextafter(exp10Lowest, -INFINITY)) < smallest && t(exp10Highest) <= largest
        && t(std::nextafter(exp10Highest, INFINITY)) > largest && g(dbLowest) >= smallest
        && g(std::nextafter(dbLowest, -INFINITY)) < smallest && g(dbHighest) <= largest
        && g(std::nextafter(dbHighest, INFINITY)) > largest;
    if (!tight)
        std::printf("FAILED: a domain's edge is not where its results leave the normal floats\n");
    return tight;
}

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 64) : 4;
    bool ok = edgesTight();
    std::printf("%-9s %11s %12s %16s %11s %8s %8s\n", "function", "checked", "worst ulp", "at",
        "misrounded", "outside", "lanes");
    for (const Case& c : cases) {
        std::vector<Tally> tallies(static_cast<std::size_t>(threads));
        std::vector<std::thread> workers;
        constexpr std::uint64_t all = std::uint64_t { 1 } << 32;
        // Interleaved slices, so every thread gets a share of each binade.
        constexpr std::uint64_t slice = std::uint64_t { 1 } << 20;
        std::atomic<std::uint64_t> next { 0 };
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                for (std::uint64_t s; (s = next.fetch_add(slice)) < all;)
                    sweep(c, s, s + slice, tallies[static_cast<std::size_t>(i)]);
            });
        for (auto& w : workers)
            w.join();
        Tally total;
        for (const Tally& t : tallies) {
            if (t.worstUlp > total.worstUlp) {
                total.worstUlp = t.worstUlp;
                total.worstAt = t.worstAt;
            }
            total.checked += t.checked;
            total.misrounded += t.misrounded;
            total.beyondOneUlp += t.beyondOneUlp;
            total.outsideWrong += t.outsideWrong;
            total.lanesDiffer += t.lanesDiffer;
        }
        std::printf("%-9s %11llu %12.6f %16a %11llu %8llu %8llu\n", c.name,
            static_cast<unsigned long long>(total.checked), total.worstUlp,
            static_cast<double>(total.worstAt), static_cast<unsigned long long>(total.misrounded),
            static_cast<unsigned long long>(total.outsideWrong),
            static_cast<unsigned long long>(total.lanesDiffer));
        if (!(total.worstUlp < 1.0) || total.beyondOneUlp != 0 || total.outsideWrong != 0
            || total.lanesDiffer != 0) {
            std::printf("%s: FAILED (the bound is 1 ulp; outside the domain the promised values;"
                        " the lanes the scalar's bits)\n",
                c.name);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
