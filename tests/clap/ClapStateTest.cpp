// The CLAP state: today's version-1 layout written out here, save -> load ->
// save giving the same bytes however the streams cut them, and every damaged
// or foreign state refused with nothing changed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ClapTestHost.h"
#include "Controls.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"

using namespace claptest;
namespace param = kiln::parameter;

namespace {

// Tests name a parameter by its table row, while the host interface wants that row's clapId.
clap::Id idOf(int index)
{
    return static_cast<clap::Id>(kiln::parameterTable[index].clapId);
}

// Puts the word together lowest byte first, so the result does not depend on the machine's byte
// order. There is no bounds check: at + 3 must lie inside b.
uint32_t wordAt(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8
        | static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void putWord(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The checksum over everything before it, by zlib's CRC-32.
void seal(std::vector<uint8_t>& b)
{
    // The last four bytes are left out of the sum and then overwritten with it, so this has to run
    // after every other edit.
    putWord(b, b.size() - 4,
        static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size() - 4))));
}

float floatAt(const std::vector<uint8_t>& b, size_t at)
{
    const uint32_t bits = wordAt(b, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The default chunk is the largest size_t, so a write is taken whole; a small chunk makes the
// plug-in save in pieces.
std::vector<uint8_t> saved(const Host& host, size_t chunk = ~size_t { 0 })
{
    Bytes bytes;
    bytes.chunk = chunk;
    EXPECT_TRUE(host.save(bytes));
    return bytes.data;
}

void set(Host& host, const std::vector<std::pair<int, double>>& values)
{
    // The list below holds pointers into this vector, so it is filled completely first: a
    // push_back that reallocated would leave earlier pointers dangling.
    std::vector<clap::EventParamValue> events;
    for (const auto& v : values)
        events.push_back(valueEvent(0, idOf(v.first), v.second));
    EventList list;
    for (const auto& e : events)
        list.events.push_back(&e.header);
    host.flush(list);
}

TEST(ClapState, Version1IsTheSettingsInTheEnginesUnitsUnderAChecksum)
{
    Host host;
    ASSERT_TRUE(host.create());
    const std::vector<uint8_t> bytes = saved(host);
    // 12 bytes of header, 13 slots of 4 bytes and a 4-byte checksum make 12 + 52 + 4 = 68. This is
    // an ASSERT because the reads below do no bounds check.
    ASSERT_EQ(bytes.size(), 68u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MRLC");
    EXPECT_EQ(wordAt(bytes, 4), 1u);
    EXPECT_EQ(wordAt(bytes, 8), 13u); // 13 slots, program 0
    for (int slot = 0; slot < kiln::stateCount; ++slot) {
        const kiln::ParameterInfo& info = kiln::describe(kiln::slotParameter(slot));
        SCOPED_TRACE(info.name);
        const float expected = controls::physical(info, factory::presets[0].values[slot]);
        EXPECT_EQ(floatAt(bytes, 12 + 4 * static_cast<size_t>(slot)), expected);
    }
    EXPECT_EQ(wordAt(bytes, 64), static_cast<uint32_t>(crc32(0, bytes.data(), 64)));

    // Mix is kept as the fraction, SC HPF as its corner in Hz, a program as its number.
    const auto* load = host.extension<clap::PluginPresetLoad>(clap::extPresetLoad);
    ASSERT_TRUE(load->fromLocation(host.plugin(), clap::presetLocationPlugin, nullptr, "5"));
    set(host, { { param::mix, 25.0 }, { param::sidechainFilter, 1.0 } });
    const std::vector<uint8_t> edited = saved(host);
    // The slot count sits in the low 16 bits and the program in the high 16. Editing parameters
    // after the preset load leaves the program at 5.
    EXPECT_EQ(wordAt(edited, 8), 13u | 5u << 16);
    EXPECT_EQ(floatAt(edited, 12 + 4 * 8), 0.25f);
    EXPECT_EQ(floatAt(edited, 12 + 4 * 7), 80.0f);
}

TEST(ClapState, SaveLoadSaveGivesTheSameBytesHoweverTheStreamsCutThem)
{
    Host source;
    ASSERT_TRUE(source.create());
    set(source,
        { { param::gain, 7.25 }, { param::threshold, -33.3 }, { param::attack, 1.234 },
            { param::release, 4.5 }, { param::timing, 2.0 }, { param::mix, 61.0 },
            { param::power, 0.0 }, { param::version, 0.0 }, { param::meter, 2.0 } });
    const std::vector<uint8_t> original = saved(source);
    // 3 and 7 do not divide 68, so a state offered whole ends in a short write of 2 or 5 bytes.
    for (size_t writeChunk : { size_t { 1 }, size_t { 3 }, size_t { 7 }, size_t { 68 } })
        EXPECT_EQ(saved(source, writeChunk), original) << writeChunk;
    for (size_t readChunk :
        { size_t { 1 }, size_t { 2 }, size_t { 5 }, size_t { 13 }, size_t { 1000 } }) {
        SCOPED_TRACE(readChunk);
        Host copy;
        ASSERT_TRUE(copy.create());
        Bytes bytes;
        bytes.data = original;
        bytes.chunk = readChunk;
        // Bytes after the state are not the plug-in's: it reads no further.
        bytes.data.push_back(0xAB);
        ASSERT_TRUE(copy.load(bytes));
        // The stream holds 69 bytes. Stopping at 68 shows the extra one was left alone, even with
        // a chunk of 1000 that could have handed it over.
        EXPECT_EQ(bytes.readAt, original.size());
        EXPECT_EQ(saved(copy), original);
        for (int i = 0; i < kiln::parameterCount; ++i) {
            if (kiln::parameterTable[i].kind != kiln::Kind::reading) {
                EXPECT_EQ(copy.value(idOf(i)), source.value(idOf(i)))
                    << kiln::parameterTable[i].name;
            }
        }
    }
    EXPECT_TRUE(source.violations().empty());
}

TEST(ClapState, ADamagedOrForeignStateIsRefusedAndChangesNothing)
{
    Host host;
    ASSERT_TRUE(host.create());
    set(host, { { param::gain, 3.0 }, { param::ratio, 8.0 } });
    // Taken after the edits, so refused loads are compared with changed settings and not with
    // those of a fresh plug-in.
    const std::vector<uint8_t> before = saved(host);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    for (size_t i = 0; i < before.size(); ++i) {
        std::vector<uint8_t> flipped = before;
        // Only one bit changes. CRC-32 catches any single-bit error, whether it falls in the
        // contents or in the checksum itself.
        flipped[i] ^= 0x10;
        cases.emplace_back("byte " + std::to_string(i) + " flipped", flipped);
    }
    // Lengths run from 0 to 67, so an empty stream is among the cases.
    for (size_t n = 0; n < before.size(); ++n)
        cases.emplace_back("cut to " + std::to_string(n),
            std::vector<uint8_t>(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(n)));
    // Well sealed, but not a state this plug-in wrote.
    auto sealedWith = [&](size_t at, uint32_t word) {
        // Each case starts from a fresh copy and replaces one word. Resealing makes the checksum
        // right again, so the refusal has to come from a check of the contents.
        std::vector<uint8_t> b = before;
        putWord(b, at, word);
        seal(b);
        return b;
    };
    auto withValue = [&](int parameter, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Values lie in slot order, not in table order, so the offset goes through the table's
        // slot.
        return sealedWith(12 + 4 * static_cast<size_t>(kiln::parameterTable[parameter].slot), bits);
    };
    cases.emplace_back("the VST 2 chunk's identity", sealedWith(0, 0x514D5256u));
    cases.emplace_back("version 0", sealedWith(4, 0));
    cases.emplace_back("version 2", sealedWith(4, 2));
    cases.emplace_back("12 slots", sealedWith(8, 12));
    cases.emplace_back("program 12", sealedWith(8, 13u | 12u << 16));
    cases.emplace_back("Thresh 25 dB", withValue(param::threshold, 25.0f));
    cases.emplace_back("Mix as percent", withValue(param::mix, 50.0f));
    // NaN compares false with every bound, so testing only for below the minimum or above the
    // maximum would let it pass.
    cases.emplace_back("Gain NaN", withValue(param::gain, std::nanf("")));
    cases.emplace_back("Attack infinite", withValue(param::attack, INFINITY));
    cases.emplace_back("Timing between detents", withValue(param::timing, 1.5f));
    cases.emplace_back("SC HPF 100 Hz", withValue(param::sidechainFilter, 100.0f));
    cases.emplace_back("SC Src 1", withValue(param::sidechainSource, 1.0f));
    cases.emplace_back("Power 0.5", withValue(param::power, 0.5f));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Bytes bytes;
        bytes.data = c.second;
        EXPECT_FALSE(host.load(bytes));
        // One host takes the cases in turn, so this is checked after each: a change let in by one
        // would spoil the next.
        EXPECT_EQ(saved(host), before);
    }
    // A stream that fails.
    const clap::InputStream failing
        = { nullptr, [](const clap::InputStream*, void*, uint64_t) -> int64_t { return -1; } };
    // Host::load builds its stream from Bytes, which has no way to report an error, so the
    // extension is called directly with a hand-made stream.
    const auto* state = host.extension<clap::PluginState>(clap::extState);
    EXPECT_FALSE(state->load(host.plugin(), &failing));
    // Takes nothing on each call. A save that simply looped until its bytes were gone would not
    // return, so 0 has to count as failure.
    const clap::OutputStream full = { nullptr,
        [](const clap::OutputStream*, const void*, uint64_t) -> int64_t { return 0; } };
    EXPECT_FALSE(state->save(host.plugin(), &full));
    EXPECT_EQ(saved(host), before);
}

// A state loaded while the plug-in runs is what the next block plays.
TEST(ClapState, LoadedWhileActiveTakesEffectAtTheNextBlock)
{
    Host source;
    ASSERT_TRUE(source.create());
    set(source, { { param::threshold, -38.0 }, { param::ratio, 10.0 } });
    Bytes bytes;
    ASSERT_TRUE(source.save(bytes));

    const Stereo in = testhost::noise(2048, 0.9f, testhost::testSeed());
    // One host loads the state before activation and the other after it. Equal output over the
    // whole first block means the late load leaves no trace of the earlier settings.
    Host live, prepared;
    ASSERT_TRUE(live.create() && prepared.create());
    ASSERT_TRUE(prepared.load(bytes));
    ASSERT_TRUE(live.activate(48000.0) && prepared.activate(48000.0));
    Stereo a = in, b = in, outA(2048), outB(2048);
    // The first load moved readAt to the end; without this rewind the second would find an empty
    // stream.
    bytes.readAt = 0;
    ASSERT_TRUE(live.load(bytes));
    live.process(a, outA);
    prepared.process(b, outB);
    EXPECT_TRUE(testhost::operator==(outA, outB));
    EXPECT_TRUE(live.violations().empty());
}

} // namespace
