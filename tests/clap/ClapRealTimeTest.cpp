// What the audio thread calls in the CLAP shell (process with and without
// events, flush, reset) neither allocates nor locks, in each of the three
// plug-ins (Marrowlight SC with its key, and keyed by it), counted by the
// interposer's stand-ins, which the dlopen'd plug-in binds to; and an
// instance is one allocation, given back by destroy.
#include <gtest/gtest.h>

#include <cstring>

#include "ClapTestHost.h"
#include "Interposer.h"
#include "ParameterTable.h"

using namespace claptest;

namespace {

TEST(ClapRealTime, TheAudioThreadsCallsNeitherAllocateNorLock)
{
    for (const char* id : { stereoId, monoId, sidechainId }) {
        SCOPED_TRACE(id);
        Host host;
        ASSERT_TRUE(host.create(id));
        ASSERT_TRUE(host.activate(48000.0));
        Stereo in = testhost::noise(2048, 0.8f, testhost::testSeed()), out(2048);
        Stereo key = testhost::noise(2048, 0.9f, testhost::testSeed() + 1);
        host.setKey(&key);
        host.processHere(in, out);
        // SC Src at Ext: only Marrowlight SC takes it.
        const clap::EventParamValue events[] = {
            valueEvent(
                3, static_cast<clap::Id>(kiln::describe(kiln::parameter::threshold).clapId), -30.0),
            valueEvent(200,
                static_cast<clap::Id>(kiln::describe(kiln::parameter::sidechainSource).clapId),
                1.0),
            valueEvent(
                700, static_cast<clap::Id>(kiln::describe(kiln::parameter::timing).clapId), 2.0),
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
        host.setKey(nullptr);
        host.processHere(in, out);
        const interposer::Counts c = interposer::stopCounting();
        EXPECT_EQ(c.total(), 0) << c.describe();
        EXPECT_EQ(host.value(static_cast<clap::Id>(
                      kiln::describe(kiln::parameter::sidechainSource).clapId)),
            std::strcmp(id, sidechainId) == 0 ? 1.0 : 0.0);
    }
}

TEST(ClapRealTime, AnInstanceIsOneAllocationGivenBackByDestroy)
{
    for (const char* id : { stereoId, monoId, sidechainId }) {
        SCOPED_TRACE(id);
        Host host;
        interposer::startCounting();
        ASSERT_TRUE(host.create(id));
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
}

} // namespace
