#pragma once

#include <juce_core/juce_core.h>

namespace gd_usblink
{

/** What each end of a link says about itself in its hello frame. */
struct Hello
{
    juce::String name, platform, app, appVersion;
    // The "protocol" number the far end named, 0 when none; what this side writes is always protocolVersion
    int protocol = 0;

    // The link protocol this side speaks
    static constexpr int protocolVersion = 1;

    /** One line of JSON: "name", "platform", "app", "appVersion", "protocol" 1 and, for a reply, "reply" true. */
    juce::String toJson (bool reply) const;

    /** The four texts of a JSON object; a missing member, or a text that is no JSON object, gives empty texts. */
    static Hello fromJson (const juce::String& text);
};

/** Time limits of a link, in milliseconds; 0 or less switches a feature off. */
struct LinkOptions
{
    int pingIntervalMs = 0;
    int timeoutMs = 0;
    int quietNoticeMs = 0;
};

} // namespace gd_usblink
