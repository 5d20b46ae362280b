/*
 * Reads and writes text files with one item per line; reading drops blank lines, so an empty or
 * blank item that was written does not come back.
 */
#include "LineFiles.h"
#include "FileWriting.h"

juce::StringArray readLines (const juce::File& file)
{
    juce::StringArray lines;

    if (! file.existsAsFile())
        return lines;

    juce::StringArray all;
    all.addLines (file.loadFileAsString());

    for (const auto& line : all)
        if (line.trim().isNotEmpty())
            lines.add (line);

    return lines;
}

bool writeLinesToFile (const juce::File& file, const juce::StringArray& lines)
{
    file.getParentDirectory().createDirectory();
    return FileWriting::replaceFileWithText (file, lines.joinIntoString ("\n"));
}
