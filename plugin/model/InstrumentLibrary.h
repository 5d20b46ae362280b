#pragma once

#include "InstrumentFiles.h"

/** Where the library keeps an instrument of a given name. Reading, listing and fingerprinting the files are those
    of the instrument files themselves (InstrumentFiles.h). */
namespace InstrumentLibrary
{
    /** The name made a legal file name, cut to the bytes a file name may have, with ".instrument.xml", in the
        folder */
    juce::File instrumentFileIn (const juce::File& folder, const juce::String& name);

    /** The name followed by the suffix (" 2", " mod"), the name shortened at its end when its file name would
        otherwise cut the suffix away: names with different suffixes never share a file */
    juce::String nameWithSuffix (const juce::String& name, const juce::String& suffix);
}
