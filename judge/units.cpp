/*
 * Turns a byte count into short text, dividing by 1024 until the value is below 1024 or the unit
 * is TiB.
 */
#include "judge/units.hpp"

#include <cstdio>

std::string bytes_text(std::size_t bytes) {
    static const char* const UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    double value = static_cast<double>(bytes);
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[48];
    // 1536 gives "1.5 KiB"; 2048 gives "2 KiB".
    if (unit == 0 || value == static_cast<double>(static_cast<std::size_t>(value))) {
        std::snprintf(text, sizeof text, "%.0f %s", value, UNITS[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    }
    return text;
}
