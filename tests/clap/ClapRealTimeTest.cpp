// What the audio thread calls in the CLAP shell (process with and without
// events, flush, reset) neither allocates nor locks, counted by the
// interposer's stand-ins, which the dlopen'd plug-in binds to; and an
// instance is one allocation, given back by destroy.
#include <gtest/gtest.h>

#include "ClapTestHost.h"
#include "Interposer.h"
#include "ParameterTable.h"

using namespace claptest;

namespace {

TEST(ClapRealTime, TheAudioThreadsCallsNeitherAllocateNorLock)
{
    Host host;
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(host.activate(48000.0));
    Stereo in = testhost::noise(2048, 0.8f, testhost::testSeed()), out(2048);
    host.processHere(in, out);
    const clap::EventParamValue events[] = {
        valueEvent(
            3, static_cast<clap::Id>(kiln::describe(kiln::parameter::threshold).clapId), -30.0),
        valueEvent(700, static_cast<clap::Id>(kiln::describe(kiln::parameter::timing).clapId), 2.0),
        valueEvent(1500, static_cast<clap::Id>(kiln::clapHostBypassId), 1.0),
    };
    EventList list;
    for (const auto& e : events)
        list.events.push_back(&e.header);
    const clap::InputEvents flushed = list.in();
    PushedEvents pushed;
    const clap::OutputEvents out2 = pushed.out();

    interposer::startCounting();
    host.processHere(in, out, list);
    host.processHere(in, in);
    host.params().flush(host.plugin(), &flushed, &out2);
    host.plugin()->reset(host.plugin());
    host.processHere(in, out);
    const interposer::Counts c = interposer::stopCounting();
    EXPECT_EQ(c.total(), 0) << c.describe();
}

TEST(ClapRealTime, AnInstanceIsOneAllocationGivenBackByDestroy)
{
    Host host;
    interposer::startCounting();
    ASSERT_TRUE(host.create());
    const interposer::Counts created = interposer::stopCounting();
    EXPECT_EQ(created.mallocs + created.callocs, 1) << created.describe();
    EXPECT_EQ(created.news, 0) << created.describe();
    interposer::startCounting();
    host.plugin()->destroy(host.plugin());
    const interposer::Counts destroyed = interposer::stopCounting();
    EXPECT_EQ(destroyed.frees, 1) << destroyed.describe();
    EXPECT_EQ(created.liveBlocks + destroyed.liveBlocks, 0);
    host.forget();
}

} // namespace
