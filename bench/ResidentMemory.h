#pragma once

#include <fstream>
#include <string>

namespace bench
{

/** This process's resident memory in KiB, as the kernel reports it; 0 when it can't be read. */
inline long residentKiB()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));

    return 0;
}

} // namespace bench
