// make check-math: every float through each of the portable functions,
// against a reference in higher precision. In the domain it prints the
// worst error in ulp of the exact value, and counts results that are not
// the correctly rounded float; outside it, the promised special values;
// everywhere, the lane form bit for bit against the scalar form. pow()
// gets every float exponent in 0 ... 1 with each base the engine uses.
//
// The reference is the C library's double function (error well under 2^-50
// relative); where its value lies so close to the midpoint between two
// floats that this could decide the rounding, it is taken again in long
// double.
//
// The double functions of coefficient design cannot be enumerated: they
// are checked densely over their domains (evenly spaced, and spread over
// every binade by a stride through the bit patterns), around the hard
// points and at every argument the engine gives them at the common rates,
// against long double (64 bits, so the reference's own error is under
// 2^-10 ulp of a double). Usage: engine_math_exhaustive [THREADS] (at most
// 4 by default).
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
    void (*lanes)(const float*, float*, int, kiln::lanes::Target);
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

// One ulp at the magnitude of v, of floats or (with the double's lowest
// exponent and fraction bits) of doubles.
long double ulpAt(long double v, int lowestExponent = -126, int fractionBits = 23)
{
    int e;
    std::frexp(v, &e);
    return std::ldexp(1.0L, std::max(e - 1, lowestExponent) - fractionBits);
}

struct Tally {
    double worstUlp = 0.0;
    float worstAt = 0.0f;
    std::uint64_t checked = 0;
    std::uint64_t misrounded = 0;
    std::uint64_t beyondOneUlp = 0; // more than 1 ulp from the correctly rounded float
    std::uint64_t outsideWrong = 0;
    std::uint64_t lanesDiffer = 0;
    std::uint64_t notLibrary = 0; // results other than the C library's float function's

    void add(const Tally& t)
    {
        if (t.worstUlp > worstUlp) {
            worstUlp = t.worstUlp;
            worstAt = t.worstAt;
        }
        checked += t.checked;
        misrounded += t.misrounded;
        beyondOneUlp += t.beyondOneUlp;
        outsideWrong += t.outsideWrong;
        lanesDiffer += t.lanesDiffer;
        notLibrary += t.notLibrary;
    }
};

// work(begin, end, tally) over the bit patterns 0 ... all - 1 on `threads`
// threads, in interleaved slices so that every thread gets a share of each
// binade; the tallies added up.
template <class Work> Tally inParallel(int threads, std::uint64_t all, const Work& work)
{
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    constexpr std::uint64_t slice = std::uint64_t { 1 } << 20;
    std::atomic<std::uint64_t> next { 0 };
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            for (std::uint64_t s; (s = next.fetch_add(slice)) < all;)
                work(s, std::min(s + slice, all), tallies[static_cast<std::size_t>(i)]);
        });
    for (auto& w : workers)
        w.join();
    Tally total;
    for (const Tally& t : tallies)
        total.add(t);
    return total;
}

// One result y at x against the exact value in double; within 2^-20 ulp
// of a midpoint between two floats, where that could decide the rounding,
// against precise() in long double.
template <class Precise>
void score(Tally& t, float x, float y, double exact, const Precise& precise)
{
    ++t.checked;
    float correct = static_cast<float>(exact);
    double error;
    const double perUlp = perUlpAt(exact);
    if (std::fabs(std::fabs(exact - static_cast<double>(correct)) * perUlp - 0.5) < 0x1p-20) {
        const long double p = precise();
        correct = static_cast<float>(p);
        error = static_cast<double>(std::fabs(static_cast<long double>(y) - p) / ulpAt(p));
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
        if (y != std::nextafter(correct, INFINITY) && y != std::nextafter(correct, -INFINITY))
            ++t.beyondOneUlp;
    }
}

void sweep(const Case& c, std::uint64_t begin, std::uint64_t end, Tally& t)
{
    constexpr int run = 1024;
    float in[run], viaLanes[run];
    for (std::uint64_t start = begin; start < end; start += run) {
        const int count = static_cast<int>(std::min<std::uint64_t>(run, end - start));
        for (int i = 0; i < count; ++i)
            in[i] = fromBits(static_cast<std::uint32_t>(start + static_cast<std::uint64_t>(i)));
        c.lanes(in, viaLanes, count, kiln::lanes::detected());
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
            score(t, x, y, c.reference(static_cast<double>(x)),
                [&] { return c.precise(static_cast<long double>(x)); });
        }
    }
}

} // namespace

// pow(base, x) for the floats x with bits begin ... end - 1.
void sweepPow(float base, std::uint64_t begin, std::uint64_t end, Tally& t)
{
    for (std::uint64_t u = begin; u < end; ++u) {
        const float x = fromBits(static_cast<std::uint32_t>(u));
        const float y = kiln::portable::pow(base, x);
        if (bitsOf(y) != bitsOf(std::pow(base, x)))
            ++t.notLibrary;
        score(t, x, y, std::pow(static_cast<double>(base), static_cast<double>(x)),
            [&] { return std::pow(static_cast<long double>(base), static_cast<long double>(x)); });
    }
}

bool checkPow(int threads)
{
    bool ok = true;
    std::printf("\n%-14s %11s %12s %16s %11s %11s\n", "pow, base", "checked", "worst ulp",
        "at exponent", "misrounded", "not libm's");
    for (float base : portable_check::powBases()) {
        const std::uint64_t all = std::uint64_t { bitsOf(1.0f) } + 1; // exponents 0 ... 1
        const Tally total
            = inParallel(threads, all, [base](std::uint64_t begin, std::uint64_t end, Tally& t) {
                  sweepPow(base, begin, end, t);
              });
        std::printf("%-14.9g %11llu %12.6f %16a %11llu %11llu\n", static_cast<double>(base),
            static_cast<unsigned long long>(total.checked), total.worstUlp,
            static_cast<double>(total.worstAt), static_cast<unsigned long long>(total.misrounded),
            static_cast<unsigned long long>(total.notLibrary));
        if (!(total.worstUlp < 1.0) || total.beyondOneUlp != 0) {
            std::printf("pow: FAILED (the bound is 1 ulp)\n");
            ok = false;
        }
    }
    return ok;
}

double doubleFromBits(std::uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

std::uint64_t doubleBits(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

struct DesignCase {
    const char* name;
    double (*function)(double);
    long double (*precise)(long double);
    double (*library)(double);
    double lo, hi; // the domain
    std::vector<double> hard; // points whose neighbours are checked too
};

// Every argument: evenly spaced over the domain, a stride through the bit
// patterns of each sign (every binade), and 4096 neighbours of each hard
// point.
std::vector<double> designArguments(const DesignCase& c)
{
    constexpr int count = 1 << 24;
    std::vector<double> in;
    for (int i = 0; i <= count; ++i)
        in.push_back(c.lo + (c.hi - c.lo) * (static_cast<double>(i) / count));
    for (double edge : { c.lo, c.hi }) {
        const std::uint64_t top = doubleBits(std::fabs(edge));
        const std::uint64_t sign = edge < 0.0 ? std::uint64_t { 1 } << 63 : 0;
        for (std::uint64_t u = 1; u <= top; u += top / count + 1)
            in.push_back(doubleFromBits(u | sign));
    }
    for (double h : c.hard)
        for (int k = -2048; k <= 2048; ++k)
            in.push_back(doubleFromBits(doubleBits(h) + static_cast<std::uint64_t>(k)));
    return in;
}

bool checkDesign()
{
    std::vector<double> quarterPoints; // the doubles nearest k pi/2
    for (int k = -2; k <= 2; ++k)
        quarterPoints.push_back(static_cast<double>(k * 1.5707963267948966192313216916L));
    std::vector<double> shelf = portable_check::shelfArguments();
    std::vector<double> sinCosHard = quarterPoints;
    sinCosHard.insert(sinCosHard.end(), shelf.begin(), shelf.end());
    std::vector<double> expHard = portable_check::engineExpArguments();
    expHard.push_back(-708.0);
    expHard.push_back(709.0);
    const DesignCase cases[] = {
        { "exp", kiln::portable::exp, [](long double x) { return std::exp(x); },
            [](double x) { return std::exp(x); }, -708.0, 709.0, expHard },
        { "exp, engine", kiln::portable::exp, [](long double x) { return std::exp(x); },
            [](double x) { return std::exp(x); }, -13.0, 0.0, expHard },
        { "sin", kiln::portable::sin, [](long double x) { return std::sin(x); },
            [](double x) { return std::sin(x); }, -4.0, 4.0, sinCosHard },
        { "cos", kiln::portable::cos, [](long double x) { return std::cos(x); },
            [](double x) { return std::cos(x); }, -4.0, 4.0, sinCosHard },
    };
    bool ok = true;
    std::printf("\n%-12s %11s %12s %24s %11s %11s\n", "double", "checked", "worst ulp", "at",
        "misrounded", "not libm's");
    for (const DesignCase& c : cases) {
        double worst = 0.0, worstAt = 0.0;
        std::uint64_t checked = 0, misrounded = 0, notLibrary = 0;
        for (double x : designArguments(c)) {
            if (!(x >= c.lo && x <= c.hi))
                continue;
            ++checked;
            const double y = c.function(x);
            const long double precise = c.precise(static_cast<long double>(x));
            const long double ulp = ulpAt(precise, -1022, 52);
            const double error
                = static_cast<double>(std::fabs(static_cast<long double>(y) - precise) / ulp);
            if (error > worst) {
                worst = error;
                worstAt = x;
            }
            const double nearest = static_cast<double>(precise);
            // Within 2^-10 ulp of a midpoint the reference cannot decide.
            const bool decided
                = std::fabs(std::fabs(precise - static_cast<long double>(nearest)) / ulp - 0.5L)
                > 0x1p-10L;
            if (decided && doubleBits(y) != doubleBits(nearest))
                ++misrounded;
            if (doubleBits(y) != doubleBits(c.library(x)))
                ++notLibrary;
        }
        std::printf("%-12s %11llu %12.6f %24a %11llu %11llu\n", c.name,
            static_cast<unsigned long long>(checked), worst, worstAt,
            static_cast<unsigned long long>(misrounded),
            static_cast<unsigned long long>(notLibrary));
        if (!(worst < 1.0)) {
            std::printf("%s: FAILED (the bound is 1 ulp)\n", c.name);
            ok = false;
        }
    }
    return ok;
}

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
        const Tally total = inParallel(threads, std::uint64_t { 1 } << 32,
            [&c](std::uint64_t begin, std::uint64_t end, Tally& t) { sweep(c, begin, end, t); });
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
    ok = checkPow(threads) && ok;
    ok = checkDesign() && ok;
    return ok ? 0 : 1;
}
