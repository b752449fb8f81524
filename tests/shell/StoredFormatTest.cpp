// What hosts store in their sessions, against today's values written out
// here rather than read from the parameter description: every parameter's
// VST 2 index, state slot, LV2 port and symbol, CLAP id and VST 3 id, the
// LV2 URI and the ports that are no parameter, the CLAP plug-in ids, state
// words and host bypass, the VST 3 program parameter and class ids, and the
// version-1 state chunk, which must keep loading bit for bit whatever a
// later version of the chunk adds. A parameter added later takes new
// identifiers; one that renumbers any of these fails here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ClapState.h"
#include "Lv2Ports.h"
#include "ParameterTable.h"
#include "StateChunk.h"
#include "TestHost.h"
#include "Variant.h"

using namespace testhost;
namespace param = kiln::parameter;

namespace {

const struct {
    int parameter; // the engine's name for it
    int vst2Index;
    const char* name;
    int slot; // -1: a reading, not stored
    int lv2Port;
    const char* lv2Symbol;
    int clapId;
    int vst3Id;
} storedParameters[] = {
    { param::gain, 0, "Gain", 0, 4, "gain", 0, 0 },
    { param::ratio, 1, "Ratio", 1, 5, "ratio", 1, 1 },
    { param::threshold, 2, "Thresh", 2, 6, "threshold", 2, 2 },
    { param::attack, 3, "Attack", 3, 7, "attack", 3, 3 },
    { param::release, 4, "Release", 4, 8, "release", 4, 4 },
    { param::timing, 5, "Timing", 5, 9, "timing", 5, 5 },
    { param::sidechainSource, 6, "SC Src", 6, 10, "sc_source", 6, 6 },
    { param::sidechainFilter, 7, "SC HPF", 7, 11, "sc_hpf", 7, 7 },
    { param::mix, 8, "Mix", 8, 12, "mix", 8, 8 },
    { param::power, 9, "Power", 9, 13, "power", 9, 9 },
    { param::bypass, 10, "Bypass", 10, 14, "bypass", 10, 10 },
    { param::grReading, 11, "GR", -1, 18, "gr", 11, 11 },
    { param::inputReading, 12, "Input", -1, 19, "input", 12, 12 },
    { param::outputReading, 13, "Output", -1, 20, "output", 13, 13 },
    { param::version, 14, "Version", 11, 15, "version", 14, 14 },
    { param::meter, 15, "Meter", 12, 16, "meter", 15, 15 },
    { param::needle, 16, "Needle", -1, 21, "needle", 16, 16 },
    { param::active, 17, "Active", -1, 22, "active", 17, 17 },
};

TEST(StoredIdentifiers, EveryParameterKeepsItsIndexesAndSymbol)
{
    ASSERT_GE(kiln::parameterCount, static_cast<int>(std::size(storedParameters)))
        << "a parameter hosts know was removed";
    for (const auto& s : storedParameters) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.parameter, s.vst2Index);
        const kiln::ParameterInfo& info = kiln::parameterTable[s.vst2Index];
        EXPECT_EQ(info.vst2Index, s.vst2Index);
        EXPECT_STREQ(info.name, s.name);
        EXPECT_EQ(info.slot, s.slot);
        EXPECT_EQ(info.lv2Port, s.lv2Port);
        EXPECT_STREQ(info.lv2Symbol, s.lv2Symbol);
        EXPECT_EQ(info.clapId, s.clapId);
        EXPECT_EQ(info.vst3Id, s.vst3Id);
        // The LV2 shell connects the port to this setting or reading.
        const lv2ports::Port& port = lv2ports::port(s.lv2Port);
        if (s.slot >= 0) {
            EXPECT_EQ(port.role, lv2ports::Role::setting);
            EXPECT_EQ(port.which, s.slot);
        } else {
            EXPECT_EQ(port.role, lv2ports::Role::reading);
            EXPECT_EQ(kiln::readingParameter(port.which), s.vst2Index);
        }
    }
    // The VST 3 parameter that selects a factory program.
    EXPECT_EQ(kiln::vst3ProgramId, 64);
}

TEST(StoredIdentifiers, TheClapPluginIdAndHostBypass)
{
    EXPECT_STREQ(kiln::clapPluginId, "com.varnholt.marrowlight");
    EXPECT_EQ(kiln::clapHostBypassId, 18);
    // Each plug-in's CLAP state begins with its own word.
    EXPECT_EQ(clapstate::identityOf(variant::Kind::stereo), 0x434C524Du); // "MRLC"
    EXPECT_EQ(clapstate::identityOf(variant::Kind::mono), 0x434D524Du); // "MRMC"
    EXPECT_EQ(clapstate::identityOf(variant::Kind::sidechain), 0x4353524Du); // "MRSC"
}

TEST(StoredIdentifiers, TheLv2UriAndThePortsThatAreNoParameter)
{
    EXPECT_STREQ(lv2ports::pluginUri, "urn:varnholt:marrowlight");
    using lv2ports::Role;
    const struct {
        const kiln::PortInfo& info;
        int lv2Port;
        const char* lv2Symbol;
        Role role;
        int which;
    } cases[] = {
        { kiln::lv2AudioPorts[0], 0, "in_l", Role::audioIn, 0 },
        { kiln::lv2AudioPorts[1], 1, "in_r", Role::audioIn, 1 },
        { kiln::lv2AudioPorts[2], 2, "out_l", Role::audioOut, 0 },
        { kiln::lv2AudioPorts[3], 3, "out_r", Role::audioOut, 1 },
        { kiln::lv2EnabledPort, 17, "enabled", Role::enabled, 0 },
        { kiln::lv2LatencyPort, 23, "latency", Role::latency, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lv2Symbol);
        EXPECT_EQ(c.info.lv2Port, c.lv2Port);
        EXPECT_STREQ(c.info.lv2Symbol, c.lv2Symbol);
        EXPECT_EQ(lv2ports::port(c.lv2Port).role, c.role);
        EXPECT_EQ(lv2ports::port(c.lv2Port).which, c.which);
    }
    EXPECT_EQ(lv2ports::inLeft, 0);
    EXPECT_EQ(lv2ports::inRight, 1);
    EXPECT_EQ(lv2ports::outLeft, 2);
    EXPECT_EQ(lv2ports::outRight, 3);
    EXPECT_EQ(lv2ports::enabled, 17);
    EXPECT_EQ(lv2ports::latency, 23);
}

// The three plug-ins' identities (VST 2 ID, LV2 URI, VST 3 class id, name
// and subcategories), and the ports that differ
// from the stereo plug-in's: the mono plug-in's audio ports and its others
// two places lower, the side-chain plug-in's key after the stereo ports,
// and its SC Src with Ext under the stereo plug-in's index, slot and port.
TEST(StoredIdentifiers, TheMonoAndSideChainPluginsIdentitiesAndPorts)
{
    const struct {
        const variant::Identity& identity;
        int32_t vst2Id;
        const char* lv2Uri;
        const char* object;
        int lv2Ports;
        const char* clapId;
        const char* vst3Class; // the class id's 16 bytes in hexadecimal
        const char* vst3Name;
        const char* vst3SubCategories;
    } plugins[] = {
        { variant::stereo, 0x514D5256, "urn:varnholt:marrowlight", "Marrowlight.so", 24,
            "com.varnholt.marrowlight", "5661726E686F6C744D6172726F776C33", "Marrowlight",
            "Fx|Dynamics" },
        { variant::mono, 0x514D524D, "urn:varnholt:marrowlight-mono", "MarrowlightMono.so", 22,
            "com.varnholt.marrowlight-mono", "5661726E686F6C744D6172726F776C4D", "Marrowlight Mono",
            "Fx|Dynamics|Mono" },
        { variant::sidechain, 0x514D5253, "urn:varnholt:marrowlight-sc", "MarrowlightSC.so", 26,
            "com.varnholt.marrowlight-sc", "5661726E686F6C744D6172726F776C53", "Marrowlight SC",
            "Fx|Dynamics" },
    };
    for (const auto& p : plugins) {
        SCOPED_TRACE(p.lv2Uri);
        EXPECT_EQ(p.identity.vst2Id, p.vst2Id);
        EXPECT_STREQ(p.identity.lv2Uri, p.lv2Uri);
        EXPECT_STREQ(p.identity.clapId, p.clapId);
        EXPECT_STREQ(p.identity.vst2Object, p.object);
        EXPECT_EQ(lv2ports::layoutOf(p.identity.kind).count, p.lv2Ports);
        char hex[33] = {};
        for (int i = 0; i < 16; ++i)
            std::snprintf(
                hex + 2 * i, 3, "%02X", static_cast<unsigned char>(p.identity.vst3Class[i]));
        EXPECT_STREQ(hex, p.vst3Class);
        EXPECT_EQ(std::strlen(p.identity.vst3Class), 16u);
        EXPECT_STREQ(p.identity.name, p.vst3Name);
        EXPECT_STREQ(p.identity.vst3SubCategories, p.vst3SubCategories);
    }
    using lv2ports::Role;
    const lv2ports::Layout& mono = lv2ports::layoutOf(variant::Kind::mono);
    const lv2ports::Layout& sc = lv2ports::layoutOf(variant::Kind::sidechain);
    const struct {
        const char* what;
        const lv2ports::Layout& layout;
        int lv2Port;
        Role role;
        int which;
    } ports[] = {
        { "mono in", mono, 0, Role::audioIn, 0 },
        { "mono out", mono, 1, Role::audioOut, 0 },
        { "mono gain", mono, 2, Role::setting, 0 },
        { "mono meter", mono, 14, Role::setting, 12 },
        { "mono enabled", mono, 15, Role::enabled, 0 },
        { "mono gr", mono, 16, Role::reading, 0 },
        { "mono latency", mono, 21, Role::latency, 0 },
        { "sc key_l", sc, 24, Role::keyIn, 0 },
        { "sc key_r", sc, 25, Role::keyIn, 1 },
        { "sc sc_source", sc, 10, Role::setting, 6 },
        { "sc latency", sc, 23, Role::latency, 0 },
    };
    for (const auto& c : ports) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.layout.port[c.lv2Port].role, c.role);
        EXPECT_EQ(c.layout.port[c.lv2Port].which, c.which);
    }
    EXPECT_STREQ(lv2ports::monoAudioPorts[0].lv2Symbol, "in");
    EXPECT_STREQ(lv2ports::monoAudioPorts[1].lv2Symbol, "out");
    EXPECT_STREQ(lv2ports::keyPorts[0].lv2Symbol, "key_l");
    EXPECT_STREQ(lv2ports::keyPorts[1].lv2Symbol, "key_r");
    constexpr kiln::ParameterSet scParameters = variant::parametersOf(variant::Kind::sidechain);
    const kiln::ParameterInfo& source = scParameters[param::sidechainSource];
    EXPECT_EQ(source.slot, 6);
    EXPECT_EQ(source.lv2Port, 10);
    EXPECT_EQ(source.clapId, 6);
    EXPECT_EQ(source.vst3Id, 6);
    ASSERT_EQ(source.span, 1);
    EXPECT_STREQ(source.stepNames[0], "Int");
    EXPECT_STREQ(source.stepNames[1], "Ext");
    EXPECT_EQ(source.defaultValue, 0.0f);
}

// A chunk as today's plug-in saves it: version 1, 68 bytes, program 5, and
// slot values chosen for their bits (the smallest subnormal, -0, 1), Version
// at Vintage; SC Src at 0, as every loaded chunk holds it.
constexpr uint8_t version1Chunk[68] = {
    0x56, 0x52, 0x4D, 0x51, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x05, 0x00, // header
    0x3D, 0x0A, 0xD7, 0x3E, 0x00, 0x00, 0x40, 0x3F, 0x00, 0x00, 0x80, 0x3E, // slots 0..2
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x3F, // slots 3..5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x66, 0x66, 0x66, 0x3F, // slots 6..8
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // slots 9..11
    0x00, 0x00, 0x80, 0x3F, 0x84, 0x6D, 0x7C, 0x64, // slot 12, CRC-32
};
constexpr uint32_t version1Slots[13]
    = { 0x3ED70A3D, 0x3F400000, 0x3E800000, 0x00000001, 0x80000000, 0x3F800000, 0x00000000,
          0x3F000000, 0x3F666666, 0x3F800000, 0x00000000, 0x00000000, 0x3F800000 };
constexpr int version1Program = 5;
constexpr uint32_t uid = 0x514D5256;

// A later version as a variant of the plug-in might write it: two more slots.
constexpr chunk::Layout laterVersion = { 2, 15, 76 };
constexpr chunk::Layout withLater[] = { chunk::version1, laterVersion };
constexpr float unsetSlot = 0.125f; // what the slots a block does not carry take

template <size_t capacity> struct Reader {
    const chunk::Layout* versions;
    size_t count;

    // The state before a read: values no block here holds, so a refused
    // read shows it untouched.
    static chunk::State<capacity> untouched()
    {
        chunk::State<capacity> s {};
        for (float& v : s.slots)
            v = 0.875f;
        s.program = 11;
        return s;
    }

    bool read(const uint8_t* bytes, size_t size, chunk::State<capacity>& state) const
    {
        float defaults[capacity];
        for (float& v : defaults)
            v = unsetSlot;
        return chunk::read(bytes, size, uid, 12, versions, count, defaults, state);
    }
};

bool sameState(const float* a, const float* b, size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

template <size_t capacity> void expectVersion1Loads(const Reader<capacity>& reader)
{
    chunk::State<capacity> state = Reader<capacity>::untouched();
    ASSERT_TRUE(reader.read(version1Chunk, sizeof version1Chunk, state));
    EXPECT_EQ(state.program, version1Program);
    for (size_t slot = 0; slot < capacity; ++slot)
        EXPECT_EQ(bitsOf(state.slots[slot]),
            slot < std::size(version1Slots) ? version1Slots[slot] : bitsOf(unsetSlot))
            << "slot " << slot;
}

TEST(ChunkVersions, Version1LoadsBitForBitWhateverALaterVersionAdds)
{
    {
        SCOPED_TRACE("today's reader");
        expectVersion1Loads(Reader<kiln::stateCount> { chunk::known, chunk::knownCount });
    }
    {
        SCOPED_TRACE("beside a later version of 15 slots");
        expectVersion1Loads(Reader<15> { withLater, std::size(withLater) });
    }
}

// What the later version's blocks and every unknown one do to both readers.
TEST(ChunkVersions, EachVersionIsReadByItsOwnLayoutAndUnknownOnesChangeNothing)
{
    float laterValues[15];
    for (size_t i = 0; i < std::size(laterValues); ++i)
        laterValues[i] = static_cast<float>(i + 1) / 16.0f;
    uint8_t later[76];
    chunk::write(later, laterVersion, uid, 7, laterValues);

    // Version 1's header on a block of the later size, and the reverse.
    uint8_t longVersion1[76] = {};
    std::memcpy(longVersion1, version1Chunk, sizeof version1Chunk);
    uint8_t shortLater[68];
    std::memcpy(shortLater, later, sizeof shortLater);
    auto withVersion = [](uint32_t version) {
        std::array<uint8_t, 68> block;
        std::memcpy(block.data(), version1Chunk, block.size());
        chunk::put(block.data() + 4, version);
        chunk::put(block.data() + 64, chunk::crc(block.data(), 64));
        return block;
    };
    const std::array<uint8_t, 68> unknown[]
        = { withVersion(0), withVersion(3), withVersion(0xFFFFFFFFu) };

    const Reader<15> extended { withLater, std::size(withLater) };
    const Reader<kiln::stateCount> today { chunk::known, chunk::knownCount };
    {
        chunk::State<15> state = Reader<15>::untouched();
        ASSERT_TRUE(extended.read(later, sizeof later, state));
        EXPECT_EQ(state.program, 7);
        EXPECT_TRUE(sameState(state.slots, laterValues, 15));
    }
    const struct {
        const char* what;
        const uint8_t* bytes;
        size_t size;
        bool extendedTakes;
    } cases[] = {
        { "the later version", later, sizeof later, true },
        { "version 1 at the later size", longVersion1, sizeof longVersion1, false },
        { "the later version at 68 bytes", shortLater, sizeof shortLater, false },
        { "version 0", unknown[0].data(), 68, false },
        { "version 3", unknown[1].data(), 68, false },
        { "version 0xFFFFFFFF", unknown[2].data(), 68, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chunk::State<15> state = Reader<15>::untouched();
        const chunk::State<15> before = state;
        EXPECT_EQ(extended.read(c.bytes, c.size, state), c.extendedTakes);
        if (!c.extendedTakes) {
            EXPECT_TRUE(sameState(state.slots, before.slots, 15));
            EXPECT_EQ(state.program, before.program);
        }
        chunk::State<kiln::stateCount> now = Reader<kiln::stateCount>::untouched();
        const chunk::State<kiln::stateCount> nowBefore = now;
        EXPECT_FALSE(today.read(c.bytes, c.size, now)) << "today's reader knows version 1 only";
        EXPECT_TRUE(sameState(now.slots, nowBefore.slots, kiln::stateCount));
        EXPECT_EQ(now.program, nowBefore.program);
    }
}

// Through the built plug-in: the chunk loads bit for bit, and what it hands
// back is the same 68 bytes, so the writer still writes version 1 as before.
TEST(ChunkVersions, ThePluginLoadsTodaysChunkAndWritesItBack)
{
    Instance fx;
    ASSERT_EQ(setChunk(fx, version1Chunk, sizeof version1Chunk), 1);
    EXPECT_EQ(fx.dispatch(effGetProgram), version1Program);
    for (const auto& s : storedParameters) {
        if (s.slot >= 0) {
            EXPECT_EQ(bitsOf(fx.get(s.vst2Index)), version1Slots[s.slot]) << s.name;
        }
    }
    const Chunk handedBack = getChunk(fx);
    ASSERT_EQ(handedBack.size(), sizeof version1Chunk);
    EXPECT_EQ(std::memcmp(handedBack.data(), version1Chunk, sizeof version1Chunk), 0);
}

} // namespace
