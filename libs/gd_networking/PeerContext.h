#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace gd_networking
{

/** Where a peer runs: host, DAW and track. Sent in "/peerContext" and printed in reports. */
struct PeerContext
{
    juce::String hostName;
    juce::String dawName;       // "Unknown" when the host is not recognised; the bridge says "Standalone"
    juce::String trackName;
    std::optional<juce::uint32> trackColour;   // ARGB
    juce::int32 width = 0;
    juce::int32 height = 0;

    /** dawName, or an empty text when it is "Unknown". */
    juce::String knownDawName() const;

    /** One report line: "Drums (Live studio) [1170x2532]", "(Standalone studio)", "(studio)". */
    juce::String describe() const;

    bool operator== (const PeerContext& other) const noexcept;
    bool operator!= (const PeerContext& other) const noexcept    { return ! operator== (other); }

    /** Longer texts are refused when decoded: they end up in logs and reports. */
    static constexpr size_t maxTextBytes = 1024;
};

/** hostName, dawName and trackName, each UTF-8 cut to whole characters within PeerContext::maxTextBytes and a
    0 byte; a presence byte and, when present, the colour; then width and height. Numbers are int32, least
    significant byte first.
*/
juce::MemoryBlock encodePeerContext (const PeerContext& context);

/** Empty for an empty blob or a text longer than PeerContext::maxTextBytes. A blob that ends before
    width and height (older senders) reads them as 0; a colour cut short reads as present with value 0.
*/
std::optional<PeerContext> decodePeerContext (const juce::MemoryBlock& blob);

} // namespace gd_networking
