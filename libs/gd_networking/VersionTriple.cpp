/*
 * Writes a version as dotted text and compares versions through std::tie, where the first
 * differing number decides: 1.9.5 is smaller than 1.10.0, because 9 and 10 are compared as
 * numbers, not as text.
 */
#include "VersionTriple.h"

#include <tuple>

namespace gd_networking
{

juce::String VersionTriple::toString() const
{
    return juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch);
}

bool VersionTriple::operator== (const VersionTriple& other) const noexcept
{
    return std::tie (major, minor, patch)
        == std::tie (other.major, other.minor, other.patch);
}

bool VersionTriple::operator!= (const VersionTriple& other) const noexcept
{
    return ! operator== (other);
}

bool VersionTriple::operator< (const VersionTriple& other) const noexcept
{
    return std::tie (major, minor, patch)
         < std::tie (other.major, other.minor, other.patch);
}

} // namespace gd_networking
