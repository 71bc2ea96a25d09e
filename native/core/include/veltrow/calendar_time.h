// A moment as calendar fields, in this machine's time zone or in UTC, with the thread-safe call
// each platform has for it.
#pragma once

#include <ctime>

namespace veltrow {

inline std::tm local_calendar(std::time_t when) {
    std::tm fields{};
#ifdef _WIN32
    localtime_s(&fields, &when);
#else
    localtime_r(&when, &fields);
#endif
    return fields;
}

inline std::tm utc_calendar(std::time_t when) {
    std::tm fields{};
#ifdef _WIN32
    gmtime_s(&fields, &when);
#else
    gmtime_r(&when, &fields);
#endif
    return fields;
}

}  // namespace veltrow
