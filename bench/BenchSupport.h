#pragma once

// Small helpers shared by the benchmark programs: clocks, medians, and what /proc says about
// a process (CPU time, resident memory).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace orv::bench
{
using Clock = std::chrono::steady_clock;

inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
}

inline double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

inline double minimum (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end());
}

inline double maximum (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element (values.begin(), values.end());
}

/** A "kB" field of /proc/<pid>/status (VmHWM, VmRSS ...); -1 when missing. */
inline long statusFieldKiB (pid_t pid, const char* field)
{
    std::ifstream in ("/proc/" + (pid == 0 ? std::string ("self") : std::to_string (pid)) + "/status");
    std::string line;
    const auto prefix = std::string (field) + ":";

    while (std::getline (in, line))
        if (line.compare (0, prefix.size(), prefix) == 0)
            return std::strtol (line.c_str() + prefix.size(), nullptr, 10);

    return -1;
}

/** Sets this process's peak resident size (VmHWM) back to its current size, so that the next
    reading is the peak of what ran in between. */
inline bool resetPeakRss()
{
    std::ofstream out ("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool> (out.flush());
}

/** utime + stime of a process, in clock ticks; -1 when it cannot be read. */
inline long long cpuTicks (pid_t pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string all ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    // The command name in parentheses may contain blanks: count fields after the last ')'.
    const auto close = all.rfind (')');

    if (close == std::string::npos)
        return -1;

    std::istringstream fields (all.substr (close + 2));
    std::string value;
    long long utime = -1, stime = -1;

    for (int field = 3; fields >> value; ++field)
    {
        if (field == 14)
            utime = std::atoll (value.c_str());
        else if (field == 15)
        {
            stime = std::atoll (value.c_str());
            break;
        }
    }

    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

inline std::string hostDescription()
{
    std::ifstream in ("/proc/cpuinfo");
    std::string line;

    while (std::getline (in, line))
        if (line.compare (0, 10, "model name") == 0)
            return line.substr (line.find (':') + 2) + ", " + std::to_string (sysconf (_SC_NPROCESSORS_ONLN)) + " cores";

    return std::to_string (sysconf (_SC_NPROCESSORS_ONLN)) + " cores";
}
} // namespace orv::bench
