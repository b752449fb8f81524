// The one description of Marrowlight's parameters: one record each, holding
// what it is called, its unit, its physical range, how a host's 0..1 value
// becomes that range, its detents, its OFF point, how it is shown, its
// default, and the identifiers each plug-in format's hosts store for it.
// The engine reads the ranges, fallbacks and OFF points when it conditions
// its Parameters; the plug-in shells, the LV2 description generator, the
// factory programs, the fuzzers, the soak and the tests read the rest.
//
// The identifiers hosts store in their sessions (the VST 2 index, the state
// slot, the LV2 port index and symbol, the CLAP parameter id, and below the
// LV2 URI, the ports that are no parameter, the CLAP plug-in id and the CLAP
// host bypass) are written as literals, never computed from a
// position: a parameter added later takes new ones and renumbers nothing.
// tests/shell/StoredFormatTest.cpp pins today's values.
#pragma once

#include <cstddef>

namespace kiln {

// The parameter indexes, which are the VST 2 indexes: hosts store them.
namespace parameter {
enum : int {
    gain = 0,
    ratio = 1,
    threshold = 2,
    attack = 3,
    release = 4,
    timing = 5,
    sidechainSource = 6,
    sidechainFilter = 7,
    mix = 8,
    power = 9,
    bypass = 10,
    grReading = 11,
    inputReading = 12,
    outputReading = 13,
    version = 14,
    meter = 15,
    needle = 16,
    active = 17,
    none = -1, // for what no parameter sets
};
} // namespace parameter

// What a host may do with a parameter: a continuous control is stored as
// sent (after clamping), a stepped one snaps to its detents, a fixed one is
// always at its first detent, and a reading is written only by the audio path.
enum class Kind { continuous, stepped, fixed, reading };

// How a normalised value n in 0..1 becomes the physical value:
// linear lo + n (hi - lo); logarithmic lo (hi / lo)^n; steps picks detent
// lround(span n), halves upward; toggle is on only above one half, so 0.5 is
// off; none for what is not mapped (the readings).
enum class Mapping { linear, logarithmic, steps, toggle, none };

enum class Unit { none, db, ratio, ms, s, hz, percent };

// Where a control switches its stage off: at or below the point (Gain), at
// or above it (Thresh), or nowhere.
enum class Off { none, atOrBelow, atOrAbove };

struct ParameterInfo {
    const char* name = ""; // at most 7 characters: hosts show it in an 8-byte field
    const char* label = ""; // unit label beside the value, at most 7 characters
    Unit unit = Unit::none;
    Kind kind = Kind::reading;
    Mapping mapping = Mapping::none;
    // The physical range: the mapping's ends and the engine's clamp; a
    // reading's span of 0..1 as a host sees it.
    float lo = 0.0f, hi = 0.0f;
    int span = 0; // steps between the first and last detent; 0 when continuous
    const float* stepValues = nullptr; // physical value of each detent (span + 1 of them)
    const char* const* stepNames = nullptr; // text of each detent
    Off off = Off::none;
    float offPoint = 0.0f;
    const char* format = "%.0f"; // printf format of the shown value
    float displayScale = 1.0f; // the shown value is the physical one times this
    // Normalised, as a host sees it: what a new instance holds. Factory
    // program 0 is made of these.
    float defaultValue = 0.0f;
    // Physical: what the engine takes in place of a value that is not
    // finite, and what a new engine is set to (the initialisers of
    // Parameters); a reading's value before any audio.
    float fallback = 0.0f;
    bool automatable = true;
    // What hosts store.
    int vst2Index = -1;
    int slot = -1; // place in programs and stored state; none for the readings
    int lv2Port = -1;
    const char* lv2Symbol = nullptr; // a C identifier
    int clapId = -1; // the CLAP parameter id
    int vst3Id = -1; // a VST 3 parameter id (ParamID)
};

// A row of the table, written as named steps so that every fact stands
// beside its name. Each step answers a copy with its fields set.
struct Row {
    ParameterInfo info;

    constexpr operator ParameterInfo() const { return info; }

    constexpr Row vst2Index(int index) const
    {
        Row r = *this;
        r.info.vst2Index = index;
        return r;
    }
    constexpr Row slot(int place) const
    {
        Row r = *this;
        r.info.slot = place;
        return r;
    }
    constexpr Row lv2Port(int index, const char* symbol) const
    {
        Row r = *this;
        r.info.lv2Port = index;
        r.info.lv2Symbol = symbol;
        return r;
    }
    constexpr Row clapId(int id) const
    {
        Row r = *this;
        r.info.clapId = id;
        return r;
    }
    constexpr Row vst3Id(int id) const
    {
        Row r = *this;
        r.info.vst3Id = id;
        return r;
    }
    constexpr Row name(const char* text) const
    {
        Row r = *this;
        r.info.name = text;
        return r;
    }
    constexpr Row unit(Unit u, const char* label) const
    {
        Row r = *this;
        r.info.unit = u;
        r.info.label = label;
        return r;
    }
    constexpr Row linear(float lo, float hi) const { return continuous(Mapping::linear, lo, hi); }
    constexpr Row logarithmic(float lo, float hi) const
    {
        return continuous(Mapping::logarithmic, lo, hi);
    }
    // Detents: the range runs from the first detent's value to the last's.
    template <std::size_t n>
    constexpr Row steps(const float (&values)[n], const char* const (&names)[n]) const
    {
        return detents(Kind::stepped, Mapping::steps, values, names);
    }
    template <std::size_t n>
    constexpr Row toggle(const float (&values)[n], const char* const (&names)[n]) const
    {
        static_assert(n == 2, "a toggle has two positions");
        return detents(Kind::stepped, Mapping::toggle, values, names);
    }
    template <std::size_t n>
    constexpr Row fixed(const float (&values)[n], const char* const (&names)[n]) const
    {
        return detents(Kind::fixed, Mapping::steps, values, names);
    }
    constexpr Row reading(float lo, float hi) const
    {
        Row r = *this;
        r.info.kind = Kind::reading;
        r.info.mapping = Mapping::none;
        r.info.lo = lo;
        r.info.hi = hi;
        r.info.automatable = false;
        return r;
    }
    constexpr Row off(Off where, float point) const
    {
        Row r = *this;
        r.info.off = where;
        r.info.offPoint = point;
        return r;
    }
    constexpr Row shown(const char* format, float scale = 1.0f) const
    {
        Row r = *this;
        r.info.format = format;
        r.info.displayScale = scale;
        return r;
    }
    constexpr Row defaultValue(float normalised) const
    {
        Row r = *this;
        r.info.defaultValue = normalised;
        return r;
    }
    constexpr Row fallback(float physical) const
    {
        Row r = *this;
        r.info.fallback = physical;
        return r;
    }
    constexpr Row automatable(bool yes) const
    {
        Row r = *this;
        r.info.automatable = yes;
        return r;
    }

private:
    constexpr Row continuous(Mapping mapping, float lo, float hi) const
    {
        Row r = *this;
        r.info.kind = Kind::continuous;
        r.info.mapping = mapping;
        r.info.lo = lo;
        r.info.hi = hi;
        return r;
    }
    template <std::size_t n>
    constexpr Row detents(
        Kind kind, Mapping mapping, const float (&values)[n], const char* const (&names)[n]) const
    {
        Row r = *this;
        r.info.kind = kind;
        r.info.mapping = mapping;
        r.info.lo = values[0];
        r.info.hi = values[n - 1];
        r.info.span = static_cast<int>(n - 1);
        r.info.stepValues = values;
        r.info.stepNames = names;
        return r;
    }
};

constexpr Row row()
{
    return Row {};
}

namespace detail {
inline constexpr float timingValues[] = { 0.0f, 1.0f, 2.0f };
inline constexpr const char* timingNames[] = { "Fixed", "Manual", "Fix+Man" };
inline constexpr float sourceValues[] = { 0.0f };
inline constexpr const char* sourceNames[] = { "Int" };
// The side-chain plug-in's key: the main input, or the key input.
inline constexpr float keyedSourceValues[] = { 0.0f, 1.0f };
inline constexpr const char* keyedSourceNames[] = { "Int", "Ext" };
// The side-chain high-pass corners of the three detents, in Hz; 0 is off.
inline constexpr float filterValues[] = { 0.0f, 80.0f, 220.0f };
inline constexpr const char* filterNames[] = { "OFF", "80", "220" };
inline constexpr float toggleValues[] = { 0.0f, 1.0f };
inline constexpr const char* switchNames[] = { "OFF", "ON" };
// Stored 1 for Modern: the voicing the programs and a new instance use.
inline constexpr const char* versionNames[] = { "Vintage", "Modern" };
inline constexpr float meterValues[] = { 0.0f, 1.0f, 2.0f };
inline constexpr const char* meterNames[] = { "Input", "GR", "Output" };
} // namespace detail

// In VST 2 index order. Each default is factory program 0's value, the
// normalised value the program has always held. The fallback is the
// engine's own starting point and is not program 0 (a vocal program, not a
// neutral setting): Ratio, Thresh, Attack, Release and SC HPF differ.
// clang-format off
inline constexpr ParameterInfo parameterTable[] = {
    row().vst2Index(0).slot(0).lv2Port(4, "gain").clapId(0).vst3Id(0).name("Gain").unit(Unit::db, "dB")
        .linear(-0.1f, 30.0f).off(Off::atOrBelow, -0.05f).shown("%.1f")
        .defaultValue(0.003322259f).fallback(0.0f),
    row().vst2Index(1).slot(1).lv2Port(5, "ratio").clapId(1).vst3Id(1).name("Ratio").unit(Unit::ratio, "")
        .linear(2.0f, 10.0f).shown("%.1f:1")
        .defaultValue(0.5f).fallback(4.0f),
    row().vst2Index(2).slot(2).lv2Port(6, "threshold").clapId(2).vst3Id(2).name("Thresh").unit(Unit::db, "dB")
        .linear(-40.0f, 20.0f).off(Off::atOrAbove, 19.95f).shown("%.1f")
        .defaultValue(0.49166667f).fallback(-20.0f),
    row().vst2Index(3).slot(3).lv2Port(7, "attack").clapId(3).vst3Id(3).name("Attack").unit(Unit::ms, "ms")
        .logarithmic(0.5f, 300.0f).shown("%.1f")
        .defaultValue(0.605f).fallback(10.0f),
    row().vst2Index(4).slot(4).lv2Port(8, "release").clapId(4).vst3Id(4).name("Release").unit(Unit::s, "s")
        .logarithmic(0.05f, 10.0f).shown("%.2f")
        .defaultValue(0.3f).fallback(0.3f),
    row().vst2Index(5).slot(5).lv2Port(9, "timing").clapId(5).vst3Id(5).name("Timing").unit(Unit::none, "")
        .steps(detail::timingValues, detail::timingNames).shown("%.0f")
        .defaultValue(0.5f).fallback(1.0f),
    row().vst2Index(6).slot(6).lv2Port(10, "sc_source").clapId(6).vst3Id(6).name("SC Src").unit(Unit::none, "")
        .fixed(detail::sourceValues, detail::sourceNames).shown("%.0f").automatable(false)
        .defaultValue(0.0f).fallback(0.0f),
    row().vst2Index(7).slot(7).lv2Port(11, "sc_hpf").clapId(7).vst3Id(7).name("SC HPF").unit(Unit::hz, "Hz")
        .steps(detail::filterValues, detail::filterNames).shown("%.0f")
        .defaultValue(1.0f).fallback(0.0f),
    row().vst2Index(8).slot(8).lv2Port(12, "mix").clapId(8).vst3Id(8).name("Mix").unit(Unit::percent, "%")
        .linear(0.0f, 1.0f).shown("%.0f", 100.0f)
        .defaultValue(1.0f).fallback(1.0f),
    row().vst2Index(9).slot(9).lv2Port(13, "power").clapId(9).vst3Id(9).name("Power").unit(Unit::none, "")
        .toggle(detail::toggleValues, detail::switchNames).shown("%.0f")
        .defaultValue(1.0f).fallback(1.0f),
    row().vst2Index(10).slot(10).lv2Port(14, "bypass").clapId(10).vst3Id(10).name("Bypass").unit(Unit::none, "")
        .toggle(detail::toggleValues, detail::switchNames).shown("%.0f")
        .defaultValue(0.0f).fallback(0.0f),
    row().vst2Index(11).lv2Port(18, "gr").clapId(11).vst3Id(11).name("GR").unit(Unit::db, "dB")
        .reading(0.0f, 30.0f).shown("%.1f")
        .defaultValue(0.0f).fallback(0.0f),
    row().vst2Index(12).lv2Port(19, "input").clapId(12).vst3Id(12).name("Input").unit(Unit::db, "dB")
        .reading(-60.0f, 6.0f).shown("%.1f")
        .defaultValue(0.0f).fallback(-180.0f),
    row().vst2Index(13).lv2Port(20, "output").clapId(13).vst3Id(13).name("Output").unit(Unit::db, "dB")
        .reading(-60.0f, 6.0f).shown("%.1f")
        .defaultValue(0.0f).fallback(-180.0f),
    row().vst2Index(14).slot(11).lv2Port(15, "version").clapId(14).vst3Id(14).name("Version").unit(Unit::none, "")
        .steps(detail::toggleValues, detail::versionNames).shown("%.0f")
        .defaultValue(1.0f).fallback(1.0f),
    row().vst2Index(15).slot(12).lv2Port(16, "meter").clapId(15).vst3Id(15).name("Meter").unit(Unit::none, "")
        .steps(detail::meterValues, detail::meterNames).shown("%.0f")
        .defaultValue(0.5f).fallback(1.0f),
    row().vst2Index(16).lv2Port(21, "needle").clapId(16).vst3Id(16).name("Needle").unit(Unit::none, "")
        .reading(0.0f, 1.0f).shown("%.3f")
        .defaultValue(1.0f).fallback(1.0f),
    row().vst2Index(17).lv2Port(22, "active").clapId(17).vst3Id(17).name("Active").unit(Unit::none, "")
        .reading(0.0f, 1.0f).shown("%.0f")
        .defaultValue(1.0f).fallback(1.0f),
};
// clang-format on

constexpr int parameterCount = static_cast<int>(sizeof parameterTable / sizeof parameterTable[0]);

// ---- The side-chain plug-in's parameters -----------------------------------
//
// The side-chain plug-in has the same parameters under the same indexes,
// slots, ports and symbols, but for SC Src, which it lets hosts switch
// between "Int" (the main input keys the detector) and "Ext" (the key input
// does). Its default is Int: a host that never connects the key input still
// gets a compressor working on its input.
inline constexpr ParameterInfo keyedSource
    = row()
          .vst2Index(6)
          .slot(6)
          .lv2Port(10, "sc_source")
          .clapId(6)
          .vst3Id(6)
          .name("SC Src")
          .unit(Unit::none, "")
          .steps(detail::keyedSourceValues, detail::keyedSourceNames)
          .shown("%.0f")
          .defaultValue(0.0f)
          .fallback(0.0f);

// A plug-in's whole parameter description, read like parameterTable.
struct ParameterSet {
    ParameterInfo info[parameterCount];
    constexpr const ParameterInfo& operator[](int index) const { return info[index]; }
    constexpr const ParameterInfo* begin() const { return info; }
    constexpr const ParameterInfo* end() const { return info + parameterCount; }
};

// The stereo and mono plug-ins' description (parameterTable), or, with a
// key input, the side-chain plug-in's.
constexpr ParameterSet parameterSet(bool keyInput)
{
    ParameterSet set {};
    for (int i = 0; i < parameterCount; ++i)
        set.info[i] = parameterTable[i];
    if (keyInput)
        set.info[parameter::sidechainSource] = keyedSource;
    return set;
}

namespace detail {
constexpr int countOf(Kind kind, bool wanted)
{
    int n = 0;
    for (const ParameterInfo& info : parameterTable)
        n += (info.kind == kind) == wanted ? 1 : 0;
    return n;
}
} // namespace detail

constexpr int stateCount = detail::countOf(Kind::reading, false); // what programs and state carry
constexpr int readingCount = detail::countOf(Kind::reading, true);
constexpr int controlCount = 11; // the front-panel controls, indexes 0..10

constexpr const ParameterInfo& describe(int index)
{
    return parameterTable[index];
}

// The parameter index of each state slot.
constexpr int slotParameter(int slot)
{
    for (int i = 0; i < parameterCount; ++i)
        if (parameterTable[i].slot == slot)
            return i;
    return parameter::none;
}

// The parameter index of the i-th reading, in parameter order.
constexpr int readingParameter(int i)
{
    for (int index = 0; index < parameterCount; ++index)
        if (parameterTable[index].kind == Kind::reading && i-- == 0)
            return index;
    return parameter::none;
}

// Whether a physical value lies at the parameter's OFF position.
constexpr bool isOff(const ParameterInfo& info, float value)
{
    return info.off == Off::atOrBelow ? value <= info.offPoint
                                      : (info.off == Off::atOrAbove && value >= info.offPoint);
}

// A level below this is shown as minus infinity.
constexpr float silentDb = -90.0f;

// ---- What LV2 hosts store besides the parameters ---------------------------

inline constexpr const char* lv2Uri = "urn:varnholt:marrowlight";

struct PortInfo {
    int lv2Port;
    const char* lv2Symbol;
    const char* name;
};

// Input left and right, then output left and right.
inline constexpr PortInfo lv2AudioPorts[4] = { { 0, "in_l", "In L" }, { 1, "in_r", "In R" },
    { 2, "out_l", "Out L" }, { 3, "out_r", "Out R" } };
// The host's own bypass switch (lv2:enabled) and the latency report.
inline constexpr PortInfo lv2EnabledPort = { 17, "enabled", "Enabled" };
inline constexpr PortInfo lv2LatencyPort = { 23, "latency", "Latency" };

constexpr int lv2PortCount = 4 + 2 + parameterCount;

// ---- What CLAP hosts store besides the parameters ----------------------------

// The plug-in's id, and the id of the host's own bypass, a parameter of the
// CLAP plug-in that is none of the table's.
inline constexpr const char* clapPluginId = "com.varnholt.marrowlight";
inline constexpr int clapHostBypassId = 18;

// ---- What VST 3 hosts store besides the parameters -------------------------

// The program-change parameter, which selects a factory program.
inline constexpr int vst3ProgramId = 64;

// ---- Checks of the table -----------------------------------------------------

namespace detail {
constexpr bool sameText(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool inVst2IndexOrder()
{
    for (int i = 0; i < parameterCount; ++i)
        if (parameterTable[i].vst2Index != i)
            return false;
    return true;
}

constexpr bool slotsAreConsistent()
{
    int seen[stateCount] = {};
    for (const ParameterInfo& info : parameterTable) {
        if ((info.slot < 0) != (info.kind == Kind::reading) || info.slot >= stateCount)
            return false;
        if (info.slot >= 0 && ++seen[info.slot] != 1)
            return false;
    }
    return true;
}

// Every LV2 port index from 0 to lv2PortCount - 1 once, every symbol once.
// Every parameter has a CLAP id, none twice, none the host bypass's.
constexpr bool clapIdsAreUnique()
{
    for (int i = 0; i < parameterCount; ++i) {
        if (parameterTable[i].clapId < 0 || parameterTable[i].clapId == clapHostBypassId)
            return false;
        for (int j = 0; j < i; ++j)
            if (parameterTable[i].clapId == parameterTable[j].clapId)
                return false;
    }
    return true;
}

constexpr bool lv2PortsAreConsistent()
{
    PortInfo ports[lv2PortCount] = { lv2AudioPorts[0], lv2AudioPorts[1], lv2AudioPorts[2],
        lv2AudioPorts[3], lv2EnabledPort, lv2LatencyPort };
    for (int i = 0; i < parameterCount; ++i)
        ports[6 + i]
            = { parameterTable[i].lv2Port, parameterTable[i].lv2Symbol, parameterTable[i].name };
    int seen[lv2PortCount] = {};
    for (int i = 0; i < lv2PortCount; ++i) {
        if (ports[i].lv2Port < 0 || ports[i].lv2Port >= lv2PortCount
            || ports[i].lv2Symbol == nullptr || ++seen[ports[i].lv2Port] != 1)
            return false;
        for (int j = 0; j < i; ++j)
            if (sameText(ports[i].lv2Symbol, ports[j].lv2Symbol))
                return false;
    }
    return true;
}

// Every VST 3 id once, the program's too, below the range hosts keep for
// themselves (the top bit).
constexpr bool vst3IdsAreConsistent()
{
    for (int i = 0; i < parameterCount; ++i) {
        const int id = parameterTable[i].vst3Id;
        if (id < 0 || id == vst3ProgramId)
            return false;
        for (int j = 0; j < i; ++j)
            if (parameterTable[j].vst3Id == id)
                return false;
    }
    return vst3ProgramId >= 0;
}

// A stored setting's default is a host's 0..1, its fallback within the clamp.
constexpr bool defaultsAreInRange()
{
    for (const ParameterInfo& info : parameterTable) {
        if (!(info.defaultValue >= 0.0f && info.defaultValue <= 1.0f))
            return false;
        if (info.kind != Kind::reading && !(info.fallback >= info.lo && info.fallback <= info.hi))
            return false;
    }
    return true;
}
} // namespace detail

static_assert(detail::inVst2IndexOrder(), "the table is in VST 2 index order, one row per index");
static_assert(detail::slotsAreConsistent(), "every stored setting has one slot, readings none");
static_assert(detail::lv2PortsAreConsistent(), "every LV2 port has one index and one symbol");
static_assert(detail::clapIdsAreUnique(), "every CLAP parameter has an id of its own");
static_assert(detail::vst3IdsAreConsistent(), "every VST 3 parameter id once");
static_assert(
    detail::defaultsAreInRange(), "a default outside 0..1 or a fallback outside the range");

} // namespace kiln
