#include "Settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Plugin.h"

namespace render {

namespace {

// Points of the sweep that finds what a parameter shows and where its
// detents are; a parameter with few distinct stored values among them is
// stepped.
constexpr int sweepPoints = 1000;
constexpr size_t mostDetents = 64;
constexpr int edgeSteps = 30;
constexpr float sameValue = 1e-6f;
// Texts besides numbers that a message names.
constexpr size_t mostWords = 4;

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Lower case without spaces: "80 Hz" and "80hz" compare equal.
std::string folded(const std::string& s)
{
    std::string out;
    for (char c : lower(s))
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

// A text split into its leading number and the rest; false when it does
// not start with a finite number.
bool splitNumber(const std::string& text, double& number, std::string& rest)
{
    std::string t = trimmed(text);
    if (t.empty()
        || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-' || t[0] == '+'
            || t[0] == '.'))
        return false;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || !std::isfinite(v))
        return false;
    number = v;
    rest = trimmed(end);
    return true;
}

// "%g" of a value in messages: "-0.1", "220".
std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

struct Sample {
    float x;
    float stored;
    std::string shown;
};

std::vector<Sample> sweep(Parameters& p, int index)
{
    std::vector<Sample> samples;
    samples.reserve(sweepPoints + 1);
    for (int i = 0; i <= sweepPoints; ++i) {
        float x = static_cast<float>(i) / static_cast<float>(sweepPoints);
        p.setValue(index, x);
        samples.push_back(Sample { x, p.value(index), p.display(index) });
    }
    return samples;
}

// The distinct values a parameter stores across the sweep, when they are
// few enough for it to be stepped; empty for a continuous one.
std::vector<float> detentsOf(const std::vector<Sample>& samples)
{
    std::vector<float> detents;
    for (const Sample& s : samples) {
        bool known = false;
        for (float d : detents)
            known = known || std::fabs(d - s.stored) <= sameValue;
        if (!known)
            detents.push_back(s.stored);
        if (detents.size() > mostDetents)
            return {};
    }
    std::sort(detents.begin(), detents.end());
    return detents;
}

// Whether what the plug-in shows is what the user wrote: the same text, the
// text with its unit, or the same number followed by nothing, the unit or
// the text's own suffix ("4:1" for "4.0:1").
bool sameText(const std::string& wanted, const std::string& shown, const std::string& unit)
{
    std::string w = folded(wanted);
    return w == folded(shown) || w == folded(shown + unit);
}

bool suffixFits(const std::string& rest, const std::string& shownRest, const std::string& unit)
{
    std::string r = folded(rest);
    return r.empty() || r == folded(unit) || r == folded(shownRest)
        || r == folded(shownRest + unit);
}

// The middle of the stretch of values around samples[at] that show what
// `same` accepts (the value a rounded text stands for, not the edge of its
// rounding), or the end of the range where the stretch reaches it.
float middleOfStretch(Parameters& p, int index, const std::vector<Sample>& samples, size_t at,
    const std::function<bool(const std::string&)>& same)
{
    size_t first = at, last = at;
    while (first > 0 && same(samples[first - 1].shown))
        --first;
    while (last + 1 < samples.size() && same(samples[last + 1].shown))
        ++last;
    if (first == 0)
        return 0.0f;
    if (last + 1 == samples.size())
        return 1.0f;
    // Each edge lies between a sample inside the stretch and one outside.
    auto edge = [&](float inside, float outside) {
        for (int i = 0; i < edgeSteps; ++i) {
            float mid = 0.5f * (outside + inside);
            p.setValue(index, mid);
            (same(p.display(index)) ? inside : outside) = mid;
        }
        return inside;
    };
    float low = edge(samples[first].x, samples[first - 1].x);
    float high = edge(samples[last].x, samples[last + 1].x);
    return 0.5f * (low + high);
}

std::string listOfTexts(Parameters& p, int index, const std::vector<float>& detents)
{
    std::string out;
    for (float d : detents) {
        p.setValue(index, d);
        out += (out.empty() ? "" : ", ") + p.display(index);
    }
    return out;
}

// What the user asked for: the text, and its leading number and the rest
// where it starts with one.
struct Wanted {
    std::string text;
    bool numeric = false;
    double number = 0.0;
    std::string rest;

    explicit Wanted(const std::string& t)
        : text(t)
    {
        numeric = splitNumber(text, number, rest);
    }
};

// The parameter being set, with its name and unit as read before the sweep
// (a plug-in's unit may follow its value).
struct Target {
    int index;
    std::string name, unit;
};

// A stepped control: the detent whose text is the one wanted, or the same
// number with a suffix that fits.
bool findDetent(Parameters& p, const Target& t, const Wanted& wanted,
    const std::vector<float>& detents, float& result, std::string& error)
{
    const int index = t.index;
    const std::string& unit = t.unit;
    for (float d : detents) {
        p.setValue(index, d);
        std::string shown = p.display(index);
        double shownNumber = 0.0;
        std::string shownRest;
        if (sameText(wanted.text, shown, unit)
            || (wanted.numeric && splitNumber(shown, shownNumber, shownRest)
                && std::fabs(shownNumber - wanted.number)
                    <= 1e-9 * std::max(1.0, std::fabs(wanted.number))
                && suffixFits(wanted.rest, shownRest, unit))) {
            result = d;
            return true;
        }
    }
    error
        = t.name + " never shows '" + wanted.text + "'; it shows " + listOfTexts(p, index, detents);
    return false;
}

// The numbers a continuous control shows across the sweep: their span, the
// finest step between neighbours, the texts besides numbers, and the
// sample that shows the number nearest the one wanted.
struct ShownNumbers {
    double lowest = HUGE_VAL, highest = -HUGE_VAL, finestStep = HUGE_VAL;
    std::string lowestShown, highestShown;
    std::vector<std::string> words;
    size_t best;
    double bestDistance = HUGE_VAL;
};

ShownNumbers surveyNumbers(
    const std::vector<Sample>& samples, const Wanted& wanted, const std::string& unit)
{
    ShownNumbers n;
    n.best = samples.size();
    double previous = NAN;
    for (size_t i = 0; i < samples.size(); ++i) {
        double shown = 0.0;
        std::string shownRest;
        if (!splitNumber(samples[i].shown, shown, shownRest)) {
            previous = NAN;
            // The texts it shows besides numbers ("OFF" at an end).
            if (n.words.size() < mostWords
                && std::find(n.words.begin(), n.words.end(), samples[i].shown) == n.words.end())
                n.words.push_back(samples[i].shown);
            continue;
        }
        // "0.0" rather than "-0.0" at an end.
        if (shown < n.lowest || (shown == n.lowest && n.lowestShown[0] == '-')) {
            n.lowest = shown;
            n.lowestShown = samples[i].shown;
        }
        if (shown > n.highest || (shown == n.highest && n.highestShown[0] == '-')) {
            n.highest = shown;
            n.highestShown = samples[i].shown;
        }
        if (std::isfinite(previous) && shown != previous)
            n.finestStep = std::min(n.finestStep, std::fabs(shown - previous));
        previous = shown;
        if (wanted.numeric && suffixFits(wanted.rest, shownRest, unit)
            && std::fabs(shown - wanted.number) < n.bestDistance) {
            n.bestDistance = std::fabs(shown - wanted.number);
            n.best = i;
        }
    }
    return n;
}

// A continuous control: the middle of the values that show the text
// wanted, or else the number shown nearest the one wanted, when it is
// within a step of the display.
bool findContinuous(Parameters& p, const Target& t, const Wanted& wanted,
    const std::vector<Sample>& samples, float& result, std::string& error)
{
    const int index = t.index;
    const std::string& name = t.name;
    const std::string& unit = t.unit;
    for (size_t i = 0; i < samples.size(); ++i)
        if (sameText(wanted.text, samples[i].shown, unit)) {
            result = middleOfStretch(p, index, samples, i,
                [&](const std::string& shown) { return sameText(wanted.text, shown, unit); });
            return true;
        }
    const ShownNumbers n = surveyNumbers(samples, wanted, unit);
    std::string range = "numbers from " + n.lowestShown + " to " + n.highestShown
        + (unit.empty() ? "" : " " + unit);
    for (const std::string& word : n.words)
        range += " or " + word;
    if (!wanted.numeric || n.best == samples.size()) {
        error = name + " never shows '" + wanted.text + "'";
        if (n.lowest <= n.highest) {
            error += "; it shows " + range;
        } else if (!n.words.empty()) {
            error += "; it shows " + n.words.front();
            for (size_t i = 1; i < n.words.size(); ++i)
                error += ", " + n.words[i];
        }
        return false;
    }
    // Outside the numbers shown, or further than a step of the display from
    // every one of them (between values that are never shown).
    double slack = std::isfinite(n.finestStep) ? n.finestStep : 0.0;
    if (wanted.number < n.lowest || wanted.number > n.highest || n.bestDistance > slack) {
        error = name + " shows " + range + "; '" + wanted.text + "' is not among them";
        return false;
    }
    // "-0.0" and "0.0" are one number: the stretch is of the number shown.
    double bestShown = 0.0;
    std::string ignored;
    splitNumber(samples[n.best].shown, bestShown, ignored);
    result = middleOfStretch(p, index, samples, n.best, [&](const std::string& shown) {
        double v = 0.0;
        std::string r;
        return splitNumber(shown, v, r) && v == bestShown;
    });
    return true;
}

// Finds the normalised value that shows `wanted`; false with a reason.
bool findShownValue(
    Parameters& p, int index, const std::string& wanted, float& result, std::string& error)
{
    const Target target { index, p.name(index), p.unit(index) };
    const std::vector<Sample> samples = sweep(p, index);
    const std::vector<float> detents = detentsOf(samples);
    if (!detents.empty())
        return findDetent(p, target, Wanted(wanted), detents, result, error);
    return findContinuous(p, target, Wanted(wanted), samples, result, error);
}

int findParameter(const Parameters& p, const std::string& name)
{
    for (int i = 0; i < p.count(); ++i)
        if (p.name(i) == name)
            return i;
    for (int i = 0; i < p.count(); ++i)
        if (lower(p.name(i)) == lower(name))
            return i;
    char* end = nullptr;
    long number = std::strtol(name.c_str(), &end, 10);
    if (!name.empty() && *end == '\0' && number >= 0 && number < p.count())
        return static_cast<int>(number);
    return -1;
}

// The settable parameter that NAME=VALUE names, and its value text; -1 with
// a reason that starts with the option as given.
int settingTarget(Parameters& p, const std::string& option, const std::string& setting,
    std::string& valueText, std::string& error)
{
    size_t eq = setting.find('=');
    std::string name = setting.substr(0, eq);
    valueText = eq == std::string::npos ? "" : trimmed(setting.substr(eq + 1));
    int index = findParameter(p, name);
    if (index < 0) {
        error = option + " " + setting + ": the plug-in has no parameter named '" + name
            + "'; --list shows them";
        return -1;
    }
    if (!p.settable(index)) {
        error = option + " " + setting + ": " + p.name(index)
            + " is a reading, or a control the plug-in does not let hosts change; it cannot be set";
        return -1;
    }
    return index;
}

// The settable parameter a setting names by its name or symbol, case
// ignored; -1 if there is none.
int findControlInput(const host::Plugin& plugin, const std::string& name)
{
    for (int i = 0; i < plugin.parameterCount(); ++i)
        if (plugin.parameterSettable(i)
            && (lower(plugin.parameterInfo(i).symbol) == name
                || lower(plugin.parameterName(i)) == name))
            return i;
    return -1;
}

// "0 Fixed, 1 Manual, 2 Fix+Man".
std::string listOfPositions(const host::ParameterInfo& info)
{
    std::string out;
    for (const host::Position& point : info.positions)
        out += (out.empty() ? "" : ", ") + number(point.value) + " " + point.label;
    return out;
}

// The value a position of an enumeration stands for, if value is one.
bool nearPosition(const host::ParameterInfo& info, double value, float& position)
{
    for (const host::Position& point : info.positions) {
        const double at = static_cast<double>(point.value);
        if (std::fabs(value - at) <= 1e-6 * std::max(1.0, std::fabs(at))) {
            position = point.value;
            return true;
        }
    }
    return false;
}

// A value text as the control takes it: a position's label, or a number in
// its units (which may follow it: "-20 dB", "50%") that fits the control.
bool physicalValue(const host::Plugin& plugin, int index, const std::string& setting,
    const std::string& text, float& result, std::string& error)
{
    const host::ParameterInfo info = plugin.parameterInfo(index);
    const std::string name = plugin.parameterName(index);
    const std::string unit = plugin.parameterUnit(index);
    for (const host::Position& point : info.positions)
        if (lower(point.label) == lower(text) && !text.empty()) {
            result = point.value;
            return true;
        }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const bool numeric = end != text.c_str() && std::isfinite(value)
        && (folded(end).empty() || folded(end) == folded(unit));
    const std::string range
        = number(info.lo) + " to " + number(info.hi) + (unit.empty() ? "" : " ") + unit;
    // A plug-in that reads its own texts takes them as it shows them.
    if (!numeric && plugin.parseValue(index, text, result))
        return true;
    if (!numeric) {
        error = "--set " + setting + ": give a number in the port's units (" + range + ")"
            + (info.positions.empty() ? "" : " or the name of one of its positions");
        return false;
    }
    // An enumeration (a toggle too) takes its positions only.
    if (info.enumeration) {
        if (nearPosition(info, value, result))
            return true;
        error = "--set " + setting + ": " + name
            + " takes one of its positions: " + listOfPositions(info);
        return false;
    }
    if (value < static_cast<double>(info.lo) || value > static_cast<double>(info.hi)) {
        error = "--set " + setting + ": " + name + " takes " + range;
        return false;
    }
    result = static_cast<float>(value);
    return true;
}

} // namespace

PluginParameters::PluginParameters(host::Plugin& plugin)
    : plugin_(plugin)
{
}

int PluginParameters::count() const
{
    return plugin_.parameterCount();
}

std::string PluginParameters::name(int index) const
{
    return plugin_.parameterName(index);
}

std::string PluginParameters::unit(int index) const
{
    return plugin_.parameterUnit(index);
}

std::string PluginParameters::display(int index) const
{
    return plugin_.parameterText(index);
}

float PluginParameters::value(int index) const
{
    return plugin_.normalised(index);
}

void PluginParameters::setValue(int index, float normalised)
{
    plugin_.setNormalised(index, normalised);
}

bool PluginParameters::settable(int index) const
{
    return plugin_.parameterSettable(index);
}

bool showsNumber(const std::string& display)
{
    double number = 0.0;
    std::string rest;
    return splitNumber(display, number, rest);
}

bool applySetting(Parameters& p, const std::string& setting, std::string& error)
{
    std::string valueText;
    int index = settingTarget(p, "--set", setting, valueText, error);
    if (index < 0)
        return false;
    if (valueText.empty()) {
        error = "--set " + setting + ": give a value as the plug-in shows it; --list shows them";
        return false;
    }
    const float before = p.value(index);
    float target = 0.0f;
    if (!findShownValue(p, index, valueText, target, error)) {
        error = "--set " + setting + ": " + error;
        p.setValue(index, before);
        return false;
    }
    // A stepped control's target is one of the values it stores, so it
    // lands there wherever it was before.
    p.setValue(index, target);
    return true;
}

bool applyNormalisedSetting(Parameters& p, const std::string& setting, std::string& error)
{
    std::string valueText;
    int index = settingTarget(p, "--set-normalised", setting, valueText, error);
    if (index < 0)
        return false;
    char* end = nullptr;
    double normalised = std::strtod(valueText.c_str(), &end);
    if (valueText.empty() || *end != '\0' || !(normalised >= 0.0 && normalised <= 1.0)) {
        error = "--set-normalised " + setting
            + ": give a number from 0 to 1, the host's normalised value (--set takes the value "
              "as the plug-in shows it)";
        return false;
    }
    float target = static_cast<float>(normalised);
    p.setValue(index, target);
    // Taken as sent: a continuous control. Otherwise it is stepped, and
    // where it lands may depend on where it was; the detent nearest the
    // value does not.
    if (std::fabs(p.value(index) - target) <= sameValue)
        return true;
    std::vector<float> detents = detentsOf(sweep(p, index));
    if (!detents.empty()) {
        float nearest = detents.front();
        for (float d : detents)
            if (std::fabs(d - target) <= std::fabs(nearest - target))
                nearest = d;
        target = nearest;
    }
    p.setValue(index, target);
    return true;
}

bool applyPhysicalSetting(host::Plugin& plugin, const std::string& setting, std::string& error)
{
    const size_t eq = setting.find('=');
    const std::string text = eq == std::string::npos ? "" : setting.substr(eq + 1);
    const int index = findControlInput(plugin, lower(setting.substr(0, eq)));
    if (index < 0) {
        error = "--set " + setting + ": the plug-in has no control input named '"
            + setting.substr(0, eq) + "'; --list shows them";
        return false;
    }
    float value = 0.0f;
    if (!physicalValue(plugin, index, setting, text, value, error))
        return false;
    if (!plugin.setPhysical(index, value)) {
        error = "--set " + setting + ": the plug-in refused the value";
        return false;
    }
    return true;
}

} // namespace render
