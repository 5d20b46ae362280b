#pragma once

#include <juce_core/juce_core.h>

namespace gd_networking
{

/** A program's version as three signed numbers, compared in order. */
struct VersionTriple
{
    juce::int32 major = 0;
    juce::int32 minor = 0;
    juce::int32 patch = 0;

    /** "1.0.1" */
    juce::String toString() const;

    bool operator== (const VersionTriple& other) const noexcept;
    bool operator!= (const VersionTriple& other) const noexcept;
    bool operator<  (const VersionTriple& other) const noexcept;
};

} // namespace gd_networking
