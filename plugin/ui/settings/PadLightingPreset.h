#pragma once

#include <gd_touchfield/PadLightingParams.h>
#include <gd_touchfield/TouchField.h>

#include <juce_core/juce_core.h>

/** The text form of the play surface's look: a JSON object { "format": "TAVO pad lighting preset", "version": 1,
    "fields": { name: value, ... } } over the named fields of PadLightingParams. Message thread. */
namespace pad_lighting
{
    inline const juce::String formatName { "TAVO pad lighting preset" };

    struct Preset
    {
        gd_touchfield::PadLightingParams params;
        bool valid = false;
    };

    /** For each named field present in fields: a "#" string reads as hexadecimal after the "#", anything else as
        a number (ints truncated toward zero; a string that is no number reads as 0). Absent fields stay. */
    void readPadLightingFields (gd_touchfield::PadLightingParams& params, const juce::var& fields);

    /** Invalid (and its record unspecified) when the text is not a JSON object or its "format" differs */
    Preset readPadLightingPreset (const juce::String& text);

    /** The built-in lit look as the plug-in carries it */
    const juce::String& builtInPresetText();

    /** The built-in look (the defaults should its text not read), drawn in mode 3 */
    gd_touchfield::PadLightingParams builtInPadLighting();

    /** The same from another text: its look when it reads, else the defaults; in mode 3 either way */
    gd_touchfield::PadLightingParams builtInPadLighting (const juce::String& presetText);

    /** The built-in look on an editor's touch field with the sun following the real time; the room's shared time
        of day and falloff still win, as the field takes them from the session map. */
    void applyStartLighting (gd_touchfield::TouchField& field);

    /** Minutes since the epoch of today's 00:30:00 local time, today being the local date of now */
    juce::int64 halfPastMidnightMinute (juce::Time now);

    /** The backdrop's look at a frozen minute: the time-of-day look (when given, in modes 1 to 3), then the
        exposure raised by exposureFactor and the sky, sun, weather and grain taken out. */
    using TimeOfDayLook = std::function<gd_touchfield::PadLightingParams (const gd_touchfield::PadLightingParams&,
                                                                          float shiftHours, juce::int64 minute)>;
    gd_touchfield::PadLightingParams backdropLook (gd_touchfield::PadLightingParams look, juce::Time now,
                                                   float exposureFactor, const TimeOfDayLook& timeOfDay);
}
