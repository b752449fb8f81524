// The CLAP shell's audio: the same bits as the VST 2 shell for the same
// input, settings and blocks; parameter events taking effect at their
// frame; and what a validator checks (in-place and separate buffers, any
// block size and rate, reset and reactivation, bad input, bad events).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "ClapTestHost.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "TestHost.h"

using namespace claptest;
using testhost::noise;
using testhost::testSeed;
namespace param = kiln::parameter;

namespace {

clap::Id idOf(int index)
{
    return static_cast<clap::Id>(kiln::parameterTable[index].clapId);
}

constexpr clap::Id hostBypass = static_cast<clap::Id>(kiln::clapHostBypassId);

void loadProgram(Host& host, int program)
{
    const auto* load = host.extension<clap::PluginPresetLoad>(clap::extPresetLoad);
    const std::string key = std::to_string(program);
    ASSERT_TRUE(
        load->fromLocation(host.plugin(), clap::presetLocationPlugin, nullptr, key.c_str()));
}

// Runs in through the VST 2 shell in blocks of the given lengths, cycled.
Stereo vst2Render(
    Stereo in, const std::vector<uint32_t>& blocks, int program, double rate, bool bypassed = false)
{
    testhost::Instance fx;
    fx.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    fx.dispatch(effSetProgram, 0, program);
    fx.dispatch(effSetBypass, 0, bypassed ? 1 : 0);
    Stereo out(in.frames());
    size_t at = 0;
    for (size_t b = 0; at < in.frames(); ++b) {
        const size_t n = std::min<size_t>(blocks[b % blocks.size()], in.frames() - at);
        float* i[2] = { in.left.data() + at, in.right.data() + at };
        float* o[2] = { out.left.data() + at, out.right.data() + at };
        fx->processReplacing(fx.get(), i, o, static_cast<int32_t>(n));
        at += n;
    }
    return out;
}

// The same through the CLAP shell; in place when asked (out is in's copy).
Stereo clapRender(Host& host, Stereo in, const std::vector<uint32_t>& blocks, bool inPlace = false)
{
    Stereo separate(in.frames());
    Stereo& out = inPlace ? in : separate;
    uint32_t at = 0;
    for (size_t b = 0; at < in.frames(); ++b) {
        const uint32_t n = std::min<uint32_t>(
            blocks[b % blocks.size()], static_cast<uint32_t>(in.frames()) - at);
        EXPECT_EQ(host.processFrames(in, out, at, n), clap::processContinue);
        at += n;
    }
    return out;
}

TEST(ClapSound, BitIdenticalToTheVst2ShellForTheSameSettingsAndBlocks)
{
    const Stereo in = noise(12000, 0.9f, testSeed());
    const struct {
        int program;
        std::vector<uint32_t> blocks;
        double rate;
    } cases[] = {
        { 0, { 512 }, 44100.0 },
        { 3, { 1 }, 44100.0 },
        { 6, { 37, 128, 4096 }, 48000.0 },
        { 8, { 129 }, 96000.0 },
        { 10, { 2048, 3 }, 8000.0 },
        { 11, { 64 }, 192000.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("program " + std::to_string(c.program) + " at " + std::to_string(c.rate));
        Host host;
        ASSERT_TRUE(host.create());
        loadProgram(host, c.program);
        ASSERT_TRUE(host.activate(c.rate));
        const Stereo theirs = vst2Render(in, c.blocks, c.program, c.rate);
        EXPECT_TRUE(testhost::operator==(clapRender(host, in, c.blocks), theirs));
        EXPECT_TRUE(host.violations().empty());
    }
    // The host's bypass, as VST 2 hosts switch it.
    Host host;
    ASSERT_TRUE(host.create());
    loadProgram(host, 2);
    const clap::EventParamValue on = valueEvent(0, hostBypass, 1.0);
    EventList bypass;
    bypass.events.push_back(&on.header);
    host.flush(bypass);
    ASSERT_TRUE(host.activate(44100.0));
    EXPECT_TRUE(testhost::operator==(
        clapRender(host, in, { 256 }), vst2Render(in, { 256 }, 2, 44100.0, true)));
}

// An event at frame k inside a block sounds as the block cut at k with the
// event at the start of the second part; at the block's start it would sound
// different.
TEST(ClapSound, ParameterEventsTakeEffectAtTheirFrame)
{
    const Stereo in = noise(2048, 0.9f, testSeed());
    const clap::EventParamValue lower = valueEvent(0, idOf(param::threshold), -35.0);
    const clap::EventParamValue faster = valueEvent(0, idOf(param::attack), 0.5);
    const clap::EventParamValue half = valueEvent(0, idOf(param::mix), 50.0);
    const clap::EventParamValue* changes[] = { &lower, &faster, &half };

    Host plain;
    ASSERT_TRUE(plain.create());
    ASSERT_TRUE(plain.activate(48000.0));
    const Stereo untouched = clapRender(plain, in, { 1024 });

    for (uint32_t at : { 1u, 127u, 128u, 300u, 1023u }) {
        SCOPED_TRACE(at);
        for (const clap::EventParamValue* change : changes) {
            clap::EventParamValue timed = *change;
            timed.header.time = at;
            Host sliced;
            ASSERT_TRUE(sliced.create());
            ASSERT_TRUE(sliced.activate(48000.0));
            Stereo a = in, outA(in.frames());
            EventList inside;
            inside.events.push_back(&timed.header);
            sliced.processFrames(a, outA, 0, 1024, inside);
            sliced.processFrames(a, outA, 1024, 1024);

            Host cut;
            ASSERT_TRUE(cut.create());
            ASSERT_TRUE(cut.activate(48000.0));
            Stereo b = in, outB(in.frames());
            EventList atStart;
            atStart.events.push_back(&change->header);
            cut.processFrames(b, outB, 0, at);
            cut.processFrames(b, outB, at, 1024 - at, atStart);
            cut.processFrames(b, outB, 1024, 1024);
            EXPECT_TRUE(testhost::operator==(outA, outB));
            // The frames before the event are those of no change at all.
            EXPECT_TRUE(
                std::equal(outA.left.begin(), outA.left.begin() + static_cast<std::ptrdiff_t>(at),
                    untouched.left.begin()));
            EXPECT_FALSE(testhost::operator==(outA, untouched));
        }
    }

    // Two events, the second dated before the first: it takes effect where
    // the first did. One dated past the block takes effect at its end.
    clap::EventParamValue first = lower, early = half, late = faster;
    first.header.time = 300;
    early.header.time = 100;
    late.header.time = 5000;
    Host disordered;
    ASSERT_TRUE(disordered.create());
    ASSERT_TRUE(disordered.activate(48000.0));
    Stereo a = in, outA(in.frames());
    EventList wrongOrder;
    wrongOrder.events = { &first.header, &early.header, &late.header };
    disordered.processFrames(a, outA, 0, 1024, wrongOrder);
    disordered.processFrames(a, outA, 1024, 1024);
    Host ordered;
    ASSERT_TRUE(ordered.create());
    ASSERT_TRUE(ordered.activate(48000.0));
    Stereo b = in, outB(in.frames());
    EventList both;
    both.events = { &lower.header, &half.header };
    EventList last;
    last.events = { &faster.header };
    ordered.processFrames(b, outB, 0, 300);
    ordered.processFrames(b, outB, 300, 724, both);
    ordered.processFrames(b, outB, 1024, 1024, last);
    EXPECT_TRUE(testhost::operator==(outA, outB));
}

// Events a process call cannot take leave the sound as without them, and
// the plug-in never pushes an event (the readings are no automation).
TEST(ClapSound, EventsItCannotTakeChangeNothingAndNothingIsPushed)
{
    const Stereo in = noise(4096, 0.9f, testSeed());
    clap::EventParamValue foreign = valueEvent(10, idOf(param::threshold), -35.0);
    foreign.header.spaceId = 3;
    clap::EventParamValue note = valueEvent(20, idOf(param::threshold), -35.0);
    note.header.type = clap::eventNoteOn;
    clap::EventParamValue truncated = valueEvent(30, idOf(param::threshold), -35.0);
    truncated.header.size = 20;
    const clap::EventParamValue bad[] = { valueEvent(40, idOf(param::threshold), std::nan("")),
        valueEvent(50, idOf(param::grReading), 20.0), valueEvent(60, 777, 1.0),
        valueEvent(70, idOf(param::ratio), -INFINITY), foreign, note, truncated };
    EventList list;
    for (const auto& e : bad)
        list.events.push_back(&e.header);
    list.events.push_back(nullptr);

    Host clean, noisy;
    ASSERT_TRUE(clean.create() && noisy.create());
    ASSERT_TRUE(clean.activate(44100.0) && noisy.activate(44100.0));
    Stereo a = in, b = in, outA(in.frames()), outB(in.frames());
    PushedEvents pushed;
    for (uint32_t at = 0; at < 4096; at += 512) {
        clean.processFrames(a, outA, at, 512, {}, &pushed);
        noisy.processFrames(b, outB, at, 512, list, &pushed);
    }
    EXPECT_TRUE(testhost::operator==(outA, outB));
    EXPECT_EQ(pushed.count, 0);
    EXPECT_GT(noisy.value(idOf(param::grReading)), 1.0) << "the readings follow the audio";
    EXPECT_TRUE(noisy.violations().empty());
}

// In place and with separate buffers, random block sizes at each rate: the
// same bits as each other and as the VST 2 shell in the same blocks.
TEST(ClapSound, InPlaceAndRandomBlocksAtEveryRate)
{
    std::mt19937 random(testSeed());
    const Stereo in = noise(20000, 0.8f, testSeed() + 1);
    for (double rate : { 8000.0, 22050.0, 44100.0, 88200.0, 192000.0 }) {
        SCOPED_TRACE(rate);
        std::vector<uint32_t> blocks;
        for (int i = 0; i < 40; ++i)
            blocks.push_back(1 + static_cast<uint32_t>(random() % 1500));
        Host separate, inPlace;
        ASSERT_TRUE(separate.create() && inPlace.create());
        ASSERT_TRUE(separate.activate(rate, 1500) && inPlace.activate(rate, 1500));
        const Stereo a = clapRender(separate, in, blocks);
        const Stereo b = clapRender(inPlace, in, blocks, true);
        EXPECT_TRUE(testhost::operator==(a, b));
        EXPECT_TRUE(testhost::operator==(a, vst2Render(in, blocks, 0, rate)));
    }
    Host host;
    ASSERT_TRUE(host.create());
    for (double refused : { 7999.0, 192001.0, 0.0, -44100.0, std::nan(""), HUGE_VAL })
        EXPECT_FALSE(host.plugin()->activate(host.plugin(), refused, 1, 512)) << refused;
}

// After reset, or deactivation and activation, the sound starts as a new
// instance's does.
TEST(ClapSound, ResetAndReactivationStartFromSilence)
{
    const Stereo warmUp = noise(8192, 1.0f, testSeed());
    const Stereo in = noise(4096, 0.7f, testSeed() + 7);
    Host fresh;
    ASSERT_TRUE(fresh.create() && fresh.activate(48000.0));
    const Stereo expected = clapRender(fresh, in, { 512 });

    Host reset, reactivated;
    ASSERT_TRUE(reset.create() && reset.activate(48000.0));
    ASSERT_TRUE(reactivated.create() && reactivated.activate(44100.0));
    clapRender(reset, warmUp, { 512 });
    clapRender(reactivated, warmUp, { 512 });
    reset.reset();
    reactivated.deactivate();
    ASSERT_TRUE(reactivated.activate(48000.0));
    EXPECT_TRUE(testhost::operator==(clapRender(reset, in, { 512 }), expected));
    EXPECT_TRUE(testhost::operator==(clapRender(reactivated, in, { 512 }), expected));
    EXPECT_TRUE(reset.violations().empty() && reactivated.violations().empty());
}

TEST(ClapSound, DenormalAndNonFiniteInputGiveFiniteOutput)
{
    Host host;
    ASSERT_TRUE(host.create() && host.activate(44100.0));
    const float values[] = { std::nanf(""), INFINITY, -INFINITY, 1e-42f, -1e-40f, 3e38f,
        std::numeric_limits<float>::denorm_min() };
    for (float v : values) {
        SCOPED_TRACE(v);
        Stereo in(1024, v), out(1024);
        in.right[5] = 0.5f;
        EXPECT_EQ(host.process(in, out), clap::processContinue);
        for (size_t i = 0; i < out.frames(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])
                && std::fabs(out.left[i]) <= 1e6f && std::fabs(out.right[i]) <= 1e6f);
        for (int r = 0; r < kiln::readingCount; ++r)
            EXPECT_TRUE(std::isfinite(host.value(idOf(kiln::readingParameter(r)))));
    }
    // A call without audio buffers takes its events and touches nothing else.
    clap::Process empty {};
    const clap::EventParamValue e = valueEvent(0, idOf(param::gain), 3.0);
    EventList list;
    list.events.push_back(&e.header);
    const clap::InputEvents events = list.in();
    empty.inEvents = &events;
    empty.framesCount = 64;
    EXPECT_EQ(host.plugin()->process(host.plugin(), &empty), clap::processError);
    EXPECT_EQ(host.value(idOf(param::gain)), 3.0);
    EXPECT_EQ(host.plugin()->process(host.plugin(), nullptr), clap::processError);
}

} // namespace
