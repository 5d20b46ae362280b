#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace tavo
{
    /** The type of each sample (kick, snare, hat...): guessed from its name and folders unless the user set or
        removed it. The user's choices are kept in "sampleTypes.txt" in the application-data folder.

        getType runs on the message thread and on the dice pool's thread; the changes run on the message thread.
        The mutex guards only the overrides; the name guess runs without it. */
    class SampleTypes
    {
    public:
        enum class TypeMark
        {
            user,        // the user chose this type
            removed,     // the user removed the type
            automatic    // kept from the file; never answers getType
        };

        struct SampleType
        {
            static constexpr int noSource = 0;
            static constexpr int guessedSource = 1;
            static constexpr int userSource = 3;
            static constexpr int removedSource = 4;

            juce::String type;
            int source = noSource;
        };

        struct Override
        {
            TypeMark mark = TypeMark::automatic;
            juce::String type;
        };

        /** Loads "sampleTypes.txt" from the folder */
        explicit SampleTypes (const juce::File& typesFolder);

        SampleType getType (const juce::File& file) const;

        /** Stores an override (not yet saved) and counts a change */
        void setType (const juce::File& file, TypeMark mark, const juce::String& type);

        /** Forgets the user's choice for a file (back to the guess) and counts a change */
        void removeOverride (const juce::File& file);

        /** Writes "sampleTypes.txt" through a temporary file; false when it could not be written */
        bool saveOverrides() const;

        std::map<juce::String, Override> getOverrides() const;

        /** Grows by one with every change of the overrides; any thread */
        juce::uint64 getRevision() const noexcept { return changeCounter.load(); }

        juce::File getTypesFile() const;

        /** Set by the library, called by the library after it changed types */
        std::function<void()> onChange;

        const juce::File typesFolder;

    private:
        void loadOverrides();

        mutable std::mutex mutex;
        std::atomic<juce::uint64> changeCounter { 0 };
        std::map<juce::String, Override> overrides;   // full path to override, guarded by mutex

        JUCE_DECLARE_NON_COPYABLE (SampleTypes)
    };
}
