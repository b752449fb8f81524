// --set NAME=VALUE. For a plug-in with normalised values (VST 2): the
// parameter by name or index, the value as the plug-in itself shows it
// ("-20", "50%", "80 Hz", "Manual"), found by searching the plug-in's own
// value texts; --set-normalised NAME=X takes the host's normalised value
// instead. Stepped controls land on a detent whatever they were set to
// before, so an option on a command line always gives the same result. For
// a plug-in with physical values (LV2): the control input by name or symbol,
// the value in its own units or a position's name.
#pragma once

#include <string>

namespace host {
class Plugin;
}

namespace render {

// A plug-in's parameters as the tool sets and reads them. Values are
// normalised (0 to 1); display is the text the plug-in shows for the current
// value, unit the text that follows it.
class Parameters {
public:
    virtual ~Parameters() = default;
    virtual int count() const = 0;
    virtual std::string name(int index) const = 0;
    virtual std::string unit(int index) const = 0;
    virtual std::string display(int index) const = 0;
    virtual float value(int index) const = 0;
    virtual void setValue(int index, float normalised) = 0;
    // False for what the plug-in only reports (a meter reading) or says a
    // host may not change.
    virtual bool settable(int index) const = 0;
};

// A plug-in's parameters through their normalised values.
class PluginParameters : public Parameters {
public:
    explicit PluginParameters(host::Plugin& plugin);
    int count() const override;
    std::string name(int index) const override;
    std::string unit(int index) const override;
    std::string display(int index) const override;
    float value(int index) const override;
    void setValue(int index, float normalised) override;
    bool settable(int index) const override;

private:
    host::Plugin& plugin_;
};

// Applies one NAME=VALUE, the value matched against what the plug-in shows:
// a number (its unit may follow) within the numbers it shows, or one of its
// texts. Answers false with a one-line reason, naming the range or the texts
// it shows, the parameter then as it was.
bool applySetting(Parameters& parameters, const std::string& setting, std::string& error);

// Applies one NAME=X, X the normalised value from 0 to 1; a stepped control
// lands on the detent nearest it. Answers false as applySetting does.
bool applyNormalisedSetting(Parameters& parameters, const std::string& setting, std::string& error);

// Applies one NAME=VALUE to a control input named by its name or symbol
// (case ignored); VALUE in its units within its range (the unit may follow
// the number), or the label of one of its positions; an enumeration or a
// toggle takes one of its positions only. Answers false as applySetting
// does, changing nothing.
bool applyPhysicalSetting(host::Plugin& plugin, const std::string& setting, std::string& error);

// Whether a value text starts with a number (so a unit may follow it).
bool showsNumber(const std::string& display);

} // namespace render
