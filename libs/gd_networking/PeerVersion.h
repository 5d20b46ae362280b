#pragma once

#include "VersionTriple.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace gd_networking
{

/** What a peer says about itself in "/definition". */
struct PeerVersion
{
    juce::String name;
    juce::int32 major = 0;
    juce::int32 minor = 0;
    juce::int32 patch = 0;
    bool isSessionHolder = false;

    VersionTriple getVersion() const noexcept     { return { major, minor, patch }; }

    bool operator== (const PeerVersion& other) const noexcept;
    bool operator!= (const PeerVersion& other) const noexcept    { return ! operator== (other); }

    /** Names longer than this are refused when decoded: a peer's name ends up in logs and reports. */
    static constexpr size_t maxNameBytes = 1024;
};

/** major, minor, patch (int32 each, least significant byte first), the session-holder byte, then the name
    in UTF-8 without a terminator.
*/
juce::MemoryBlock encodePeerVersion (const PeerVersion& version);

/** Empty for a blob of 12 bytes or fewer, or one whose name is longer than PeerVersion::maxNameBytes. */
std::optional<PeerVersion> decodePeerVersion (const juce::MemoryBlock& blob);

} // namespace gd_networking
