// The plug-in interface over our own VST 2 object, LV2 bundle and CLAP
// object: what
// identifies the plug-in, its parameters' names and texts, its programs,
// its latency, its state and its audio agree between the loaders, so a
// host that speaks only to the interface cannot tell the formats apart
// where they are meant to be alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Plugin.h"
#include "TestHost.h"
#include "lanes/Target.h"

namespace {

constexpr int programCount = 12;
constexpr int latencyFrames = 4;
// A VST 2 host receives program names cut to this length.
constexpr size_t cutProgramName = 23;
constexpr int32_t qmrv = 0x514D5256;

std::unique_ptr<host::Plugin> open(const std::string& where)
{
    std::string error;
    std::unique_ptr<host::Plugin> plugin = host::openPlugin(where, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

struct Pair {
    std::unique_ptr<host::Plugin> vst = open(testhost::pluginPath());
    std::unique_ptr<host::Plugin> lv2 = open(MARROWLIGHT_LV2_BUNDLE);
    std::unique_ptr<host::Plugin> clap = open(MARROWLIGHT_CLAP);
    bool opened() const { return vst != nullptr && lv2 != nullptr && clap != nullptr; }
};

int parameterNamed(const host::Plugin& plugin, const std::string& name)
{
    for (int i = 0; i < plugin.parameterCount(); ++i)
        if (plugin.parameterName(i) == name)
            return i;
    return -1;
}

// Digits after the point of a text's leading number ("23.97" has 2).
int decimals(const std::string& text)
{
    const size_t point = text.find('.');
    if (point == std::string::npos)
        return 0;
    size_t end = point + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    return static_cast<int>(end - point - 1);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Two texts of one value: the same number to the coarser one's rounding
// ("24.0" and "23.97"), or the same word ("ON" and "on").
bool sameValueShown(const std::string& a, const std::string& b)
{
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA);
    const double y = std::strtod(b.c_str(), &endB);
    if (endA == a.c_str() || endB == b.c_str())
        return lower(a) == lower(b);
    const double halfStep = 0.5 * std::pow(10.0, -std::min(decimals(a), decimals(b)));
    return std::fabs(x - y) <= halfStep * (1.0 + 1e-6);
}

// Every VST 2 parameter has an LV2 parameter of its name, which a host can
// set where the VST 2 one can be set, and which shows the same value unless
// it is a reading (readings move with the audio). An LV2 input the VST 2
// plug-in keeps fixed (SC Src) is an input still, with one position.
void expectSameParameters(const host::Plugin& vst, const host::Plugin& lv2, const char* when)
{
    for (int i = 0; i < vst.parameterCount(); ++i) {
        const std::string name = vst.parameterName(i);
        const int j = parameterNamed(lv2, name);
        ASSERT_GE(j, 0) << name << " has no LV2 parameter";
        const bool reading = lv2.parameterInfo(j).reading;
        EXPECT_EQ(reading, !lv2.parameterSettable(j)) << name;
        if (vst.parameterSettable(i)) {
            EXPECT_TRUE(lv2.parameterSettable(j)) << name;
        }
        if (reading) {
            EXPECT_FALSE(vst.parameterSettable(i)) << name;
            continue;
        }
        EXPECT_PRED2(sameValueShown, vst.parameterText(i), lv2.parameterText(j))
            << name << " " << when;
    }
}

std::vector<std::string> texts(const host::Plugin& plugin)
{
    std::vector<std::string> out;
    for (int i = 0; i < plugin.parameterCount(); ++i)
        out.push_back(plugin.parameterName(i) + "=" + plugin.parameterText(i));
    return out;
}

// The signal through an activated plug-in in blocks of blockFrames, into
// separate output buffers or, in place, into the input buffers.
testhost::Stereo render(
    host::Plugin& plugin, testhost::Stereo in, int32_t blockFrames, bool inPlace)
{
    testhost::Stereo out(in.frames());
    testhost::Stereo& target = inPlace ? in : out;
    const auto total = static_cast<int32_t>(in.frames());
    for (int32_t at = 0; at < total; at += blockFrames) {
        const int32_t n = std::min(blockFrames, total - at);
        float* inputs[2] = { in.left.data() + at, in.right.data() + at };
        float* outputs[2] = { target.left.data() + at, target.right.data() + at };
        plugin.process(inputs, outputs, n);
    }
    return target;
}

// Where two renders first differ, for the failure message.
std::string firstDifference(const testhost::Stereo& a, const testhost::Stereo& b)
{
    for (size_t i = 0; i < a.frames(); ++i)
        for (int c = 0; c < 2; ++c) {
            const float x = c == 0 ? a.left[i] : a.right[i];
            const float y = c == 0 ? b.left[i] : b.right[i];
            if (testhost::bitsOf(x) != testhost::bitsOf(y))
                return "frame " + std::to_string(i) + ", channel " + std::to_string(c) + ": "
                    + std::to_string(x) + " against " + std::to_string(y);
        }
    return "none";
}

TEST(PluginInterface, BothFormatsIdentifyTheSamePlugin)
{
    Pair p;
    ASSERT_TRUE(p.opened());
    for (const host::Plugin* plugin : { p.vst.get(), p.lv2.get(), p.clap.get() }) {
        SCOPED_TRACE(host::formatName(plugin->format()));
        EXPECT_EQ(plugin->name(), "Marrowlight");
        EXPECT_EQ(plugin->vendor(), "Varnholt");
        EXPECT_EQ(plugin->inputCount(), 2);
        EXPECT_EQ(plugin->outputCount(), 2);
        EXPECT_EQ(plugin->programCount(), programCount);
        EXPECT_TRUE(plugin->hasState());
        // Each format has one form of value, never both.
        EXPECT_NE(plugin->hasNormalisedValues(), plugin->hasPhysicalValues());
    }
    EXPECT_EQ(p.vst->format(), host::Format::vst2);
    EXPECT_EQ(p.vst->id(), "QMRV");
    EXPECT_EQ(p.vst->numericId(), qmrv);
    EXPECT_TRUE(p.vst->hasNormalisedValues());
    EXPECT_EQ(p.lv2->format(), host::Format::lv2);
    EXPECT_EQ(p.lv2->id(), "urn:varnholt:marrowlight");
    EXPECT_EQ(p.lv2->numericId(), 0);
    EXPECT_TRUE(p.lv2->hasPhysicalValues());
    EXPECT_EQ(p.clap->format(), host::Format::clap);
    EXPECT_EQ(p.clap->id(), "com.varnholt.marrowlight");
    EXPECT_EQ(p.clap->entryPoint(), "clap_entry");
    EXPECT_TRUE(p.clap->hasPhysicalValues());
    for (int i = 0; i < programCount; ++i) {
        EXPECT_EQ(p.vst->programName(i), p.lv2->programName(i).substr(0, cutProgramName)) << i;
        EXPECT_EQ(p.clap->programName(i), p.lv2->programName(i)) << i;
    }
    // The CLAP parameters are the VST 2 ones, in the same order, with the host's bypass after them.
    ASSERT_EQ(p.clap->parameterCount(), p.vst->parameterCount() + 1);
    for (int i = 0; i < p.vst->parameterCount(); ++i)
        EXPECT_EQ(p.clap->parameterName(i), p.vst->parameterName(i)) << i;
}

// Each instance says which processor target its engine chose, the best this
// processor has; a plug-in that is not ours is not asked and says nothing.
TEST(PluginInterface, BothFormatsReportTheEngineTarget)
{
    Pair p;
    ASSERT_TRUE(p.opened());
    const std::string best = kiln::lanes::nameOf(kiln::lanes::detected());
    EXPECT_EQ(p.vst->processorTarget(), best);
    EXPECT_EQ(p.lv2->processorTarget(), best);
    std::unique_ptr<host::Plugin> other = open(MARROWLIGHT_PASS_THROUGH);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->processorTarget(), "");
}

TEST(PluginInterface, ParametersShowTheSameValuesInEveryProgram)
{
    Pair p;
    ASSERT_TRUE(p.opened());
    expectSameParameters(*p.vst, *p.lv2, "as opened");
    for (int program = 0; program < programCount; ++program) {
        ASSERT_TRUE(p.vst->selectProgram(program));
        ASSERT_TRUE(p.lv2->selectProgram(program));
        EXPECT_EQ(p.vst->currentProgram(), program);
        EXPECT_EQ(p.lv2->currentProgram(), program);
        expectSameParameters(*p.vst, *p.lv2, ("in program " + std::to_string(program)).c_str());
    }
    // The LV2 port's range is what its text and position stand on.
    const int mix = parameterNamed(*p.lv2, "Mix");
    ASSERT_GE(mix, 0);
    const host::ParameterInfo info = p.lv2->parameterInfo(mix);
    EXPECT_EQ(info.symbol, "mix");
    EXPECT_TRUE(info.hasRange);
    EXPECT_FALSE(p.lv2->setPhysical(mix, NAN));
    EXPECT_TRUE(p.lv2->setPhysical(mix, 0.5f * (info.lo + info.hi)));
    EXPECT_EQ(p.lv2->parameterText(mix), "50.00");
    EXPECT_FALSE(p.lv2->setPhysical(parameterNamed(*p.lv2, "GR"), 3.0f)) << "a reading was set";
}

TEST(PluginInterface, LatencyIsFourFramesAtEveryRate)
{
    Pair p;
    ASSERT_TRUE(p.opened());
    for (host::Plugin* plugin : { p.vst.get(), p.lv2.get(), p.clap.get() }) {
        SCOPED_TRACE(host::formatName(plugin->format()));
        EXPECT_EQ(plugin->latencyFrames(), latencyFrames) << "before activation";
        for (double rateHz : { 44100.0, 96000.0, 192000.0 }) {
            ASSERT_TRUE(plugin->activate(rateHz, 256));
            render(*plugin, testhost::Stereo(256, 0.25f), 256, false);
            EXPECT_EQ(plugin->latencyFrames(), latencyFrames) << rateHz << " Hz";
            plugin->deactivate();
        }
    }
}

TEST(PluginInterface, StateComesBackAndDamagedStateIsRefused)
{
    Pair p;
    ASSERT_TRUE(p.opened());
    std::vector<uint8_t> vstState, lv2State, clapState;
    for (host::Plugin* plugin : { p.vst.get(), p.lv2.get(), p.clap.get() }) {
        SCOPED_TRACE(host::formatName(plugin->format()));
        ASSERT_TRUE(plugin->selectProgram(3));
        std::vector<uint8_t>& saved
            = plugin == p.vst.get() ? vstState : (plugin == p.lv2.get() ? lv2State : clapState);
        ASSERT_TRUE(plugin->saveState(saved));
        const std::vector<std::string> before = texts(*plugin);
        ASSERT_TRUE(plugin->selectProgram(7));
        ASSERT_NE(texts(*plugin), before);
        ASSERT_TRUE(plugin->loadState(saved));
        EXPECT_EQ(texts(*plugin), before);
    }
    // A flipped bit in the chunk, the LV2 state of another plug-in, cut
    // short or as bytes that are not text, and each format's state offered
    // to the other: refused, the parameters as they were.
    std::vector<uint8_t> flipped = vstState;
    flipped[flipped.size() / 2] ^= 0x10;
    std::vector<uint8_t> clapFlipped = clapState;
    clapFlipped[clapFlipped.size() / 2] ^= 0x10;
    std::string other(lv2State.begin(), lv2State.end());
    const size_t at = other.find("urn:varnholt:marrowlight");
    ASSERT_NE(at, std::string::npos);
    other.replace(at, 24, "urn:varnholt:other");
    const struct {
        host::Plugin* plugin;
        std::vector<uint8_t> state;
        const char* what;
    } refused[] = {
        { p.vst.get(), flipped, "a flipped bit" },
        { p.vst.get(), {}, "no bytes" },
        { p.vst.get(), lv2State, "an LV2 state" },
        { p.lv2.get(), std::vector<uint8_t>(other.begin(), other.end()), "another plug-in's" },
        { p.lv2.get(), std::vector<uint8_t>(lv2State.begin(), lv2State.begin() + 40), "cut" },
        { p.lv2.get(), { 'a', 0, 'b' }, "a zero byte" },
        { p.lv2.get(), {}, "no bytes" },
        { p.lv2.get(), vstState, "a VST 2 chunk" },
        { p.clap.get(), clapFlipped, "a flipped bit" },
        { p.clap.get(), {}, "no bytes" },
        { p.clap.get(), std::vector<uint8_t>(clapState.begin(), clapState.begin() + 40), "cut" },
        { p.clap.get(), vstState, "a VST 2 chunk" },
        { p.clap.get(), lv2State, "an LV2 state" },
    };
    for (const auto& c : refused) {
        ASSERT_TRUE(c.plugin->selectProgram(5));
        const std::vector<std::string> before = texts(*c.plugin);
        EXPECT_FALSE(c.plugin->loadState(c.state))
            << host::formatName(c.plugin->format()) << " took " << c.what;
        EXPECT_EQ(texts(*c.plugin), before) << c.what;
    }
}

TEST(PluginInterface, BothFormatsProcessTheSameBits)
{
    const testhost::Stereo signal = testhost::noise(4096, 0.9f, testhost::testSeed());
    for (int program : { 0, 3, 11 }) {
        SCOPED_TRACE("program " + std::to_string(program));
        Pair p;
        ASSERT_TRUE(p.opened());
        std::vector<testhost::Stereo> outputs;
        for (host::Plugin* plugin : { p.vst.get(), p.lv2.get(), p.clap.get() }) {
            ASSERT_TRUE(plugin->selectProgram(program));
            // Awkward block lengths, so no block size lines the two up by luck.
            for (bool inPlace : { false, true }) {
                if (inPlace && !plugin->processesInPlace())
                    continue;
                ASSERT_TRUE(plugin->activate(48000.0, 300));
                outputs.push_back(render(*plugin, signal, inPlace ? 127 : 300, inPlace));
                plugin->deactivate();
            }
        }
        ASSERT_EQ(outputs.size(), 6u);
        EXPECT_FALSE(outputs[0] == signal) << "the plug-in left the signal alone";
        for (size_t i = 1; i < outputs.size(); ++i)
            EXPECT_TRUE(outputs[i] == outputs[0]) << "render " << i << " first differs at "
                                                  << firstDifference(outputs[i], outputs[0]);
    }
}

} // namespace

namespace {

// The VST 3 loader over our VST 3 bundle against the VST 2 loader over our
// VST 2 object: the same parameters at the same indexes with the same texts,
// the programs, the state (the same chunk), the latency and the audio.
TEST(PluginInterface, TheVst3BundleAnswersAsTheVst2Object)
{
    std::unique_ptr<host::Plugin> vst2 = open(testhost::pluginPath());
    std::unique_ptr<host::Plugin> vst3 = open(MARROWLIGHT_VST3_BUNDLE);
    ASSERT_TRUE(vst2 != nullptr && vst3 != nullptr);
    EXPECT_EQ(vst3->format(), host::Format::vst3);
    EXPECT_EQ(vst3->name(), vst2->name());
    EXPECT_EQ(vst3->vendor(), vst2->vendor());
    EXPECT_EQ(vst3->inputCount(), 2);
    EXPECT_EQ(vst3->outputCount(), 2);
    EXPECT_EQ(vst3->latencyFrames(), latencyFrames);
    EXPECT_TRUE(vst3->hasNormalisedValues());
    EXPECT_FALSE(vst3->hasPhysicalValues());
    // The table's parameters, then the program change.
    ASSERT_EQ(vst3->parameterCount(), vst2->parameterCount() + 1);
    ASSERT_EQ(vst3->programCount(), programCount);
    for (int program = 0; program < programCount; ++program) {
        SCOPED_TRACE(vst3->programName(program));
        EXPECT_EQ(vst3->programName(program).substr(0, cutProgramName), vst2->programName(program));
        ASSERT_TRUE(vst3->selectProgram(program));
        ASSERT_TRUE(vst2->selectProgram(program));
        EXPECT_EQ(vst3->currentProgram(), program);
        for (int i = 0; i < vst2->parameterCount(); ++i) {
            EXPECT_EQ(vst3->parameterName(i), vst2->parameterName(i));
            EXPECT_EQ(vst3->parameterUnit(i), vst2->parameterUnit(i));
            EXPECT_EQ(vst3->parameterSettable(i), vst2->parameterSettable(i)) << vst2->parameterName(i);
            if (!vst3->parameterInfo(i).reading) {
                EXPECT_EQ(vst3->parameterText(i), vst2->parameterText(i)) << vst2->parameterName(i);
            }
        }
        std::vector<uint8_t> a, b;
        ASSERT_TRUE(vst3->saveState(a));
        ASSERT_TRUE(vst2->saveState(b));
        EXPECT_EQ(a, b);
    }
    // A state crosses from one format to the other through the interface.
    ASSERT_TRUE(vst2->selectProgram(3));
    ASSERT_TRUE(vst2->setNormalised(2, 0.125f));
    std::vector<uint8_t> state;
    ASSERT_TRUE(vst2->saveState(state));
    ASSERT_TRUE(vst3->loadState(state));
    EXPECT_EQ(vst3->parameterText(2), vst2->parameterText(2));
    EXPECT_FALSE(vst3->loadState(std::vector<uint8_t>(state.begin(), state.end() - 1)));
    EXPECT_EQ(vst3->parameterText(2), vst2->parameterText(2)) << "a refused state changed it";

    ASSERT_TRUE(vst2->activate(48000.0, 512));
    ASSERT_TRUE(vst3->activate(48000.0, 512));
    const testhost::Stereo in = testhost::noise(20000, 0.9f, testhost::testSeed());
    const testhost::Stereo a = render(*vst2, in, 333, false);
    const testhost::Stereo b = render(*vst3, in, 333, false);
    EXPECT_TRUE(a == b) << "first difference: " << firstDifference(a, b);
    // After the same audio the readings show the same, and after silence.
    for (int i = 0; i < vst2->parameterCount(); ++i)
        if (vst3->parameterInfo(i).reading) {
            EXPECT_EQ(vst3->parameterText(i), vst2->parameterText(i)) << vst2->parameterName(i);
        }
    const testhost::Stereo silence(48000);
    render(*vst2, silence, 512, false);
    render(*vst3, silence, 512, false);
    EXPECT_EQ(vst3->parameterText(12), vst2->parameterText(12));
    EXPECT_FALSE(vst3->activate(4000.0, 512)) << "a rate it cannot run at";
}

} // namespace
