/*
 * Finds factory presets by name in a folder, picks one for a new instance to start on, and makes
 * up names for presets. Selection by name and the startup pick build their paths through the same
 * helper, so both look for the same file. The random choices draw on a generator passed in by
 * reference, so a caller that seeds it decides the outcome.
 */
#include "FactoryPresets.h"
#include "PresetUiController.h"

#include <core/ApplicationFolders.h>
#include <core/SampleDecoder.h>

namespace FactoryPresets
{
    namespace
    {
        const juce::StringArray nameNouns { "WAVE", "SWELL", "BREAK", "TIDE", "REEF", "GROOVE", "PULSE", "SNARE", "KICK",
                                            "ROLL", "FILL", "BACKBEAT", "SHUFFLE", "SWING", "CREST", "BARREL", "DRIFT",
                                            "STOMP", "BEAT", "CADENCE", "CURRENT", "RIMSHOT" };
        const juce::StringArray nameAdjectives { "SWIFT", "ROLLING", "LOOSE", "RISING", "DRIFTING", "BREAKING", "SLIDING",
                                                 "PUMPING", "HEAVY", "TIGHT", "LIVE", "FRESH", "SLICK", "SALTY", "SUNNY",
                                                 "STEADY" };

        // Bounds the search: 16 adjectives and 22 nouns make only 352 names, so with all of them
        // taken an open-ended loop would never finish.
        constexpr int maximumNameAttempts = 50;

        juce::File presetFileNamed (const juce::File& folder, const juce::String& name)
        {
            return folder.getChildFile (name + ".preset");
        }
    }

    bool selectFactoryPreset (PresetUiController& controller, const juce::String& name)
    {
        const auto file = presetFileNamed (controller.getFactoryPresetsFolder(), name);

        if (! file.existsAsFile())
            return false;

        return controller.selectPreset (file);
    }

    juce::String pickStartupPresetName (const juce::File& folder, juce::Random& random)
    {
        juce::StringArray available;

        // Only a regular file is a preset to start from: a pipe of such a name loads nothing, and the instance
        // would start on an empty playground
        for (const auto& name : startupPresetNames)
            if (SampleDecoder::isRegularFile (presetFileNamed (folder, name)))
                available.add (name);

        // Also keeps nextInt below from being given a range of zero. The welcome name is returned
        // without a test that its file exists.
        if (available.isEmpty())
            return welcomePresetName;

        return available[random.nextInt (available.size())];
    }

    juce::String pickStartupPresetName()
    {
        // One generator per thread, since juce::Random is not safe to share between threads
        // without a lock.
        thread_local juce::Random random;   // seeded from the time and the system on first use
        return pickStartupPresetName (ApplicationFolders::getFactoryPresetsFolder(), random);
    }

    juce::String generatePresetName (const juce::Array<juce::File>& existingPresets, juce::Random& random)
    {
        juce::String name;

        for (int attempt = 0; attempt < maximumNameAttempts; ++attempt)
        {
            const auto noun = nameNouns[random.nextInt (nameNouns.size())];
            const auto adjective = nameAdjectives[random.nextInt (nameAdjectives.size())];
            name = adjective + "_" + noun;

            auto clashes = false;

            // Case is ignored, so "swift_wave.preset" rules out SWIFT_WAVE.
            for (const auto& file : existingPresets)
                clashes = clashes || file.getFileNameWithoutExtension().equalsIgnoreCase (name);

            if (! clashes)
                break;
        }

        // After 50 clashing attempts this is the last name tried, so the result can still match an
        // existing preset.
        return name;
    }
}
