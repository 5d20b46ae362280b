#pragma once

#include <juce_core/juce_core.h>

/** Every file the plug-in keeps is replaced whole: the new content goes to a hidden temporary file beside the target,
    which is then renamed over it. A reader never sees half a file, and a failed write leaves the old file as it was
    and reports false. */
namespace FileWriting
{
    bool replaceFileWithBytes (const juce::File& target, const void* data, size_t numBytes);

    /** A hidden file beside the target, not there yet, that a replace writes through: ".<name>.<hex>.tmp" */
    juce::File temporaryBeside (const juce::File& target);

    /** Replaces the target with a copy of the source file, the same way: false, and the target as it was, unless
        the whole source was copied */
    bool replaceFileWithCopy (const juce::File& target, const juce::File& source);

    /** Moves the file to a place where no file is: a rename within one file system, so the file stays the same
        file; across file systems a copy, and the source is deleted only once the whole of it was copied. False,
        and the source as it was, when the move did not go through. */
    bool moveFile (const juce::File& source, const juce::File& target);

    /** Makes the file, empty, only where no file of its name is: in one step, so that of two programs that ask
        for the same name at once, one gets it and the other is told it is taken */
    bool createOnlyIfAbsent (const juce::File& file);

    /** Writes the text as UTF-8 without a byte-order mark, every line end (LF, CR LF or CR) as CR LF. */
    bool replaceFileWithText (const juce::File& target, const juce::String& text);

    /** The text with each of its line ends written as CR LF */
    juce::String withCrLfLineEnds (const juce::String& text);

    /** When the file was last written, in milliseconds since 1970 UTC; 0 when it cannot be read. Finer than the
        framework's time, which is in whole seconds here: a file replaced within the second it was read in must
        still be told from the version read. */
    juce::int64 lastWriteTimeMs (const juce::File& file);

    /** The bytes of a file name the system takes, and what the name of the temporary file a replace writes through
        adds to its target's: a dot before it, then a dot, up to eight hex digits and ".tmp" after it. */
    constexpr int fileNameBytes = 255;
    constexpr int temporaryNameExtraBytes = 14;

    /** The longest start of the stem that, beside bytesBeside more bytes of its file's name, leaves room for the
        temporary file's name. Cut by characters: one of several bytes is never cut in half. */
    juce::String stemThatFits (const juce::String& stem, int bytesBeside);
}
