#include "Json.h"

#include <cmath>
#include <cstdio>

namespace render {

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(u));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

JsonObject& JsonObject::add(const std::string& key, const std::string& jsonValue)
{
    if (!body_.empty())
        body_ += ", ";
    body_ += jsonString(key) + ": " + jsonValue;
    return *this;
}

} // namespace render
