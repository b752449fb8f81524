// How figures read in the tool's reports: levels in dB with their
// infinities, and counts with their nouns.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace render {

inline std::string formatDb(double db, const char* format = "%.1f")
{
    if (!std::isfinite(db))
        return db < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, format, db);
    return text;
}

// "1 frame", "2 frames".
inline std::string counted(long long n, const char* noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

} // namespace render
