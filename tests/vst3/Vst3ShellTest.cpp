// The VST 3 shell through our own test host (Vst3Instance.h), against the
// VST 2 objects as the reference: the same sound bit for bit, the mono and
// side-chain plug-ins' too, the same texts and the same state; each
// plug-in's buses, the parameter scan, automation
// points inside a block, every state transition in and out of the
// documented order, silence flags, in-place processing, bypass, the program
// list and reference counting.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "Plugin.h"
#include "Vst3Instance.h"
#include "VstHost.h"

using testhost::Stereo;
using vst3test::Changes;
using vst3test::Instance;
using vst3test::Stream;
namespace param = kiln::parameter;

namespace {

// Settings are listed by table index, while VST 3 calls take the id stored in the table, so each
// index passes through here on its way to an Instance.
vst3::ParamID idOf(int index)
{
    return static_cast<vst3::ParamID>(kiln::parameterTable[index].vst3Id);
}
const vst3::ParamID programId = static_cast<vst3::ParamID>(kiln::vst3ProgramId);

// EXPECT is used because ASSERT cannot return from a function with a result. A failed open
// therefore gives a null pointer along with the recorded failure.
std::unique_ptr<host::Plugin> vst2()
{
    std::string error;
    auto p = vsthost::openPlugin(testhost::pluginPath(), error);
    EXPECT_NE(p, nullptr) << error;
    return p;
}

// index is a place in the parameter table and not a VST 3 id. The value is a float as VST 2 takes
// it, and is widened to double for VST 3, which is exact, so both sides get the same number.
struct Setting {
    int index;
    float normalised;
};

// One rendering to be made by both plug-ins. The block sizes must not be above 4096, the maximum
// both sides are activated with.
struct SoundCase {
    const char* what;
    int program;
    std::vector<Setting> settings;
    std::vector<int32_t> blocks; // repeated until the input ends
    double rate;
};

const SoundCase soundCases[] = {
    { "program 0, blocks of 512", 0, {}, { 512 }, 44100.0 },
    { "Group Glue, odd blocks", 6, {}, { 1, 7, 128, 129, 1000, 4096 }, 48000.0 },
    { "Vintage, fast, parallel", 3,
        { { param::version, 0.0f }, { param::attack, 0.1f }, { param::mix, 0.4f },
            { param::timing, 1.0f }, { param::threshold, 0.2f } },
        { 300 }, 96000.0 },
    { "bypassed", 8, { { param::bypass, 1.0f } }, { 256 }, 44100.0 },
    { "power off at 8 kHz", 2, { { param::power, 0.0f } }, { 64 }, 8000.0 },
    { "192 kHz, SC HPF 80", 9, { { param::sidechainFilter, 0.5f }, { param::gain, 0.7f } },
        { 2048, 5 }, 192000.0 },
};

// Cuts the input into blocks, starting the list of sizes again when it runs out. With 20000 frames
// and { 1, 7, 128, 129, 1000, 4096 }, three rounds take 16083 frames and the fourth ends with the
// 4096 shortened to the 2652 that are left.
void runVst2(host::Plugin& p, Stereo& in, Stereo& out, const std::vector<int32_t>& blocks)
{
    size_t at = 0;
    for (size_t b = 0; at < in.frames(); ++b) {
        const size_t n = std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), in.frames() - at);
        float* i[2] = { in.left.data() + at, in.right.data() + at };
        float* o[2] = { out.left.data() + at, out.right.data() + at };
        p.process(i, o, static_cast<int32_t>(n));
        at += n;
    }
}

// Must cut the input exactly as runVst2 does, because the outputs are compared frame by frame. A
// failed ASSERT leaves only this function, and the caller goes on to its comparison.
void runVst3(Instance& p, Stereo& in, Stereo& out, const std::vector<int32_t>& blocks)
{
    size_t at = 0;
    for (size_t b = 0; at < in.frames(); ++b) {
        const size_t n = std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), in.frames() - at);
        ASSERT_EQ(p.block(in, out, at, static_cast<int32_t>(n)), vst3::resultOk);
        at += n;
    }
}

TEST(Vst3Shell, RendersWhatTheVst2ObjectRenders)
{
    for (const SoundCase& c : soundCases) {
        SCOPED_TRACE(c.what);
        auto reference = vst2();
        Instance vst3;
        ASSERT_TRUE(vst3.ok());
        ASSERT_TRUE(reference->activate(c.rate, 4096));
        vst3.start(c.rate, 4096);
        // The program comes before the single settings on both sides. Selecting one loads its
        // values, so settings made earlier would be overwritten.
        ASSERT_TRUE(reference->selectProgram(c.program));
        // Spreads program numbers 0 to 11 evenly over the normalised range: program 6 becomes
        // 6/11, about 0.545, and program 11 becomes 1.
        vst3.set(programId, c.program / 11.0);
        for (const Setting& s : c.settings) {
            reference->setNormalised(s.index, s.normalised);
            vst3.set(idOf(s.index), static_cast<double>(s.normalised));
        }
        Stereo in = testhost::noise(20000, 0.9f, testhost::testSeed());
        // Each plug-in gets its own copy of the input, as the buffers are passed through non-const
        // pointers and neither side may affect what the other reads.
        Stereo in3 = in, out2(in.frames()), out3(in.frames());
        runVst2(*reference, in, out2, c.blocks);
        runVst3(vst3, in3, out3, c.blocks);
        EXPECT_TRUE(out2 == out3);
        // Compared after the rendering, so processing audio must not have altered the stored
        // settings. The lambda is there because saveState fills an argument instead of returning
        // the chunk.
        EXPECT_EQ(vst3.state(), [&] {
            std::vector<uint8_t> chunk;
            reference->saveState(chunk);
            return chunk;
        }()) << "the component state is the VST 2 chunk";
    }
}

// The mono and side-chain classes against their own VST 2 objects: the
// same output bit for bit over programs, settings and block sizes, the key
// in bursts (heard with SC Src at Ext, not at Int) or not connected, and
// the same state.
enum class Key { none, bursts, unconnected };

// Like SoundCase, with the class to open and the key's state in place of the rate, which is 48 kHz
// throughout.
struct VariantCase {
    const char* what;
    int32_t cls;
    int program;
    std::vector<Setting> settings;
    std::vector<int32_t> blocks;
    Key key;
};

const VariantCase variantCases[] = {
    { "mono, program 0, blocks of 512", vst3test::monoClass, 0, {}, { 512 }, Key::none },
    { "mono, Vintage, parallel, odd blocks", vst3test::monoClass, 3,
        { { param::mix, 0.4f }, { param::attack, 0.1f }, { param::threshold, 0.2f } },
        { 1, 7, 128, 129, 1000, 4096 }, Key::none },
    { "mono, Bass Weight, SC HPF 80, long and short blocks", vst3test::monoClass, 8,
        { { param::sidechainFilter, 0.5f } }, { 2048, 5 }, Key::none },
    { "SC at Int, key bursts unheard", vst3test::sidechainClass, 6, {},
        { 1, 7, 128, 129, 1000, 4096 }, Key::bursts },
    { "SC at Ext, key bursts, blocks of 256", vst3test::sidechainClass, 0,
        { { param::sidechainSource, 1.0f } }, { 256 }, Key::bursts },
    { "SC at Ext, Group Glue, SC HPF 80, odd blocks", vst3test::sidechainClass, 6,
        { { param::sidechainSource, 1.0f }, { param::sidechainFilter, 0.5f } },
        { 1, 7, 128, 129, 1000, 4096 }, Key::bursts },
    { "SC at Ext, no key connected", vst3test::sidechainClass, 2,
        { { param::sidechainSource, 1.0f } }, { 300 }, Key::unconnected },
};

// Only for the mono and side-chain classes. Any class other than mono gets the side-chain object,
// so the stereo class must not be passed.
const char* vst2ObjectOf(int32_t cls)
{
    return cls == vst3test::monoClass ? MARROWLIGHT_VST2_MONO : MARROWLIGHT_VST2_SC;
}

TEST(Vst3Shell, TheMonoAndSideChainPluginsRenderWhatTheirVst2ObjectsRender)
{
    const size_t frames = 20000;
    // The main input has an amplitude of 0.4 and the key 0.9, from different seeds, so the two
    // signals differ in both level and content.
    Stereo in = testhost::noise(frames, 0.4f, testhost::testSeed());
    Stereo key = testhost::noise(frames, 0.9f, testhost::testSeed() + 1);
    // Silences every other stretch of 2500 frames, beginning with the first: frames 0 to 2499 are
    // zero, 2500 to 4999 keep the noise. The 20000 frames hold four silent stretches and four
    // bursts.
    for (size_t i = 0; i < frames; ++i)
        if ((i / 2500) % 2 == 0)
            key.left[i] = key.right[i] = 0.0f;
    for (const VariantCase& c : variantCases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto reference = vsthost::openPlugin(vst2ObjectOf(c.cls), error);
        ASSERT_NE(reference, nullptr) << error;
        Instance vst3(c.cls);
        ASSERT_TRUE(vst3.ok());
        ASSERT_TRUE(reference->activate(48000.0, 4096));
        vst3.start(48000.0, 4096);
        ASSERT_TRUE(reference->selectProgram(c.program));
        vst3.set(programId, c.program / 11.0);
        for (const Setting& s : c.settings) {
            reference->setNormalised(s.index, s.normalised);
            vst3.set(idOf(s.index), static_cast<double>(s.normalised));
        }
        const bool mono = c.cls == vst3test::monoClass;
        const bool keyed = c.key == Key::bursts;
        // The VST 3 side reads from copies made anew for each case, while the VST 2 side reads in
        // and key themselves.
        Stereo out2(frames), out3(frames), copy = in, keyCopy = key;
        size_t at = 0;
        for (size_t b = 0; at < frames; ++b) {
            const int32_t n = static_cast<int32_t>(
                std::min<size_t>(static_cast<size_t>(c.blocks[b % c.blocks.size()]), frames - at));
            float* main[2] = { in.left.data() + at, in.right.data() + at };
            // For a case without key bursts the VST 2 object gets null pointers as its key
            // channels, whether the case is mono or has its key unconnected.
            float* keys[2] = { keyed ? key.left.data() + at : nullptr,
                keyed ? key.right.data() + at : nullptr };
            // VST 2 has one flat list of inputs, the main pair followed by the key pair. VST 3
            // gets the same signals as two separate buses.
            float* vst2In[4] = { main[0], main[1], keys[0], keys[1] };
            float* vst2Out[2] = { out2.left.data() + at, out2.right.data() + at };
            reference->process(vst2In, vst2Out, n);
            std::vector<float*> main3 = { copy.left.data() + at, copy.right.data() + at };
            std::vector<float*> out = { out3.left.data() + at, out3.right.data() + at };
            std::vector<float*> key3;
            // With Key::none the vector stays empty and buses() announces one input bus.
            // Key::unconnected announces the second bus, but with null channel pointers.
            if (keyed)
                key3 = { keyCopy.left.data() + at, keyCopy.right.data() + at };
            else if (c.key == Key::unconnected)
                key3 = { nullptr, nullptr };
            // The mono class has one channel in each direction, so the right-hand pointers are
            // dropped and buses() reports one channel a bus.
            if (mono) {
                main3.resize(1);
                out.resize(1);
            }
            ASSERT_EQ(vst3.buses(main3, key3, out, n), vst3::resultOk);
            at += static_cast<size_t>(n);
        }
        EXPECT_TRUE(out2.left == out3.left);
        // In a mono case the VST 3 plug-in is never given the right output buffer, so there is
        // nothing to compare in it.
        if (!mono) {
            EXPECT_TRUE(out2.right == out3.right);
        }
        std::vector<uint8_t> chunk;
        ASSERT_TRUE(reference->saveState(chunk));
        EXPECT_EQ(vst3.state(), chunk) << "the component state is the VST 2 chunk";
    }
}

// Points inside a block take effect at their frame: one block with points at
// 300 and 700 sounds as three blocks cut there with the points at their starts.
TEST(Vst3Shell, AutomationPointsTakeEffectAtTheirFrame)
{
    Stereo in = testhost::noise(1000, 0.9f, testhost::testSeed());
    // Renders the whole input with a fresh instance. Each pair is a block's first frame and its
    // changes, and a block reaches to the start of the next one or to the end of the input. The
    // first pair must start at frame 0 or the frames before it stay unrendered.
    auto render = [&](const std::vector<std::pair<int32_t, Changes>>& blocks) {
        Instance p;
        p.start();
        Stereo copy = in, out(in.frames());
        size_t at = 0;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const size_t end = b + 1 < blocks.size() ? static_cast<size_t>(blocks[b + 1].first) : in.frames();
            // A copy, because block() takes a non-const pointer and the list is const.
            Changes changes = blocks[b].second;
            p.block(copy, out, at, static_cast<int32_t>(end - at), &changes);
            at = end;
        }
        return out;
    };
    const vst3::ParamID thresh = idOf(param::threshold), ratio = idOf(param::ratio);
    Changes inside;
    // Makes two queues: threshold with points at 0 and 300, and ratio with one at 700.
    inside.add(thresh, 0, 0.1).add(thresh, 300, 0.3).add(ratio, 700, 1.0);
    const Stereo sliced = render({ { 0, inside } });
    // Blocks of 300, 400 and 300 frames. Offsets count from the start of their own block, so the
    // points at 300 and 700 become points at 0.
    const Stereo cut = render({ { 0, Changes().add(thresh, 0, 0.1) },
        { 300, Changes().add(thresh, 0, 0.3) }, { 700, Changes().add(ratio, 0, 1.0) } });
    EXPECT_TRUE(sliced == cut);
    // The control: with the later values already in force at frame 0 the sound must differ.
    // Without it, a plug-in that ignored every change would pass the comparison above.
    const Stereo atStart = render({ { 0, Changes().add(thresh, 0, 0.3).add(ratio, 0, 1.0) } });
    EXPECT_FALSE(sliced == atStart) << "the points did not wait for their frames";
}

// Each plug-in's buses, and the arrangements it takes: its own, and
// nothing else, which changes nothing.
TEST(Vst3Shell, EachPluginsBusesAndTheArrangementsItTakes)
{
    const vst3::SpeakerArrangement stereo = vst3::arrangementStereo, mono = vst3::arrangementMono;
    // One expected bus. A row with channels 0 stands for an index just past the last bus, which
    // the plug-in has to refuse.
    struct Bus {
        int32_t direction, index;
        int32_t channels; // 0: no such bus
        int32_t type;
        const char* name;
        uint32_t flags;
    };
    // A proposal to setBusArrangements and whether the plug-in should accept it.
    struct Arrangement {
        std::vector<vst3::SpeakerArrangement> ins, outs;
        bool taken;
    };
    const struct {
        const char* what;
        int32_t cls;
        int32_t inputBuses;
        std::vector<Bus> buses;
        std::vector<Arrangement> arrangements;
    } plugins[] = {
        { "stereo", vst3test::stereoClass, 1,
            { { vst3::busInput, 0, 2, vst3::busMain, "Stereo In", vst3::busDefaultActive },
                { vst3::busOutput, 0, 2, vst3::busMain, "Stereo Out", vst3::busDefaultActive },
                { vst3::busInput, 1, 0, 0, "", 0 }, { vst3::busOutput, 1, 0, 0, "", 0 } },
            { { { stereo }, { stereo }, true }, { { mono }, { stereo }, false },
                { { stereo }, { mono }, false }, { { stereo, stereo }, { stereo }, false },
                { {}, { stereo }, false }, { { stereo }, { 0x3F }, false } } },
        { "mono", vst3test::monoClass, 1,
            { { vst3::busInput, 0, 1, vst3::busMain, "Mono In", vst3::busDefaultActive },
                { vst3::busOutput, 0, 1, vst3::busMain, "Mono Out", vst3::busDefaultActive },
                { vst3::busInput, 1, 0, 0, "", 0 } },
            { { { mono }, { mono }, true }, { { stereo }, { stereo }, false },
                { { mono }, { stereo }, false }, { { stereo }, { mono }, false },
                { { mono, mono }, { mono }, false }, { {}, { mono }, false } } },
        { "side chain", vst3test::sidechainClass, 2,
            { { vst3::busInput, 0, 2, vst3::busMain, "Stereo In", vst3::busDefaultActive },
                { vst3::busInput, 1, 2, vst3::busAux, "Key", 0 },
                { vst3::busOutput, 0, 2, vst3::busMain, "Stereo Out", vst3::busDefaultActive },
                { vst3::busInput, 2, 0, 0, "", 0 }, { vst3::busOutput, 1, 0, 0, "", 0 } },
            { { { stereo, stereo }, { stereo }, true }, { { stereo }, { stereo }, false },
                { { stereo, mono }, { stereo }, false }, { { mono, stereo }, { stereo }, false },
                { { stereo, stereo }, { mono }, false },
                { { stereo, stereo, stereo }, { stereo }, false } } },
    };
    for (const auto& plugin : plugins) {
        SCOPED_TRACE(plugin.what);
        Instance p(plugin.cls);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(
            p.c().getBusCount(p.component, vst3::mediaAudio, vst3::busInput), plugin.inputBuses);
        EXPECT_EQ(p.c().getBusCount(p.component, vst3::mediaAudio, vst3::busOutput), 1);
        // An effect without event input: no bus may be offered for notes.
        EXPECT_EQ(p.c().getBusCount(p.component, vst3::mediaEvent, vst3::busInput), 0);
        for (const Bus& b : plugin.buses) {
            SCOPED_TRACE(std::string(b.direction == vst3::busInput ? "input " : "output ")
                + std::to_string(b.index));
            vst3::BusInfo info {};
            vst3::SpeakerArrangement arrangement = 0;
            const vst3::tresult described
                = p.c().getBusInfo(p.component, vst3::mediaAudio, b.direction, b.index, &info);
            // Activation is tried on every row, so the Key bus, which is not active by default,
            // must accept it as well.
            const vst3::tresult activated
                = p.c().activateBus(p.component, vst3::mediaAudio, b.direction, b.index, 1);
            const vst3::tresult arranged
                = p.p().getBusArrangement(p.processor, b.direction, b.index, &arrangement);
            // All three calls have to refuse a missing bus. The row ends here because info and
            // arrangement hold nothing to compare.
            if (b.channels == 0) {
                EXPECT_NE(described, vst3::resultOk);
                EXPECT_NE(activated, vst3::resultOk);
                EXPECT_NE(arranged, vst3::resultOk);
                continue;
            }
            ASSERT_EQ(described, vst3::resultOk);
            EXPECT_EQ(activated, vst3::resultOk);
            EXPECT_EQ(arranged, vst3::resultOk);
            EXPECT_EQ(info.channelCount, b.channels);
            EXPECT_EQ(info.busType, b.type);
            EXPECT_EQ(vst3test::ascii(info.name), b.name);
            EXPECT_EQ(info.flags, b.flags);
            EXPECT_EQ(arrangement, b.channels == 1 ? mono : stereo);
        }
        for (const Arrangement& a : plugin.arrangements) {
            SCOPED_TRACE(std::to_string(a.ins.size()) + " in, "
                + std::to_string(a.ins.empty() ? 0 : a.ins[0]));
            auto ins = a.ins, outs = a.outs;
            // With no input arrangements the plug-in gets a null pointer and a count of 0, a case
            // it has to refuse without reading through the pointer.
            EXPECT_EQ(p.p().setBusArrangements(p.processor, ins.empty() ? nullptr : ins.data(),
                          static_cast<int32_t>(ins.size()), outs.data(),
                          static_cast<int32_t>(outs.size())),
                a.taken ? vst3::resultTrue : vst3::resultFalse);
            vst3::SpeakerArrangement now = 0;
            EXPECT_EQ(
                p.p().getBusArrangement(p.processor, vst3::busOutput, 0, &now), vst3::resultOk);
            // One check serves both outcomes, since the only arrangement a plug-in accepts is the
            // one it already has.
            EXPECT_EQ(now, plugin.cls == vst3test::monoClass ? mono : stereo)
                << "a refused arrangement changed the bus";
        }
    }
}

// Every parameter as the description has it; each setting's text agrees
// with the VST 2 object's at the same value, and reads back to a value
// that shows the same text.
TEST(Vst3Shell, ParametersScanAndTheirTextsRoundTrip)
{
    Instance p;
    ASSERT_TRUE(p.ok());
    // The description's parameters come first and the program parameter follows as one more, at
    // index parameterCount.
    ASSERT_EQ(p.e().getParameterCount(p.controller), kiln::parameterCount + 1);
    auto reference = vst2();
    for (int i = 0; i <= kiln::parameterCount; ++i) {
        vst3::ParameterInfo info {};
        ASSERT_EQ(p.e().getParameterInfo(p.controller, i, &info), vst3::resultOk);
        // The program parameter has no row in parameterTable, so it is checked and left before the
        // table is indexed.
        if (i == kiln::parameterCount) {
            EXPECT_EQ(info.id, programId);
            // A step count is one less than the number of values.
            EXPECT_EQ(info.stepCount, factory::presetCount - 1);
            EXPECT_NE(info.flags & vst3::paramIsProgramChange, 0);
            continue;
        }
        const kiln::ParameterInfo& d = kiln::parameterTable[i];
        SCOPED_TRACE(d.name);
        EXPECT_EQ(info.id, idOf(i));
        EXPECT_EQ(vst3test::ascii(info.title), d.name);
        EXPECT_EQ(vst3test::ascii(info.units), d.label);
        EXPECT_EQ(info.stepCount, d.kind == kiln::Kind::stepped ? d.span : 0);
        // Exact equality is right here, because every float has an exact double.
        EXPECT_EQ(info.defaultNormalizedValue, static_cast<double>(d.defaultValue));
        EXPECT_EQ((info.flags & vst3::paramIsBypass) != 0, i == param::bypass);
        EXPECT_EQ((info.flags & vst3::paramIsReadOnly) != 0,
            d.kind == kiln::Kind::reading || d.kind == kiln::Kind::fixed);
        // Readings refuse text, as checked below, so they have no round trip to test.
        if (d.kind == kiln::Kind::reading)
            continue;
        // Continuous parameters are tried at 21 values, 0.05 apart. Stepped ones are tried at each
        // of their positions: a span of 4 gives 0, 0.25, 0.5, 0.75 and 1. A span of 0 becomes one
        // step, so that the division below is never by zero.
        const int steps = d.kind == kiln::Kind::continuous ? 20 : (d.span > 0 ? d.span : 1);
        for (int k = 0; k <= steps; ++k) {
            const float n = static_cast<float>(k) / static_cast<float>(steps);
            const std::string shown = p.text(idOf(i), static_cast<double>(n));
            // A new VST 2 object for each value, so its text cannot depend on a value set before.
            auto fresh = vst2();
            fresh->setNormalised(i, n);
            EXPECT_EQ(shown, fresh->parameterText(i)) << "at " << n;
            double back = -1.0;
            ASSERT_TRUE(p.parse(idOf(i), shown, back)) << shown;
            // Compares texts and not values: displayed text is rounded, so the value read back may
            // differ from n while showing the same string.
            EXPECT_EQ(p.text(idOf(i), back), shown) << "read back from " << shown;
        }
    }
    double n = 0.0;
    EXPECT_FALSE(p.parse(idOf(param::threshold), "loud", n));
    EXPECT_FALSE(p.parse(idOf(param::grReading), "3.0", n)) << "a reading takes no text";
    EXPECT_TRUE(p.parse(programId, "Bass Weight", n));
    // The name must give exactly the double that the tests send for program 8.
    EXPECT_EQ(n, 8.0 / 11.0);
}

// Takes the bytes by value, so the caller's state stays intact. at must lie inside the vector, as
// it is not checked.
std::vector<uint8_t> damaged(std::vector<uint8_t> bytes, size_t at, uint8_t with)
{
    bytes[at] = with;
    return bytes;
}

TEST(Vst3Shell, StateIsTheVst2ChunkReadHoweverTheStreamHandsItOver)
{
    // The instance is never set up or started: parameters and state have to work without any
    // audio.
    Instance source;
    source.set(programId, 4 / 11.0);
    source.set(idOf(param::threshold), 0.25);
    source.set(idOf(param::bypass), 1.0);
    source.set(idOf(param::mix), 0.5);
    const std::vector<uint8_t> state = source.state();
    ASSERT_EQ(state.size(), chunk::written.size);
    // The component and the controller are faces of one object, so both have to write the same
    // bytes.
    EXPECT_EQ(source.controllerState(), state);

    auto reference = vst2();
    ASSERT_TRUE(reference->loadState(state)) << "the VST 2 object takes the VST 3 state";
    EXPECT_EQ(reference->parameterText(param::threshold), source.text(idOf(param::threshold), 0.25));

    // A stream may return fewer bytes than asked for. With 1 or 5 bytes a call, a single read
    // cannot bring the whole chunk, so setState has to go on reading until it has everything.
    for (int32_t perRead : { 1, 5, 1 << 30 }) {
        Instance copy;
        EXPECT_EQ(copy.setState(state, perRead), vst3::resultOk) << perRead << " bytes a read";
        EXPECT_EQ(copy.state(), state);
        EXPECT_EQ(copy.get(idOf(param::bypass)), 1.0) << "bypass persists";
    }

    std::vector<uint8_t> shortened = state, longer = state, otherVersion = state;
    shortened.pop_back();
    longer.push_back(0);
    otherVersion[4] = 9;
    // Each entry spoils one thing and leaves the rest as it was. The XOR with a non-zero mask
    // ensures that the byte really changes, whatever it held.
    const std::vector<uint8_t> refused[] = {
        damaged(state, state.size() - 1, static_cast<uint8_t>(state.back() ^ 1)), // checksum
        damaged(state, 20, static_cast<uint8_t>(state[20] ^ 0x40)), // a slot
        damaged(state, 0, 'X'), // another plug-in's
        shortened,
        otherVersion,
        {},
    };
    Instance target;
    // Moves the target's ratio before the attempts, so that a refusal which fell back to default
    // settings could be noticed in the comparison below.
    target.set(idOf(param::ratio), 0.75);
    const std::vector<uint8_t> before = target.state();
    for (const auto& bytes : refused) {
        EXPECT_NE(target.setState(bytes), vst3::resultOk);
        // The controller's setState is tried with the same bytes and needs a stream of its own,
        // which starts at position 0.
        Stream s(bytes);
        EXPECT_NE(target.e().setState(target.controller, &s), vst3::resultOk);
        EXPECT_EQ(target.state(), before) << "a refused state changed something";
    }
    EXPECT_EQ(target.setState(longer), vst3::resultOk) << "what follows the chunk is not ours to read";
}

// Set-up, activation and processing in the documented order and out of it:
// every order gives audio, and a restart starts from silence again.
TEST(Vst3Shell, AnyOrderOfSetUpActivationAndProcessing)
{
    // The calls a host can make, as data, so that an order is just a list. The names hide nothing
    // of Instance, whose methods are reached through p.
    enum Step { setup, activate, deactivate, startProcessing, stopProcessing, process };
    const std::vector<std::vector<Step>> orders = {
        { setup, activate, startProcessing, process, stopProcessing, deactivate },
        { process },
        { activate, setup, process },
        { setup, activate, setup, startProcessing, process },
        { startProcessing, process, deactivate, process },
        { activate, activate, process, stopProcessing, stopProcessing, process },
    };
    Stereo in = testhost::noise(1024, 0.5f, testhost::testSeed());
    Stereo reference(1024);
    {
        // The yardstick: one block from an instance that has done nothing before. The braces
        // destroy it before the orders are tried.
        Instance fresh;
        fresh.start(48000.0, 1024);
        fresh.block(in, reference, 0, 1024);
    }
    for (const auto& order : orders) {
        Instance p;
        // Each step has to succeed wherever it stands in the list, including process with no
        // set-up before it and activation given twice.
        for (Step s : order) {
            switch (s) {
            case setup:
                EXPECT_EQ(p.setup(48000.0, 1024), vst3::resultOk);
                break;
            case activate:
                EXPECT_EQ(p.c().setActive(p.component, 1), vst3::resultOk);
                break;
            case deactivate:
                EXPECT_EQ(p.c().setActive(p.component, 0), vst3::resultOk);
                break;
            case startProcessing:
                EXPECT_EQ(p.p().setProcessing(p.processor, 1), vst3::resultOk);
                break;
            case stopProcessing:
                EXPECT_EQ(p.p().setProcessing(p.processor, 0), vst3::resultOk);
                break;
            case process: {
                // Every process step starts from the same input, as in the yardstick.
                Stereo copy = in, out(1024);
                EXPECT_EQ(p.block(copy, out, 0, 1024), vst3::resultOk);
                for (float x : out.left)
                    ASSERT_TRUE(std::isfinite(x));
                break;
            }
            }
        }
        // Restarted in the documented order, it sounds as a fresh instance.
        p.stop();
        // The orders leave the instance in different conditions, some still active and some never
        // activated, and stop() followed by start() has to work from all of them.
        p.start(48000.0, 1024);
        Stereo copy = in, out(1024);
        p.block(copy, out, 0, 1024);
        // Exact equality with the fresh instance: anything kept from the earlier blocks, such as
        // delayed samples or a gain still recovering, would show as a difference.
        EXPECT_TRUE(out == reference);
    }
}

TEST(Vst3Shell, SampleSizesRatesLatencyAndTail)
{
    Instance p;
    EXPECT_EQ(p.p().canProcessSampleSize(p.processor, vst3::sample32), vst3::resultTrue);
    EXPECT_EQ(p.p().canProcessSampleSize(p.processor, vst3::sample64), vst3::resultFalse);
    // Refused here as well as in the query above, since a host may try 64-bit samples without
    // asking first.
    EXPECT_EQ(p.setup(48000.0, 512, vst3::sample64), vst3::resultFalse);
    // Both ends of the range are accepted, and the next loop tries 1 Hz beyond each of them.
    for (double rate : { 8000.0, 44100.0, 192000.0 })
        EXPECT_EQ(p.setup(rate, 512), vst3::resultOk) << rate;
    // NaN compares false with everything, so a check that only asks whether the rate is too low or
    // too high would let it through.
    for (double rate : { 7999.0, 192001.0, std::nan(""), 0.0 })
        EXPECT_EQ(p.setup(rate, 512), vst3::resultFalse) << rate;
    EXPECT_EQ(p.setup(48000.0, 0), vst3::resultFalse);
    // Hosts use the latency to line the track up with others, so a change in the plug-in's delay
    // has to change this number too.
    EXPECT_EQ(p.p().getLatencySamples(p.processor), 4u);
    EXPECT_EQ(p.p().getTailSamples(p.processor), 512u);
    void* view = p.e().createView(p.controller, "editor");
    EXPECT_EQ(view, nullptr) << "no editor";
}

// Silence flags say which output channels are all zeros; the same buffers
// in and out give what separate ones give; the readings are reported.
TEST(Vst3Shell, SilenceFlagsInPlaceAndReadings)
{
    // Two instances given the same blocks in the same order, so the only difference between them
    // is whether the second block has separate buffers or shared ones.
    Instance p, q;
    p.start();
    q.start();
    Stereo silent(512), out(512);
    // Starts at a value that neither expected result equals, so it has to be overwritten for the
    // checks to pass.
    uint64_t flags = 7;
    p.block(silent, out, 0, 512, nullptr, nullptr, false, &flags);
    // One bit for each channel: bit 0 for the left and bit 1 for the right make 3 when both are
    // silent.
    EXPECT_EQ(flags, 3u);
    // Keeps q in step with p, which has just processed the same silent block.
    q.block(silent, out, 0, 512);

    Stereo in = testhost::noise(512, 0.8f, testhost::testSeed()), separate(512), shared = in;
    Changes reported;
    // Needed for any report to arrive: our host refuses a new queue once the vector is at its
    // capacity, and that is 0 without this line.
    reported.queues.reserve(32);
    p.block(in, separate, 0, 512, nullptr, &reported, false, &flags);
    EXPECT_EQ(flags, 0u);
    q.block(shared, shared, 0, 512, nullptr, nullptr, true);
    EXPECT_TRUE(shared == separate) << "processing in place changed the sound";
    for (int i = 0; i < kiln::readingCount; ++i) {
        const int index = kiln::readingParameter(i);
        SCOPED_TRACE(kiln::parameterTable[index].name);
        // The value sent out with the block must be the one the controller shows. A reading that
        // was not reported gives -1 and fails here.
        EXPECT_EQ(reported.last(idOf(index)), p.get(idOf(index)));
    }
    // Noise at 0.8 must move the input reading, which rules out a plug-in that reports zeros
    // throughout.
    EXPECT_GT(reported.last(idOf(param::inputReading)), 0.0);
}

TEST(Vst3Shell, TheFactoryProgramsAsAProgramList)
{
    Instance p;
    ASSERT_EQ(p.u().getProgramListCount(p.units), 1);
    vst3::ProgramListInfo list {};
    ASSERT_EQ(p.u().getProgramListInfo(p.units, 0, &list), vst3::resultOk);
    EXPECT_EQ(list.programCount, factory::presetCount);
    vst3::UnitInfo unit {};
    ASSERT_EQ(p.u().getUnitInfo(p.units, 0, &unit), vst3::resultOk);
    // The unit refers to its program list by id, and this link is how a host finds the names that
    // belong to it.
    EXPECT_EQ(unit.programListId, list.id);
    auto reference = vst2();
    for (int i = 0; i < factory::presetCount; ++i) {
        vst3::String128 name {};
        ASSERT_EQ(p.u().getProgramName(p.units, list.id, i, name), vst3::resultOk);
        EXPECT_EQ(vst3test::ascii(name), factory::presets[i].name);
        // Selecting it through the program parameter loads what VST 2 loads.
        EXPECT_EQ(p.set(programId, i / 11.0), vst3::resultOk);
        // The same reference object goes through all the programs, as p does, so a program that
        // left some of the previous one's values in place on one side only would show up in the
        // chunks.
        ASSERT_TRUE(reference->selectProgram(i));
        std::vector<uint8_t> chunk;
        reference->saveState(chunk);
        EXPECT_EQ(p.state(), chunk) << factory::presets[i].name;
    }
    vst3::String128 name {};
    // Valid indices end at presetCount - 1, so this asks for the first one past the end.
    EXPECT_NE(p.u().getProgramName(p.units, list.id, factory::presetCount, name), vst3::resultOk);
}

// Every interface the class answers for holds a reference; the last
// release frees it (AddressSanitizer reports a leak otherwise).
TEST(Vst3Shell, ReferenceCounting)
{
    void* f = vst3test::factory();
    ASSERT_NE(f, nullptr);
    vst3::PClassInfo info {};
    ASSERT_EQ(vst3test::t<vst3::FactoryTable>(f).getClassInfo(f, 0, &info), vst3::resultOk);
    void* unknown = nullptr;
    // The class id is valid and only the interface is wrong, so the refusal must come from the
    // interface and must leave the out pointer null.
    EXPECT_EQ(vst3test::t<vst3::FactoryTable>(f).createInstance(f, reinterpret_cast<const char*>(info.cid),
                  reinterpret_cast<const char*>(vst3::iid::hostApplication.bytes), &unknown),
        vst3::noInterface);
    EXPECT_EQ(unknown, nullptr) << "a refused interface makes nothing";
    void* component = nullptr;
    ASSERT_EQ(vst3test::t<vst3::FactoryTable>(f).createInstance(f, reinterpret_cast<const char*>(info.cid),
                  reinterpret_cast<const char*>(vst3::iid::component.bytes), &component),
        vst3::resultOk);
    std::vector<void*> faces;
    // Five successful queries add five references to the creator's one, which makes six. The order
    // of the faces does not matter, because they share a single count.
    for (const vst3::Uid& iid : { vst3::iid::unknown, vst3::iid::pluginBase, vst3::iid::audioProcessor,
             vst3::iid::editController, vst3::iid::unitInfo })
        faces.push_back(vst3test::query(component, iid));
    for (void* face : faces)
        ASSERT_NE(face, nullptr);
    // A refused query must not add a reference, or the count checked below would be one too high.
    EXPECT_EQ(vst3test::query(component, vst3::iid::stream), nullptr);
    uint32_t left = 0;
    // Released one by one, the count goes 5, 4, 3, 2, 1, and left keeps the last of them.
    for (void* face : faces)
        left = vst3test::release(face);
    EXPECT_EQ(left, 1u) << "only the creator's reference is left";
    // The creator's reference was the last, so component must not be used after this line.
    EXPECT_EQ(vst3test::release(component), 0u);
}

TEST(Vst3Shell, TheFactoryDescribesThreeAudioEffects)
{
    void* f = vst3test::factory();
    ASSERT_NE(f, nullptr);
    const auto& factory = vst3test::t<vst3::FactoryTable>(f);
    EXPECT_EQ(factory.countClasses(f), 3);
    vst3::PFactoryInfo fi {};
    ASSERT_EQ(factory.getFactoryInfo(f, &fi), vst3::resultOk);
    EXPECT_STREQ(fi.vendor, "Varnholt");
    void* f2 = vst3test::query(f, vst3::iid::pluginFactory2);
    ASSERT_NE(f2, nullptr);
    // The class ids hosts store, and each class makes its own plug-in.
    const struct {
        const char* name;
        const char* subCategories;
        // Exactly 16 characters. Hosts find a saved plug-in by this id, so changing one would cut
        // existing projects off from it.
        const char* cid;
        int32_t inputBuses, outputChannels;
    } classes[] = {
        { "Marrowlight", "Fx|Dynamics", "VarnholtMarrowl3", 1, 2 },
        { "Marrowlight Mono", "Fx|Dynamics|Mono", "VarnholtMarrowlM", 1, 1 },
        { "Marrowlight SC", "Fx|Dynamics", "VarnholtMarrowlS", 2, 2 },
    };
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(classes[i].name);
        vst3::PClassInfo2 info {};
        ASSERT_EQ(vst3test::t<vst3::FactoryTable>(f2).getClassInfo2(f2, i, &info), vst3::resultOk);
        EXPECT_STREQ(info.category, "Audio Module Class");
        EXPECT_STREQ(info.name, classes[i].name);
        EXPECT_STREQ(info.subCategories, classes[i].subCategories);
        EXPECT_STREQ(info.vendor, "Varnholt");
        // The id fills its 16 bytes with no terminating zero, so the string is built with an
        // explicit length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.cid), 16), classes[i].cid);
        vst3::PClassInfo plain {};
        ASSERT_EQ(factory.getClassInfo(f, i, &plain), vst3::resultOk);
        // The two versions of the class description must agree, because a host may read the id
        // from either one.
        EXPECT_EQ(std::memcmp(plain.cid, info.cid, 16), 0);
        EXPECT_STREQ(plain.name, classes[i].name);
        // The loop index is also the class index, so this shows that the described class and the
        // one created are the same kind, by its buses and channels.
        Instance p(i);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.c().getBusCount(p.component, vst3::mediaAudio, vst3::busInput),
            classes[i].inputBuses);
        vst3::BusInfo bus {};
        ASSERT_EQ(p.c().getBusInfo(p.component, vst3::mediaAudio, vst3::busOutput, 0, &bus),
            vst3::resultOk);
        EXPECT_EQ(bus.channelCount, classes[i].outputChannels);
        // The stereo plug-in's parameter ids: 0 to 17, then the program.
        ASSERT_EQ(p.e().getParameterCount(p.controller), kiln::parameterCount + 1);
        // Ids must equal the table index for every described parameter. Hosts store automation by
        // id, so putting a new parameter in the middle would shift the later ones and fail here.
        for (int32_t k = 0; k <= kiln::parameterCount; ++k) {
            vst3::ParameterInfo parameter {};
            ASSERT_EQ(p.e().getParameterInfo(p.controller, k, &parameter), vst3::resultOk);
            EXPECT_EQ(
                parameter.id, k < kiln::parameterCount ? static_cast<vst3::ParamID>(k) : programId);
        }
    }
    vst3::PClassInfo info {};
    // The first index past the end and a negative one, which are the two sides of the range check.
    EXPECT_NE(factory.getClassInfo(f, 3, &info), vst3::resultOk);
    EXPECT_NE(factory.getClassInfo(f, -1, &info), vst3::resultOk);
    // Differs from the real ids only in its last character, so a comparison that stopped short of
    // all 16 bytes would accept it.
    const char unknown[16]
        = { 'V', 'a', 'r', 'n', 'h', 'o', 'l', 't', 'M', 'a', 'r', 'r', 'o', 'w', 'l', 'X' };
    // Starts as a non-null value that is never dereferenced, so the null found afterwards must
    // have been written by createInstance.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory.createInstance(
                  f, unknown, reinterpret_cast<const char*>(vst3::iid::component.bytes), &object),
        vst3::noInterface);
    EXPECT_EQ(object, nullptr) << "an unknown class makes nothing";
}

} // namespace
