#include "FileWriting.h"

#include <cerrno>
#include <cstdio>
#include <string>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/stat.h>
#endif

namespace FileWriting
{
    namespace
    {
        constexpr const char* temporaryExtension = ".tmp";

        // What getNonexistentChildFile adds to a name that is taken: an underscore and a number of up to ten digits
        constexpr int takenNameBytes = 11;

        /** The longest start of the name that leaves `room` bytes. Cut by characters: one of several bytes is
            never cut in half. */
        juce::String startThatLeaves (const juce::String& name, int room)
        {
            auto cut = name;

            while (cut.isNotEmpty() && (int) cut.getNumBytesAsUTF8() > fileNameBytes - room)
                cut = cut.dropLastCharacters (1);

            return cut;
        }

        /** Writes the target's content through a temporary file beside it, which replaces the target only once
            the write went through and its size on disk is the size expected: a stream counts what it was given,
            so only the file's size tells a write that a full disk cut short, and that must not replace a good
            file. */
        template <typename Write>
        bool replaceThroughTemporary (const juce::File& target, juce::int64 expectedBytes, Write&& write)
        {
            if (target == juce::File() || target.isDirectory())
                return false;

            const juce::TemporaryFile temporary (target, temporaryBeside (target));

            {
                juce::FileOutputStream out (temporary.getFile());

                if (! out.openedOk() || ! write (out))
                    return false;

                out.flush();

                if (out.getStatus().failed())
                    return false;
            }

            if (temporary.getFile().getSize() != expectedBytes)
                return false;

            return temporary.overwriteTargetFileWithTemporary();
        }
    }

    /** Keeps as much of the target's name as leaves room for the rest of its own: a target whose name is as long
        as a file name may be is written too. Left behind by a crash in the middle of a write, it must not pass for
        a file of the target's kind where files are listed by their extension, hidden ones included (the presets
        list, the sample index): one that kept the target's extension showed up in the presets list as a preset of
        its own. */
    juce::File temporaryBeside (const juce::File& target)
    {
        juce::Random random;
        return target.getParentDirectory().getNonexistentChildFile ("." + startThatLeaves (target.getFileName(),
                                                                                            temporaryNameExtraBytes + takenNameBytes)
                                                                        + "." + juce::String::toHexString (random.nextInt()),
                                                                    temporaryExtension, false);
    }

    juce::int64 lastWriteTimeMs (const juce::File& file)
    {
       #if JUCE_LINUX || JUCE_BSD
        struct stat info {};

        if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return 0;

        return (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
       #else
        return file.getLastModificationTime().toMilliseconds();
       #endif
    }

    juce::String stemThatFits (const juce::String& stem, int bytesBeside)
    {
        return startThatLeaves (stem, temporaryNameExtraBytes + bytesBeside);
    }

    bool replaceFileWithBytes (const juce::File& target, const void* data, size_t numBytes)
    {
        return replaceThroughTemporary (target, (juce::int64) numBytes, [&] (juce::FileOutputStream& out)
        {
            return numBytes == 0 || out.write (data, numBytes);
        });
    }

    bool replaceFileWithCopy (const juce::File& target, const juce::File& source)
    {
        if (! source.existsAsFile() || target == source)
            return false;

        juce::FileInputStream in (source);

        if (! in.openedOk())
            return false;

        const auto sourceBytes = in.getTotalLength();

        return replaceThroughTemporary (target, sourceBytes, [&] (juce::FileOutputStream& out)
        {
            return out.writeFromInputStream (in, -1) == sourceBytes;
        });
    }

    bool moveFile (const juce::File& source, const juce::File& target)
    {
        if (! source.existsAsFile() || target == juce::File() || target.exists() || target == source)
            return false;

        if (std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;

        // The framework's move falls back on a copy that it takes as whole when the stream took every byte: one
        // that a full disk cut short stood for the file, which was then deleted
        if (errno != EXDEV || ! replaceFileWithCopy (target, source))
            return false;

        if (source.deleteFile())
            return true;

        target.deleteFile();
        return false;
    }

    bool createOnlyIfAbsent (const juce::File& file)
    {
       #if JUCE_WINDOWS
        auto* handle = _wfopen (file.getFullPathName().toWideCharPointer(), L"wbx");
       #else
        auto* handle = std::fopen (file.getFullPathName().toRawUTF8(), "wbx");
       #endif

        if (handle == nullptr)
            return false;

        std::fclose (handle);
        return true;
    }

    namespace
    {
        // In one pass over the bytes: the framework's replace copies the whole text again for each line end it
        // replaces, and looks for the next from the text's start, so that an index of 50,000 samples took two
        // and a half minutes to write
        std::string crLfBytesOf (const juce::String& text)
        {
            const auto* bytes = text.toRawUTF8();
            const auto size = text.getNumBytesAsUTF8();
            std::string written;
            written.reserve (size + size / 16);

            for (size_t i = 0; i < size; ++i)
            {
                const auto c = bytes[i];

                if (c != '\r' && c != '\n')
                {
                    written += c;
                    continue;
                }

                written += "\r\n";

                if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n')
                    ++i;
            }

            return written;
        }
    }

    juce::String withCrLfLineEnds (const juce::String& text)
    {
        const auto written = crLfBytesOf (text);
        return juce::String::fromUTF8 (written.data(), (int) written.size());
    }

    bool replaceFileWithText (const juce::File& target, const juce::String& text)
    {
        const auto utf8 = crLfBytesOf (text);
        return replaceFileWithBytes (target, utf8.data(), utf8.size());
    }
}
