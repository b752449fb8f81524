// The mono and side-chain plug-ins, in each format, through the plug-in
// interface as a host sees them: their shape and identity, the key input's
// effect (none when silent, a reduction that lasts as long as a burst and
// lets go at the set release, nothing of it in the output), Ext keyed by
// the input itself against Int, the mono plug-in against a channel of the
// stereo one, the source switch against the other switches, and a key of
// bad samples against its cleaned form; and each plug-in in a format other
// than VST 2 against its VST 2 object, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Plugin.h"

namespace {

constexpr double rate = 48000.0;
constexpr int32_t block = 256;
constexpr double pi = 3.14159265358979323846;

enum class Variant { stereo, mono, sidechain };

const char* vst2Object(Variant v)
{
    switch (v) {
    case Variant::stereo:
        return MARROWLIGHT_VST2_STEREO;
    case Variant::mono:
        return MARROWLIGHT_VST2_MONO;
    case Variant::sidechain:
        return MARROWLIGHT_VST2_SC;
    }
    return "";
}

const char* lv2Uri(Variant v)
{
    switch (v) {
    case Variant::stereo:
        return "urn:varnholt:marrowlight";
    case Variant::mono:
        return "urn:varnholt:marrowlight-mono";
    case Variant::sidechain:
        return "urn:varnholt:marrowlight-sc";
    }
    return "";
}

// A class of the VST 3 bundle, by its name after the bundle.
std::string vst3Class(Variant v)
{
    switch (v) {
    case Variant::stereo:
        return MARROWLIGHT_VST3_BUNDLE "#Marrowlight";
    case Variant::mono:
        return MARROWLIGHT_VST3_BUNDLE "#Marrowlight Mono";
    case Variant::sidechain:
        return MARROWLIGHT_VST3_BUNDLE "#Marrowlight SC";
    }
    return "";
}

const char* clapId(Variant v)
{
    switch (v) {
    case Variant::stereo:
        return "com.varnholt.marrowlight";
    case Variant::mono:
        return "com.varnholt.marrowlight-mono";
    case Variant::sidechain:
        return "com.varnholt.marrowlight-sc";
    }
    return "";
}

// What opens the plug-in in a format: a VST 2 object's path, an LV2 URI, a
// CLAP id, a VST 3 class after its bundle.
std::string whereOf(host::Format format, Variant v)
{
    return format == host::Format::vst2 ? vst2Object(v)
        : format == host::Format::clap  ? clapId(v)
        : format == host::Format::vst3  ? vst3Class(v)
                                        : lv2Uri(v);
}

// LV2_PATH and CLAP_PATH name folders holding only a link to the build's
// bundle and to its CLAP object, on a tmpfs where there is one: a 32-bit
// lilv under qemu-user lists nothing on ext4 (readdir fails with EOVERFLOW
// on 64-bit directory cookies).
void pointPathsAtTheBuild()
{
    // Made once, and taken away in the reverse order when the test ends.
    static struct Folder {
        std::vector<std::string> links, folders;
        ~Folder()
        {
            for (const std::string& link : links)
                unlink(link.c_str());
            for (auto f = folders.rbegin(); f != folders.rend(); ++f)
                rmdir(f->c_str());
        }
    } folder;
    if (!folder.folders.empty())
        return;
    std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")
        + "/marrowlight-variants-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder.folders.push_back(name.data());
    const struct {
        const char* variable;
        const char* folder;
        const char* link;
        const char* target;
    } paths[] = { { "LV2_PATH", "/lv2", "/Marrowlight.lv2", MARROWLIGHT_LV2_BUNDLE },
        { "CLAP_PATH", "/clap", "/Marrowlight.clap", MARROWLIGHT_CLAP } };
    for (const auto& p : paths) {
        const std::string sub = folder.folders[0] + p.folder;
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
        folder.folders.push_back(sub);
        ASSERT_EQ(symlink(p.target, (sub + p.link).c_str()), 0);
        folder.links.push_back(sub + p.link);
        setenv(p.variable, sub.c_str(), 1);
    }
}

std::unique_ptr<host::Plugin> open(host::Format format, Variant v, int32_t maxBlock = block)
{
    std::string error;
    pointPathsAtTheBuild();
    std::unique_ptr<host::Plugin> plugin = host::openPlugin(whereOf(format, v), error);
    EXPECT_NE(plugin, nullptr) << error;
    if (plugin != nullptr) {
        EXPECT_TRUE(plugin->activate(rate, maxBlock));
    }
    return plugin;
}

int parameterNamed(const host::Plugin& plugin, const std::string& name)
{
    for (int i = 0; i < plugin.parameterCount(); ++i)
        if (plugin.parameterName(i) == name)
            return i;
    ADD_FAILURE() << "no parameter " << name;
    return -1;
}

// A setting in the format's own terms: a VST 2 host's 0..1, an LV2 port's units.
struct Value {
    float normalised, physical;
};

constexpr Value intSource = { 0.0f, 0.0f }, extSource = { 1.0f, 1.0f };
constexpr Value off = { 0.0f, 0.0f }, on = { 1.0f, 1.0f };

// Release in seconds, as the VST 2 parameter maps 0.05 .. 10 s logarithmically.
Value release(float seconds)
{
    return { static_cast<float>(std::log(seconds / 0.05) / std::log(200.0)), seconds };
}

void set(host::Plugin& plugin, const std::string& name, Value value)
{
    const int index = parameterNamed(plugin, name);
    ASSERT_GE(index, 0);
    const bool taken = plugin.hasNormalisedValues() ? plugin.setNormalised(index, value.normalised)
                                                    : plugin.setPhysical(index, value.physical);
    ASSERT_TRUE(taken) << name;
}

double reductionDb(const host::Plugin& plugin)
{
    const int index = parameterNamed(plugin, "GR");
    return plugin.hasNormalisedValues() ? 30.0 * plugin.normalised(index) : plugin.physical(index);
}

using Channel = std::vector<float>;

struct Signal {
    std::vector<Channel> main, key; // the key empty for a plug-in without one
};

struct Rendered {
    std::vector<Channel> out;
    std::vector<double> reduction; // after each block
};

// The signal through the plug-in block by block, in blocks of the lengths
// given, cycled; before block b, change(b) may alter the settings.
Rendered render(host::Plugin& plugin, const Signal& signal,
    const std::function<void(host::Plugin&, size_t)>& change = nullptr,
    const std::vector<size_t>& blocks = { block })
{
    Rendered result;
    const size_t frames = signal.main[0].size();
    const size_t mainInputs = static_cast<size_t>(plugin.inputCount() - plugin.keyInputCount());
    result.out.assign(static_cast<size_t>(plugin.outputCount()), Channel(frames, 0.0f));
    host::ChannelBuffers buffers(plugin, *std::max_element(blocks.begin(), blocks.end()));
    for (size_t start = 0, b = 0; start < frames; start += blocks[b % blocks.size()], ++b) {
        const size_t n = std::min(frames - start, blocks[b % blocks.size()]);
        if (change)
            change(plugin, b);
        for (size_t c = 0; c < buffers.inputs.size(); ++c) {
            const bool key = c >= mainInputs;
            const std::vector<Channel>& from = key ? signal.key : signal.main;
            const size_t which = key ? c - mainInputs : c;
            for (size_t i = 0; i < n; ++i)
                buffers.inputs[c][i] = which < from.size() ? from[which][start + i] : 0.0f;
        }
        buffers.process(plugin, static_cast<int32_t>(n));
        for (size_t c = 0; c < result.out.size(); ++c)
            std::copy_n(buffers.outputs[c].begin(), n,
                result.out[c].begin() + static_cast<std::ptrdiff_t>(start));
        result.reduction.push_back(reductionDb(plugin));
    }
    return result;
}

size_t framesOf(double seconds)
{
    return static_cast<size_t>(seconds * rate);
}

// A sine of amplitude a and frequency f between two times (else silence).
Channel tone(double seconds, double f, float a, double from = 0.0, double to = 1e9)
{
    Channel x(framesOf(seconds), 0.0f);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        if (t >= from && t < to)
            x[i] = a * static_cast<float>(std::sin(2.0 * pi * f * t));
    }
    return x;
}

// The input the tests compress: -6 dBFS, above program 0's threshold.
std::vector<Channel> music(double seconds)
{
    return { tone(seconds, 220.0, 0.5f), tone(seconds, 330.0, 0.4f) };
}

// A loud burst on the key between two times.
std::vector<Channel> burst(double seconds, double from, double to)
{
    return { tone(seconds, 1000.0, 0.9f, from, to), tone(seconds, 1000.0, 0.9f, from, to) };
}

bool sameBits(const std::vector<Channel>& a, const std::vector<Channel>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size()
            || std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
            return false;
    return true;
}

size_t blockAt(double seconds)
{
    return framesOf(seconds) / block;
}

double largest(const std::vector<double>& v, size_t from, size_t to)
{
    return *std::max_element(
        v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

double smallest(const std::vector<double>& v, size_t from, size_t to)
{
    return *std::min_element(
        v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

class Variants : public testing::TestWithParam<host::Format> { };

TEST_P(Variants, ShapeAndIdentity)
{
    const struct {
        Variant variant;
        const char* name;
        int inputs, outputs, keys;
        const char* vst2Id;
        const char* vst3Class;
    } cases[] = {
        { Variant::stereo, "Marrowlight", 2, 2, 0, "QMRV", "5661726E686F6C744D6172726F776C33" },
        { Variant::mono, "Marrowlight Mono", 1, 1, 0, "QMRM", "5661726E686F6C744D6172726F776C4D" },
        { Variant::sidechain, "Marrowlight SC", 4, 2, 2, "QMRS",
            "5661726E686F6C744D6172726F776C53" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = open(GetParam(), c.variant);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->name(), c.name);
        EXPECT_EQ(plugin->inputCount(), c.inputs);
        EXPECT_EQ(plugin->outputCount(), c.outputs);
        EXPECT_EQ(plugin->keyInputCount(), c.keys);
        const std::string id = GetParam() == host::Format::vst2 ? std::string(c.vst2Id)
            : GetParam() == host::Format::vst3                  ? std::string(c.vst3Class)
                                                                : whereOf(GetParam(), c.variant);
        EXPECT_EQ(plugin->id(), id);
        EXPECT_EQ(plugin->programCount(), 12);
        // Another instance (the tool's second channel) is of the same plug-in.
        std::string error;
        auto other = plugin->another(error);
        ASSERT_NE(other, nullptr) << error;
        EXPECT_EQ(other->name(), c.name);
        EXPECT_EQ(other->id(), id);
        // The key's source starts at Int in the side-chain plug-in too.
        EXPECT_EQ(plugin->parameterText(parameterNamed(*plugin, "SC Src")), "Int");
    }
}

TEST_P(Variants, ExtWithASilentKeyReducesNothingAndABurstReducesWhileItLasts)
{
    const double seconds = 3.0;
    auto plugin = open(GetParam(), Variant::sidechain);
    ASSERT_NE(plugin, nullptr);
    // Int: the input alone is loud enough to be reduced.
    const Rendered internal = render(*plugin, { music(seconds), {} });
    EXPECT_GT(largest(internal.reduction, blockAt(0.5), blockAt(1.0)), 1.0);

    set(*plugin, "SC Src", extSource);
    plugin->deactivate();
    ASSERT_TRUE(plugin->activate(rate, block));
    const Rendered silentKey = render(*plugin, { music(seconds), burst(seconds, 0.0, 0.0) });
    EXPECT_EQ(largest(silentKey.reduction, 0, silentKey.reduction.size()), 0.0);

    // The burst from 1 s to 1.5 s, with a short release and a long one.
    double recovered[2] = {};
    const float releases[2] = { 0.1f, 2.0f };
    for (int r = 0; r < 2; ++r) {
        set(*plugin, "Release", release(releases[r]));
        plugin->deactivate();
        ASSERT_TRUE(plugin->activate(rate, block));
        const Rendered keyed = render(*plugin, { music(seconds), burst(seconds, 1.0, 1.5) });
        const auto& gr = keyed.reduction;
        EXPECT_EQ(largest(gr, 0, blockAt(1.0)), 0.0) << "before the burst";
        EXPECT_GT(smallest(gr, blockAt(1.2), blockAt(1.5)), 3.0) << "while it lasts";
        size_t b = blockAt(1.5);
        while (b < gr.size() && gr[b] > 0.5)
            ++b;
        recovered[r] = static_cast<double>(b * block) / rate - 1.5;
    }
    EXPECT_LT(recovered[0], 0.5) << "a release of 0.1 s lets go within half a second";
    EXPECT_GT(recovered[1], 3.0 * recovered[0]) << "a release of 2 s lets go later";
}

TEST_P(Variants, TheKeyNeverReachesTheOutput)
{
    const double seconds = 1.0;
    auto plugin = open(GetParam(), Variant::sidechain);
    ASSERT_NE(plugin, nullptr);
    set(*plugin, "SC Src", extSource);
    const Channel silence(framesOf(seconds), 0.0f);
    const Rendered out = render(*plugin, { { silence, silence }, burst(seconds, 0.2, 0.8) });
    EXPECT_GT(largest(out.reduction, blockAt(0.4), blockAt(0.8)), 3.0) << "the key was heard";
    EXPECT_TRUE(sameBits(out.out, { silence, silence }));
}

TEST_P(Variants, ExtKeyedByTheInputItselfIsInt)
{
    const double seconds = 2.0;
    // Program 0 and one with the side-chain high-pass at its other corner.
    for (int program : { 0, 7 }) {
        SCOPED_TRACE(program);
        Signal signal { music(seconds), {} };
        const auto drums = burst(seconds, 0.6, 1.1);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < signal.main[c].size(); ++i)
                signal.main[c][i] += 0.5f * drums[c][i];
        auto internal = open(GetParam(), Variant::sidechain);
        auto external = open(GetParam(), Variant::sidechain);
        auto stereo = open(GetParam(), Variant::stereo);
        ASSERT_TRUE(internal && external && stereo);
        for (host::Plugin* p : { internal.get(), external.get(), stereo.get() })
            ASSERT_TRUE(p->selectProgram(program));
        set(*external, "SC Src", extSource);
        const Rendered byInt = render(*internal, signal);
        signal.key = signal.main;
        const Rendered byExt = render(*external, signal);
        EXPECT_TRUE(sameBits(byInt.out, byExt.out));
        // And Int is the stereo plug-in, whatever the key holds.
        EXPECT_TRUE(sameBits(byInt.out, render(*stereo, signal).out));
    }
}

TEST_P(Variants, MonoIsEitherChannelOfStereoGivenTheSameOnBoth)
{
    const double seconds = 2.0;
    Channel x = tone(seconds, 220.0, 0.5f);
    const Channel drums = tone(seconds, 1000.0, 0.9f, 0.6, 1.1);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += drums[i];
    for (int program : { 0, 3, 9 }) {
        SCOPED_TRACE(program);
        auto mono = open(GetParam(), Variant::mono);
        auto stereo = open(GetParam(), Variant::stereo);
        ASSERT_TRUE(mono && stereo);
        ASSERT_TRUE(mono->selectProgram(program));
        ASSERT_TRUE(stereo->selectProgram(program));
        const Rendered one = render(*mono, { { x }, {} });
        const Rendered two = render(*stereo, { { x, x }, {} });
        EXPECT_TRUE(sameBits({ one.out[0], one.out[0] }, two.out));
        EXPECT_EQ(one.reduction, two.reduction);
    }
}

// The largest step onto a sample of a channel, over frames [from, to).
float largestStep(const Channel& x, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        step = std::max(step, std::fabs(x[i] - x[i - 1]));
    return step;
}

TEST_P(Variants, SwitchingTheSourceIsClickFreeAsTheOtherSwitchesAre)
{
    const double seconds = 3.0;
    const size_t at = blockAt(1.0); // the block before which the switch moves
    const size_t switched = at * static_cast<size_t>(block);
    const struct {
        const char* what;
        const char* parameter;
        Value from, to;
    } switches[] = {
        { "Int to Ext", "SC Src", intSource, extSource },
        { "Ext to Int", "SC Src", extSource, intSource },
        { "Power off", "Power", on, off },
        { "Bypass on", "Bypass", off, on },
    };
    // A steady key louder than the input: Ext reduces more than Int. No
    // step across the switch is larger than the largest of the steady
    // output before it or after it has settled.
    const Signal signal { music(seconds), burst(seconds, 0.0, seconds) };
    for (const auto& s : switches) {
        SCOPED_TRACE(s.what);
        auto plugin = open(GetParam(), Variant::sidechain);
        ASSERT_NE(plugin, nullptr);
        set(*plugin, s.parameter, s.from);
        const Rendered out = render(*plugin, signal, [&](host::Plugin& p, size_t b) {
            if (b == at)
                set(p, s.parameter, s.to);
        });
        for (const Channel& channel : out.out) {
            const float before = largestStep(channel, switched - framesOf(0.5), switched);
            const float across = largestStep(channel, switched, switched + framesOf(0.3));
            const float after
                = largestStep(channel, channel.size() - framesOf(0.3), channel.size());
            EXPECT_LE(across, 1.1f * std::max(before, after))
                << "before " << before << ", after " << after;
        }
    }
}

TEST_P(Variants, AKeyOfBadSamplesIsCleanedAsTheInputIs)
{
    const double seconds = 1.0;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // What the engine makes of each: silence for what is not finite, the
    // sample limit for a finite one beyond it.
    const struct {
        float bad, cleaned;
    } samples[] = { { nan, 0.0f }, { inf, 0.0f }, { -inf, 0.0f }, { 1e30f, 1e6f },
        { -1e30f, -1e6f }, { 3e38f, 1e6f } };
    Signal bad { music(seconds), burst(seconds, 0.2, 0.6) };
    Signal cleaned = bad;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = framesOf(0.3), k = 0; i < framesOf(0.5); i += 97, ++k) {
            bad.key[c][i] = samples[(k + c) % std::size(samples)].bad;
            cleaned.key[c][i] = samples[(k + c) % std::size(samples)].cleaned;
        }
    auto first = open(GetParam(), Variant::sidechain);
    auto second = open(GetParam(), Variant::sidechain);
    ASSERT_TRUE(first && second);
    set(*first, "SC Src", extSource);
    set(*second, "SC Src", extSource);
    const Rendered fromBad = render(*first, bad);
    const Rendered fromCleaned = render(*second, cleaned);
    EXPECT_TRUE(sameBits(fromBad.out, fromCleaned.out));
    for (const Channel& channel : fromBad.out)
        EXPECT_TRUE(std::all_of(channel.begin(), channel.end(),
            [](float x) { return std::isfinite(x) && std::fabs(x) <= 4.0f; }));
}

// Each plug-in's state carries its settings, Ext included, and a state of
// another plug-in is refused and changes nothing.
TEST_P(Variants, StateCarriesTheVariantsSettingsAndAnotherVariantsIsRefused)
{
    const Variant all[] = { Variant::stereo, Variant::mono, Variant::sidechain };
    std::vector<uint8_t> saved[3];
    for (size_t i = 0; i < 3; ++i) {
        auto plugin = open(GetParam(), all[i]);
        ASSERT_NE(plugin, nullptr);
        set(*plugin, "Release", release(2.0f));
        if (all[i] == Variant::sidechain)
            set(*plugin, "SC Src", extSource);
        ASSERT_TRUE(plugin->saveState(saved[i]));
    }
    for (size_t to = 0; to < 3; ++to)
        for (size_t from = 0; from < 3; ++from) {
            SCOPED_TRACE(std::to_string(from) + " into " + std::to_string(to));
            auto plugin = open(GetParam(), all[to]);
            ASSERT_NE(plugin, nullptr);
            std::vector<uint8_t> before, after;
            ASSERT_TRUE(plugin->saveState(before));
            EXPECT_EQ(plugin->loadState(saved[from]), from == to);
            ASSERT_TRUE(plugin->saveState(after));
            EXPECT_EQ(after == before, from != to);
            if (from == to) {
                EXPECT_EQ(after, saved[from]);
            }
            if (from == to && all[to] == Variant::sidechain) {
                EXPECT_EQ(plugin->parameterText(parameterNamed(*plugin, "SC Src")), "Ext");
            }
        }
}

// In a format other than VST 2, each plug-in sounds as its VST 2 object,
// bit for bit: through its programs, in blocks cut anyhow, and the
// side-chain one keyed by bursts on its key input (Ext) or by its input (Int).
TEST_P(Variants, EachSoundsAsItsVst2ObjectBitForBit)
{
    if (GetParam() == host::Format::vst2)
        GTEST_SKIP() << "the VST 2 objects are what the others are held to";
    const double seconds = 1.5;
    const struct {
        Variant variant;
        int program;
        std::vector<size_t> blocks;
        bool ext;
    } cases[] = {
        { Variant::stereo, 4, { 300 }, false },
        { Variant::mono, 0, { 256 }, false },
        { Variant::mono, 5, { 1, 37, 4096 }, false },
        { Variant::mono, 11, { 129, 2048 }, false },
        { Variant::sidechain, 0, { 256 }, true },
        { Variant::sidechain, 7, { 37, 128, 4096 }, true },
        { Variant::sidechain, 9, { 1, 1000 }, true },
        { Variant::sidechain, 3, { 512 }, false },
    };
    Channel x = tone(seconds, 220.0, 0.5f);
    const Channel drums = tone(seconds, 1000.0, 0.9f, 0.6, 0.9);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += 0.5f * drums[i];
    std::vector<Channel> key = burst(seconds, 0.2, 0.4);
    const std::vector<Channel> later = burst(seconds, 1.0, 1.2);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < key[c].size(); ++i)
            key[c][i] += later[c][i];
    for (const auto& c : cases) {
        SCOPED_TRACE(whereOf(GetParam(), c.variant) + " program " + std::to_string(c.program)
            + " blocks of " + std::to_string(c.blocks[0]) + (c.ext ? ", Ext" : ""));
        const Signal signal { c.variant == Variant::mono ? std::vector<Channel> { x }
                                                         : std::vector<Channel> { x, drums },
            c.variant == Variant::sidechain ? key : std::vector<Channel> {} };
        auto ours = open(GetParam(), c.variant, 4096);
        auto theirs = open(host::Format::vst2, c.variant, 4096);
        ASSERT_TRUE(ours && theirs);
        for (host::Plugin* p : { ours.get(), theirs.get() }) {
            ASSERT_TRUE(p->selectProgram(c.program));
            if (c.ext)
                set(*p, "SC Src", extSource);
        }
        const Rendered a = render(*ours, signal, nullptr, c.blocks);
        const Rendered b = render(*theirs, signal, nullptr, c.blocks);
        EXPECT_TRUE(sameBits(a.out, b.out));
        if (c.ext) {
            EXPECT_GT(largest(a.reduction, 0, a.reduction.size()), 3.0) << "the key was heard";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Variants,
    testing::Values(host::Format::vst2, host::Format::lv2, host::Format::clap, host::Format::vst3),
    [](const testing::TestParamInfo<host::Format>& format) {
        return format.param == host::Format::vst2 ? "Vst2"
            : format.param == host::Format::clap  ? "Clap"
            : format.param == host::Format::vst3  ? "Vst3"
                                                  : "Lv2";
    });

} // namespace
