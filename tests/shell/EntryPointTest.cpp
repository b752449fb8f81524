// What a host reads when it loads the plug-in and creates instances.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "FactoryPresets.h"
#include "TestHost.h"

using testhost::Instance;

namespace {

TEST(EffectRecord, LayoutMatchesTheTargetAbi)
{
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(AEffect), 144u);
        EXPECT_EQ(offsetof(AEffect, object), 64u);
        EXPECT_EQ(offsetof(AEffect, uniqueID), 72u);
        EXPECT_EQ(offsetof(AEffect, processReplacing), 80u);
        EXPECT_EQ(offsetof(AEffect, future), 88u);
    } else {
        EXPECT_EQ(sizeof(AEffect), 192u);
    }
}

TEST(EffectRecord, IdentityFieldsAHostReadsOnLoading)
{
    Instance fx;
    ASSERT_NE(fx.get(), nullptr);
    const unsigned char magicBytes[4] = { 0x50, 0x74, 0x73, 0x56 };
    EXPECT_EQ(std::memcmp(&fx->magic, magicBytes, 4), 0);
    EXPECT_EQ(fx->numPrograms, 12);
    EXPECT_EQ(fx->numParams, testhost::parameterCount);
    EXPECT_EQ(fx->numInputs, 2);
    EXPECT_EQ(fx->numOutputs, 2);
    EXPECT_EQ(fx->flags, 48);
    EXPECT_EQ(fx->initialDelay, 4);
    EXPECT_EQ(fx->version, 100);
    EXPECT_EQ(fx->uniqueID, 0x514D5256);
    EXPECT_EQ(fx->ioRatio, 1.0f);
    EXPECT_EQ(fx->object, static_cast<void*>(fx.get()));
    EXPECT_NE(fx->dispatcher, nullptr);
    EXPECT_NE(fx->process, nullptr);
    EXPECT_NE(fx->processReplacing, nullptr);
    EXPECT_NE(fx->setParameter, nullptr);
    EXPECT_NE(fx->getParameter, nullptr);
    EXPECT_EQ(fx->processDoubleReplacing, nullptr);
    EXPECT_EQ(fx->resvd1, 0);
    EXPECT_EQ(fx->resvd2, 0);
    EXPECT_EQ(fx->realQualities, 0);
    EXPECT_EQ(fx->offQualities, 0);
    EXPECT_EQ(fx->user, nullptr);
    for (char byte : fx->future)
        EXPECT_EQ(byte, 0);
}

TEST(EffectRecord, StartsWithFactoryProgramZeroAndRestingReadings)
{
    Instance fx;
    for (int slot = 0; slot < testhost::stateCount; ++slot)
        EXPECT_EQ(fx->getParameter(fx.get(), testhost::stateParameters[slot]),
            factory::presets[0].values[slot])
            << "state slot " << slot;
    for (int reading : { 11, 12, 13 })
        EXPECT_EQ(fx->getParameter(fx.get(), reading), 0.0f) << reading;
    EXPECT_EQ(fx->getParameter(fx.get(), 16), 1.0f);
    EXPECT_EQ(fx->getParameter(fx.get(), 17), 1.0f);
}

TEST(EffectRecord, TheEntryPointNeverCallsTheHost)
{
    testhost::clearRecordedCalls();
    Instance fx;
    EXPECT_TRUE(fx.calls().empty());
}

} // namespace
