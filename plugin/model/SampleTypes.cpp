/*
 * Answers which type a sample has by looking up its full path among stored marks, falling back to
 * a guess from its name and folders. The constructor fills the marks from a tab-separated text
 * file; later changes stay in memory until saveOverrides writes them back. The methods that touch
 * the map lock the mutex themselves, so none of them may be called with it held. The revision
 * counter moves with changes, not with loading.
 */
#include "SampleTypes.h"
#include "FileWriting.h"
#include "SampleNames.h"

namespace tavo
{
    namespace
    {
        const juce::String typesFileName { "sampleTypes.txt" };

        const juce::String userWord { "user" };
        const juce::String removedWord { "removed" };
        const juce::String automaticWord { "auto" };

        juce::String markText (SampleTypes::TypeMark mark)
        {
            switch (mark)
            {
                case SampleTypes::TypeMark::user:      return userWord;
                case SampleTypes::TypeMark::removed:   return removedWord;
                case SampleTypes::TypeMark::automatic: break;
            }

            return automaticWord;
        }

        SampleTypes::TypeMark markFromText (const juce::String& text)
        {
            if (text == userWord)
                return SampleTypes::TypeMark::user;

            if (text == removedWord)
                return SampleTypes::TypeMark::removed;

            // Other words, also one in a different case such as User, count as automatic and are
            // saved back as auto.
            return SampleTypes::TypeMark::automatic;
        }
    }

    SampleTypes::SampleTypes (const juce::File& folder)
        : typesFolder (folder)
    {
        loadOverrides();
    }

    juce::File SampleTypes::getTypesFile() const
    {
        return typesFolder.getChildFile (typesFileName);
    }

    SampleTypes::SampleType SampleTypes::getType (const juce::File& file) const
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);

            // An automatic entry returns nothing here and falls through to the guess, just as a
            // missing one does.
            if (const auto found = overrides.find (file.getFullPathName()); found != overrides.end())
            {
                if (found->second.mark == TypeMark::removed)
                    return { {}, SampleType::removedSource };

                if (found->second.mark == TypeMark::user)
                    return { found->second.type, SampleType::userSource };
            }
        }

        if (auto guess = guessCategoryFromPath (file); guess.isNotEmpty())
            return { guess, SampleType::guessedSource };

        return {};
    }

    void SampleTypes::setType (const juce::File& file, TypeMark mark, const juce::String& type)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Tabs and line ends in the type become spaces, so it stays one field of one line when
        // saved.
        overrides[file.getFullPathName()] = { mark, toSingleLine (type) };
        ++changeCounter;
    }

    void SampleTypes::removeOverride (const juce::File& file)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        // Erasing a path that has no entry leaves the revision as it was.
        if (overrides.erase (file.getFullPathName()) > 0)
            ++changeCounter;
    }

    std::map<juce::String, SampleTypes::Override> SampleTypes::getOverrides() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return overrides;
    }

    bool SampleTypes::saveOverrides() const
    {
        juce::String text;

        {
            // The lock covers only the building of the text, so getType on another thread does not
            // wait for the disk.
            const std::lock_guard<std::mutex> lock (mutex);

            for (const auto& [path, entry] : overrides)
                text << markText (entry.mark) << "\t" << entry.type << "\t" << path << "\n";
        }

        if (text.isEmpty())
            text = "\n";

        typesFolder.createDirectory();
        return FileWriting::replaceFileWithText (getTypesFile(), text);
    }

    void SampleTypes::loadOverrides()
    {
        constexpr int fieldsPerLine = 3;
        const auto file = getTypesFile();

        if (! file.existsAsFile())
            return;

        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());

        const std::lock_guard<std::mutex> lock (mutex);

        for (const auto& line : lines)
        {
            juce::StringArray fields;
            // Empty fields are kept: removed, tab, tab, path still gives three fields, the type
            // being empty.
            fields.addTokens (line, "\t", {});

            if (fields.size() < fieldsPerLine)
                continue;

            // A path listed twice keeps the later line.
            overrides[fields[2]] = { markFromText (fields[0]), toSingleLine (fields[1]) };
        }
    }
}
