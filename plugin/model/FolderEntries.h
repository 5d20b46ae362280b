#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The entries of one folder, listed through the system's own calls. The framework's listing takes every name it
    reads as UTF-8, whatever its bytes: a name in another encoding, such as a Latin-1 "à" before a space, decodes to
    the end of the text early, and the framework then copied the whole name into the room it had counted up to that
    point, writing past the end of it. A name that is not well-formed UTF-8 cannot be named through the framework's
    text anyway, so it is left out. */
namespace FolderEntries
{
    struct Entry
    {
        juce::File file;
        bool isDirectory = false;   // a folder, or a link to one
    };

    /** Every entry of the folder but "." and "..", hidden ones and links included, in the system's order; none when
        the folder cannot be read */
    std::vector<Entry> list (const juce::File& folder);
}
