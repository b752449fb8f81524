// The few pieces of JSON the tool prints for scripts: one object per run,
// written by hand so nothing beyond the standard library is needed.
#pragma once

#include <string>

namespace render {

// A quoted, escaped JSON string.
std::string jsonString(const std::string& s);
// A number, or null when it is not finite (silence in dBFS is -infinity,
// which JSON cannot hold).
std::string jsonNumber(double value);

// Builds one object: {"key": value, ...}; values are already JSON text.
class JsonObject {
public:
    JsonObject& add(const std::string& key, const std::string& jsonValue);
    JsonObject& add(const std::string& key, double value) { return add(key, jsonNumber(value)); }
    JsonObject& addText(const std::string& key, const std::string& text)
    {
        return add(key, jsonString(text));
    }
    JsonObject& addBool(const std::string& key, bool value)
    {
        return add(key, std::string(value ? "true" : "false"));
    }
    std::string str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

} // namespace render
