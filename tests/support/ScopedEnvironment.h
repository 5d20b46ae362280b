/*
 * Changes a list of environment variables when built and, when destroyed, writes back the values
 * it recorded before changing them. The environment belongs to the whole process, so other threads
 * see the changes too.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavo_test
{
    /** Sets or clears environment variables for one test (nullptr: unset) and puts them back afterwards. */
    struct ScopedEnvironment
    {
        explicit ScopedEnvironment (std::vector<std::pair<const char*, const char*>> values)
        {
            for (const auto& [name, value] : values)
            {
                const auto* old = std::getenv (name);
                /* The old value is copied into a string, since the pointer from getenv may go
                   stale once setenv runs. An empty optional records a variable that was unset, as
                   distinct from one set to an empty text. */
                saved.push_back ({ name, old != nullptr ? std::optional<std::string> (old) : std::nullopt });

                if (value != nullptr)
                    ::setenv (name, value, 1);
                else
                    ::unsetenv (name);
            }
        }

        ~ScopedEnvironment()
        {
            for (const auto& [name, value] : saved)
            {
                if (value.has_value())
                    ::setenv (name.c_str(), value->c_str(), 1);
                else
                    ::unsetenv (name.c_str());
            }
        }

        ScopedEnvironment (const ScopedEnvironment&) = delete;
        ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    };
}
