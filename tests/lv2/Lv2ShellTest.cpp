// The LV2 shell through a stand-in host: its descriptor and refusals, the
// same sound as the VST 2 shell for the same settings, its host bypass, how
// it takes port values, and its readings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Lv2Instance.h"

using lv2test::Instance;
using testhost::Stereo;
namespace param = kiln::parameter;

namespace {

constexpr size_t renderFrames = 6000;
constexpr float loud = 0.9f;

// Both channels, bit for bit; on failure, where the first difference is.
::testing::AssertionResult sameBits(const Stereo& a, const Stereo& b)
{
    for (size_t i = 0; i < a.frames(); ++i)
        for (int c = 0; c < 2; ++c) {
            const float x = c == 0 ? a.left[i] : a.right[i];
            const float y = c == 0 ? b.left[i] : b.right[i];
            if (testhost::bitsOf(x) != testhost::bitsOf(y))
                return ::testing::AssertionFailure()
                    << "first difference at frame " << i << ", channel " << c << ": " << x
                    << " against " << y;
        }
    return ::testing::AssertionSuccess();
}

int slotOf(int parameter)
{
    return kiln::parameterTable[parameter].slot;
}

TEST(Lv2Descriptor, ThreePluginsUnderTheirUris)
{
    const LV2_Descriptor* d = lv2test::descriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, "urn:varnholt:marrowlight");
    void* handle = dlopen(MARROWLIGHT_LV2_OBJECT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry(1), nullptr);
    ASSERT_NE(entry(2), nullptr);
    EXPECT_STREQ(entry(1)->URI, "urn:varnholt:marrowlight-mono");
    EXPECT_STREQ(entry(2)->URI, "urn:varnholt:marrowlight-sc");
    EXPECT_EQ(entry(3), nullptr);
    EXPECT_EQ(entry(0xFFFFFFFFu), nullptr);
    dlclose(handle);
}

TEST(Lv2Descriptor, InstantiateTakesRatesFrom8To192kHzOnly)
{
    const LV2_Descriptor* d = lv2test::descriptor();
    ASSERT_NE(d, nullptr);
    const LV2_Feature* const none[] = { nullptr };
    const double refused[] = { 7999.9, 192000.5, 0.0, -44100.0,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
    for (double rate : refused)
        EXPECT_EQ(d->instantiate(d, rate, "", none), nullptr) << rate;
    // The plug-in needs no host feature: a null feature list will do too.
    for (double rate : { 8000.0, 44100.0, 192000.0 }) {
        LV2_Handle h = d->instantiate(d, rate, "", nullptr);
        EXPECT_NE(h, nullptr) << rate;
        if (h != nullptr)
            d->cleanup(h);
    }
}

// For the same input, settings and block size both shells give the engine
// the same bits, program by program and with settings moving between blocks.
struct SoundCase {
    int program;
    uint32_t blockFrames;
    bool automated;
};

class Lv2SameSound : public ::testing::TestWithParam<SoundCase> { };

TEST_P(Lv2SameSound, AsTheVst2Shell)
{
    const SoundCase c = GetParam();
    Stereo in = testhost::noise(renderFrames, loud, testhost::testSeed());
    Stereo vstOut(renderFrames), lv2Out(renderFrames);
    testhost::Instance vst;
    vst.dispatch(effSetProgram, 0, c.program);
    Instance lv2;
    lv2.loadProgram(c.program);
    uint32_t state = testhost::testSeed() | 1u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (size_t at = 0; at < renderFrames; at += c.blockFrames) {
        const auto n = static_cast<int32_t>(std::min<size_t>(c.blockFrames, renderFrames - at));
        if (c.automated && at > 0) {
            // A continuous control anywhere, or a stepped one on a detent.
            const int slot = static_cast<int>(next() * kiln::stateCount) % kiln::stateCount;
            const int index = kiln::slotParameter(slot);
            const kiln::ParameterInfo& info = kiln::parameterTable[index];
            float value = next();
            if (info.kind != kiln::Kind::continuous)
                value = std::round(value * static_cast<float>(info.span))
                    / static_cast<float>(std::max(info.span, 1));
            vst.set(index, value);
            lv2.setProgramSlot(slot, vst.get(index));
        }
        float* inputs[2] = { in.left.data() + at, in.right.data() + at };
        float* outputs[2] = { vstOut.left.data() + at, vstOut.right.data() + at };
        vst->processReplacing(vst.get(), inputs, outputs, n);
        lv2.run(in, lv2Out, at, static_cast<uint32_t>(n));
    }
    EXPECT_TRUE(sameBits(vstOut, lv2Out)) << "seed " << testhost::testSeed();
}

std::vector<SoundCase> soundCases()
{
    std::vector<SoundCase> cases;
    for (int program = 0; program < factory::presetCount; ++program)
        cases.push_back({ program, 300, false });
    for (uint32_t block : { 1u, 127u, 128u, 129u, 4096u })
        cases.push_back({ 3, block, false });
    for (uint32_t block : { 64u, 300u })
        cases.push_back({ 0, block, true });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, Lv2SameSound, ::testing::ValuesIn(soundCases()),
    [](const ::testing::TestParamInfo<SoundCase>& p) {
        return "program" + std::to_string(p.param.program) + "_block"
            + std::to_string(p.param.blockFrames) + (p.param.automated ? "_automated" : "");
    });

// The host's enable switch bypasses with the fade of the VST 2 host bypass,
// and its default does not bypass.
TEST(Lv2HostBypass, FadesAsTheVst2HostBypass)
{
    Stereo in = testhost::noise(renderFrames, loud, testhost::testSeed());
    Stereo vstOut(renderFrames), lv2Out(renderFrames);
    testhost::Instance vst;
    Instance lv2;
    EXPECT_EQ(lv2.port(lv2ports::enabled), 1.0f);
    for (size_t at = 0; at < renderFrames; at += 500) {
        const bool bypassed = at >= 1500 && at < 4000;
        vst.dispatch(effSetBypass, 0, bypassed ? 1 : 0);
        lv2.port(lv2ports::enabled) = bypassed ? 0.0f : 1.0f;
        float* inputs[2] = { in.left.data() + at, in.right.data() + at };
        float* outputs[2] = { vstOut.left.data() + at, vstOut.right.data() + at };
        vst->processReplacing(vst.get(), inputs, outputs, 500);
        lv2.run(in, lv2Out, at, 500);
        EXPECT_EQ(lv2.reading(4), vst.get(param::active)) << "Active at frame " << at;
    }
    EXPECT_TRUE(sameBits(vstOut, lv2Out));
}

// A value out of range is clamped, one that is not finite leaves the last
// kept value, a stepped control takes its nearest detent and a toggle is on
// above zero: each odd value sounds exactly as the value it stands for.
struct PortCase {
    int parameter;
    float odd;
    float meant;
};

class Lv2PortValues : public ::testing::TestWithParam<PortCase> { };

TEST_P(Lv2PortValues, SoundAsTheValueTheyStandFor)
{
    const PortCase c = GetParam();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Stereo in = testhost::noise(2048, loud, testhost::testSeed());
    Stereo oddOut(2048), meantOut(2048);
    Instance odd, meant;
    odd.setting(slotOf(c.parameter)) = c.odd;
    meant.setting(slotOf(c.parameter)) = c.meant;
    odd.run(in, oddOut, 0, 1024);
    meant.run(in, meantOut, 0, 1024);
    // A later value that is not finite keeps what was taken before.
    odd.setting(slotOf(c.parameter)) = nan;
    odd.run(in, oddOut, 1024, 1024);
    meant.run(in, meantOut, 1024, 1024);
    EXPECT_TRUE(sameBits(oddOut, meantOut));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(testhost::bitsOf(odd.reading(i)), testhost::bitsOf(meant.reading(i)))
            << "reading " << i;
}

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
const float programZeroAttack = lv2test::portFor(param::attack, factory::presets[0].values[3]);
const float programZeroRatio = lv2test::portFor(param::ratio, factory::presets[0].values[1]);

INSTANTIATE_TEST_SUITE_P(Table, Lv2PortValues,
    ::testing::Values(PortCase { param::gain, 50.0f, 30.0f },
        PortCase { param::gain, -5.0f, -0.1f }, PortCase { param::threshold, 35.0f, 20.0f },
        PortCase { param::ratio, nan, programZeroRatio },
        PortCase { param::attack, inf, programZeroAttack },
        PortCase { param::release, 0.0f, 0.05f }, PortCase { param::mix, 150.0f, 100.0f },
        PortCase { param::mix, -3.0f, 0.0f }, PortCase { param::timing, 1.4f, 1.0f },
        PortCase { param::timing, 1.6f, 2.0f }, PortCase { param::timing, -7.0f, 0.0f },
        PortCase { param::sidechainFilter, 30.0f, 0.0f },
        PortCase { param::sidechainFilter, 40.0f, 80.0f },
        PortCase { param::sidechainFilter, 150.0f, 220.0f },
        PortCase { param::sidechainFilter, 1000.0f, 220.0f },
        PortCase { param::sidechainSource, 1.0f, 0.0f }, PortCase { param::power, 0.3f, 1.0f },
        PortCase { param::power, -1.0f, 0.0f }, PortCase { param::bypass, 0.01f, 1.0f },
        PortCase { param::version, 0.4f, 0.0f }, PortCase { param::meter, 7.0f, 2.0f }));

TEST(Lv2Readings, LatencyGainReductionLevelsAndActivity)
{
    Instance lv2;
    testhost::Instance vst;
    Stereo in = testhost::noise(8192, loud, testhost::testSeed());
    Stereo out(8192), vstOut(8192);
    lv2.run(in, out, 512);
    testhost::run(vst, in, vstOut, 512);
    EXPECT_EQ(lv2.port(lv2ports::latency), 4.0f);
    const float gr = lv2.reading(0), input = lv2.reading(1), output = lv2.reading(2);
    EXPECT_GT(gr, 3.0f) << "a loud input is compressed";
    EXPECT_LE(gr, 30.0f);
    EXPECT_GT(input, -10.0f);
    EXPECT_LE(input, 6.0f);
    EXPECT_GE(output, -60.0f);
    EXPECT_EQ(lv2.reading(4), 1.0f);

    // The needle follows the GR, Input or Output reading as the VST 2 shell's does.
    for (int meter = 0; meter <= 2; ++meter) {
        lv2.setting(slotOf(param::meter)) = static_cast<float>(meter);
        vst.set(param::meter, 0.5f * static_cast<float>(meter));
        testhost::run(vst, in, vstOut, 512);
        lv2.run(in, out, 512);
        EXPECT_EQ(lv2.reading(3), vst.get(param::needle)) << "meter " << meter;
    }

    // Silence after a reset: no reduction, levels at the bottom of their ranges.
    Instance quiet;
    Stereo silence(1024), silentOut(1024);
    quiet.run(silence, silentOut, 256);
    EXPECT_EQ(quiet.reading(0), 0.0f);
    EXPECT_EQ(quiet.reading(1), -60.0f);
    EXPECT_EQ(quiet.reading(2), -60.0f);
}

// Hosts read the latency to compensate for it before they run the plug-in,
// some before they activate it: the port holds it from its connection on.
TEST(Lv2Readings, LatencyFromTheConnectionOn)
{
    const LV2_Descriptor* d = lv2test::descriptor();
    ASSERT_NE(d, nullptr);
    const LV2_Feature* const none[] = { nullptr };
    LV2_Handle handle = d->instantiate(d, 48000.0, "", none);
    ASSERT_NE(handle, nullptr);
    float first = -1.0f, second = -1.0f;
    d->connect_port(handle, lv2ports::latency, &first);
    EXPECT_EQ(first, 4.0f) << "before activate";
    d->activate(handle);
    d->connect_port(handle, lv2ports::latency, &second);
    EXPECT_EQ(second, 4.0f) << "connected anew, before run";
    d->connect_port(handle, lv2ports::latency, nullptr);
    d->run(handle, 0);
    d->cleanup(handle);
}

// Hosts connect ports late, or some not at all: nothing is read or written
// through a port that is not connected.
TEST(Lv2Ports, UnconnectedPortsAreLeftAlone)
{
    Instance lv2(48000.0, false);
    ASSERT_NE(lv2.handle(), nullptr);
    const LV2_Descriptor* d = lv2test::descriptor();
    d->run(lv2.handle(), 64);
    Stereo in = testhost::noise(64, loud, 1), out(64, 7.0f);
    d->connect_port(lv2.handle(), lv2ports::inLeft, in.left.data());
    d->connect_port(lv2.handle(), lv2ports::outLeft, out.left.data());
    d->run(lv2.handle(), 64);
    for (float x : out.left)
        EXPECT_EQ(x, 7.0f) << "one channel connected: no audio is processed";
    d->connect_port(lv2.handle(), lv2ports::count, &out.right[0]);
    d->connect_port(lv2.handle(), 1000, &out.right[0]);
    EXPECT_EQ(out.right[0], 7.0f);
}

// In-place processing, as hosts may do, gives the same result as separate buffers.
TEST(Lv2Ports, InPlaceAsSeparateBuffers)
{
    Stereo in = testhost::noise(3000, loud, testhost::testSeed());
    Stereo apart(3000), inPlace = in;
    Instance a, b;
    a.run(in, apart, 300);
    b.run(inPlace, inPlace, 300);
    EXPECT_TRUE(sameBits(apart, inPlace));
}

// A host that deactivates and activates an instance (a transport restart,
// a session reload) gets a fresh one: after a loud second at other
// settings, a -40 dBFS tone at program 0's renders exactly as through a new
// instance, readings included, with no reduction, level or glide of the
// controls left over from before.
TEST(Lv2Activate, ReactivatedInstanceRendersAsAFreshOne)
{
    constexpr size_t frames = 44100; // a second at the instance's rate
    constexpr uint32_t block = 512;
    Stereo loudIn = testhost::noise(frames, loud, testhost::testSeed()), loudOut(frames);
    Stereo tone(frames);
    for (size_t n = 0; n < frames; ++n)
        tone.left[n] = tone.right[n] = 0.01f
            * static_cast<float>(
                std::sin(2.0 * 3.14159265358979 * 1000.0 * static_cast<double>(n) / 44100.0));
    Instance fresh, used;
    used.setting(slotOf(param::threshold)) = -40.0f;
    used.setting(slotOf(param::gain)) = 12.0f;
    used.setting(slotOf(param::mix)) = 50.0f;
    used.run(loudIn, loudOut, block);
    const LV2_Descriptor* d = lv2test::descriptor();
    ASSERT_NE(d, nullptr);
    d->deactivate(used.handle());
    used.loadProgram(0);
    d->activate(used.handle());

    Stereo freshOut(frames), usedOut(frames);
    float freshReduction = 0.0f, usedReduction = 0.0f; // after the first block
    for (size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, frames - at));
        fresh.run(tone, freshOut, at, n);
        used.run(tone, usedOut, at, n);
        if (at == 0) {
            freshReduction = fresh.reading(0);
            usedReduction = used.reading(0);
        }
    }
    double freshPower = 0.0, usedPower = 0.0;
    for (size_t n = 0; n < 4096; ++n) {
        freshPower += static_cast<double>(freshOut.left[n]) * freshOut.left[n];
        usedPower += static_cast<double>(usedOut.left[n]) * usedOut.left[n];
    }
    EXPECT_TRUE(sameBits(freshOut, usedOut))
        << "re-activated after a loud second: the tone's first 4096 frames at "
        << 10.0 * std::log10(usedPower / freshPower) << " dB against a fresh instance, with "
        << usedReduction << " dB of gain reduction after the first block against " << freshReduction
        << " dB";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(testhost::bitsOf(used.reading(i)), testhost::bitsOf(fresh.reading(i)))
            << "reading " << i << ": " << used.reading(i) << " against " << fresh.reading(i);
}

} // namespace
