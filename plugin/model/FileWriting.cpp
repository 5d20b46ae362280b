#include "FileWriting.h"

namespace FileWriting
{
    bool replaceFileWithBytes (const juce::File& target, const void* data, size_t numBytes)
    {
        if (target == juce::File() || target.isDirectory())
            return false;

        const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

        {
            juce::FileOutputStream out (temporary.getFile());

            if (! out.openedOk())
                return false;

            if (numBytes > 0 && ! out.write (data, numBytes))
                return false;

            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        // A short write (a full disk) must not replace a good file
        if (temporary.getFile().getSize() != (juce::int64) numBytes)
            return false;

        return temporary.overwriteTargetFileWithTemporary();
    }

    bool replaceFileWithCopy (const juce::File& target, const juce::File& source)
    {
        if (target == juce::File() || target.isDirectory() || ! source.existsAsFile() || target == source)
            return false;

        juce::FileInputStream in (source);

        if (! in.openedOk())
            return false;

        const auto sourceBytes = in.getTotalLength();
        const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

        {
            juce::FileOutputStream out (temporary.getFile());

            if (! out.openedOk() || out.writeFromInputStream (in, -1) != sourceBytes)
                return false;

            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        // The stream counts what it was given: only the size on disk tells a copy cut short by a full disk
        if (temporary.getFile().getSize() != sourceBytes)
            return false;

        return temporary.overwriteTargetFileWithTemporary();
    }

    juce::String withCrLfLineEnds (const juce::String& text)
    {
        return text.replace ("\r\n", "\n").replace ("\r", "\n").replace ("\n", "\r\n");
    }

    bool replaceFileWithText (const juce::File& target, const juce::String& text)
    {
        const auto utf8 = withCrLfLineEnds (text).toStdString();
        return replaceFileWithBytes (target, utf8.data(), utf8.size());
    }
}
