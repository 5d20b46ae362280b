#include "SampleDecoder.h"

#include <filesystem>
#include <limits>

namespace
{
    // Decoded values are clipped here: a damaged float file must not reach the speakers at absurd levels
    // nor feed infinities into a filter.
    constexpr float maxSampleMagnitude = 8.0f;

    bool isUncompressedFormat (const juce::AudioFormat& format)
    {
        return dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr
            || dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr;
    }

    // The uncompressed readers take the header's sample size on trust; any other size than these sends them
    // past their buffers.
    bool hasReadableSampleSize (const juce::AudioFormatReader& reader)
    {
        const auto bits = reader.bitsPerSample;
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

    int chunkName (const char* name) noexcept
    {
        return (int) juce::ByteOrder::littleEndianInt (name);
    }

    // The framework's WAV reader takes the sizes of some metadata chunks on trust. It sets aside as many bytes as a
    // sampler, cue or broadcast chunk claims and makes an entry of metadata for as many loops or points as it counts
    // in them: a few bytes that claim 2 GB made entries until memory ran out. In a list of labels it reads on to the
    // end the list claims, and at the end of the file it read nothing forever. Such a chunk, claiming more than the
    // file holds, marks a damaged file, and so does a label too short for its own fields. The walk follows the
    // reader's own through the chunks.
    // A label shorter than the fields the reader takes from it leaves a text length below zero, which the reader
    // takes for "to the end of the file": a list of such labels read the rest of the file once for each of them
    bool labelsHoldTheirFields (juce::InputStream& in, juce::int64 listEnd)
    {
        while (in.getPosition() < listEnd && ! in.isExhausted())
        {
            const auto type = in.readInt();
            const auto length = (juce::int64) (juce::uint32) in.readInt();

            if (((type == chunkName ("labl") || type == chunkName ("note")) && length < 4)
                 || (type == chunkName ("ltxt") && length < 20))
                return false;

            in.setPosition (in.getPosition() + length + (length & 1));
        }

        return true;
    }

    bool wavChunksFitStream (juce::InputStream& in)
    {
        const auto total = in.getTotalLength();
        const auto riff = in.readInt();
        const auto isRF64 = riff == chunkName ("RF64");

        if (riff != chunkName ("RIFF") && ! isRF64)
            return true;

        auto end = (juce::uint64) (juce::uint32) in.readInt() + 8;

        if (in.readInt() != chunkName ("WAVE"))
            return true;

        juce::int64 dataLength = 0;

        if (isRF64)
        {
            if (in.readInt() != chunkName ("ds64"))
                return true;

            const auto length = (juce::uint32) in.readInt();

            if (length < 28)
                return true;

            const auto chunkEnd = in.getPosition() + length + (length & 1);
            end = (juce::uint64) in.readInt64() + 8;
            dataLength = in.readInt64();
            in.setPosition (chunkEnd);
        }

        while ((juce::uint64) in.getPosition() < end && ! in.isExhausted())
        {
            const auto type = in.readInt();
            const auto length = (juce::int64) (juce::uint32) in.readInt();
            const auto start = in.getPosition();
            auto chunkEnd = start + length + (length & 1);

            if (type == chunkName ("data"))
            {
                if (isRF64 && dataLength > 0)
                    chunkEnd = start + dataLength + (dataLength & 1);
            }
            else if (type == chunkName ("bext") || type == chunkName ("smpl") || type == chunkName ("inst")
                      || type == chunkName ("INST") || type == chunkName ("cue "))
            {
                if (start + length > total)
                    return false;
            }
            else if (type == chunkName ("LIST"))
            {
                // Labels are read to the chunk's end with its pad byte
                if (in.readInt() == chunkName ("adtl") && (chunkEnd > total || ! labelsHoldTheirFields (in, chunkEnd)))
                    return false;
            }

            in.setPosition (chunkEnd);
        }

        return true;
    }

    // The framework's AIFF reader reads as many markers or comments as a chunk counts, up to 65535, from the bytes
    // after the count wherever the chunk ends, and makes entries of metadata for each: a file of chunks that each
    // count more than they hold was read for hours. A chunk whose entries run past its end marks a damaged file.
    bool aiffChunksFitStream (juce::InputStream& in)
    {
        if (in.readInt() != chunkName ("FORM"))
            return true;

        const auto length = in.readIntBigEndian();
        const auto end = in.getPosition() + length;
        const auto kind = in.readInt();

        if (kind != chunkName ("AIFF") && kind != chunkName ("AIFC"))
            return true;

        while (in.getPosition() < end && ! in.isExhausted())
        {
            const auto type = in.readInt();
            const auto chunkLength = (juce::int64) (juce::uint32) in.readIntBigEndian();
            const auto chunkEnd = in.getPosition() + chunkLength;
            const auto isMarkers = type == chunkName ("MARK");

            if (isMarkers || type == chunkName ("COMT"))
            {
                const auto count = (int) (juce::uint16) in.readShortBigEndian();
                auto entry = in.getPosition();

                for (int i = 0; i < count; ++i)
                {
                    // A marker: identifier, position, and a text of a length byte padded to an even size; a
                    // comment: time, marker, a text length of two bytes and the text padded to an even size
                    const auto fixedBytes = isMarkers ? 7 : 8;

                    if (entry + fixedBytes > chunkEnd || ! in.setPosition (entry + fixedBytes - (isMarkers ? 1 : 2)))
                        return false;

                    const auto textBytes = isMarkers ? (int) (juce::uint8) in.readByte() : (int) (juce::uint16) in.readShortBigEndian();
                    entry += fixedBytes + textBytes + (isMarkers ? ((textBytes & 1) == 0 ? 1 : 0) : (textBytes & 1));

                    // A writer may leave out the pad byte of the last entry
                    if (entry > chunkEnd + 1)
                        return false;
                }
            }

            in.setPosition (chunkEnd + (chunkEnd & 1));
        }

        return true;
    }

    void sanitise (juce::AudioBuffer<float>& audio, int numFrames)
    {
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            auto* data = audio.getWritePointer (channel);

            for (int i = 0; i < numFrames; ++i)
            {
                auto value = data[i];

                if (! std::isfinite (value))
                    value = 0.0f;

                data[i] = juce::jlimit (-maxSampleMagnitude, maxSampleMagnitude, value);
            }
        }
    }
}

SampleLoadStatus SampleDecoder::checkReader (const juce::AudioFormat& format, const juce::AudioFormatReader& reader,
                                             juce::int64 fileSize)
{
    if (reader.numChannels == 0 || reader.numChannels > maxFileChannels
         || (isUncompressedFormat (format) && ! hasReadableSampleSize (reader)))
        return SampleLoadStatus::unreadable;

    const auto rate = reader.sampleRate;

    if (! std::isfinite (rate) || rate < minSampleRate || rate > maxSampleRate)
        return SampleLoadStatus::unreadable;

    if (reader.lengthInSamples <= 0)
        return SampleLoadStatus::empty;

    // However long a file is, only its window is decoded; frames are counted in int, which bounds the length.
    if (reader.lengthInSamples > (juce::int64) std::numeric_limits<int>::max() - DecodedSample::paddingFrames)
        return SampleLoadStatus::tooLong;

    // Uncompressed readers fill a missing tail with silence; comparing the claimed data with the file's size
    // tells a cut-off file from a whole one.
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;

    if (isUncompressedFormat (format) && bytesPerFrame > 0 && reader.lengthInSamples > fileSize / bytesPerFrame)
        return SampleLoadStatus::truncated;

    return SampleLoadStatus::loaded;
}

bool SampleDecoder::isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error);
}

bool SampleDecoder::isPlayable (const juce::File& file)
{
    const auto [reader, format] = createReader (file);
    return reader != nullptr && checkReader (*format, *reader, file.getSize()) == SampleLoadStatus::loaded;
}

std::pair<std::unique_ptr<juce::AudioFormatReader>, juce::AudioFormat*> SampleDecoder::createReader (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};

    auto* format = getFormatManager().findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
        return {};

    std::unique_ptr<juce::InputStream> stream (file.createInputStream());

    if (stream == nullptr)
        return {};

    const auto isWav = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr;
    const auto isAiff = dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;

    if ((isWav && ! wavChunksFitStream (*stream)) || (isAiff && ! aiffChunksFitStream (*stream)) || ! stream->setPosition (0))
        return {};

    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

    if (reader == nullptr)
        return {};

    return { std::move (reader), format };
}

juce::AudioFormatManager& SampleDecoder::getFormatManager()
{
    static juce::AudioFormatManager manager;
    static const auto registered = [] { manager.registerBasicFormats(); return true; }();
    juce::ignoreUnused (registered);
    return manager;
}

SampleLoadResult SampleDecoder::decode (const juce::File& file, const SamplePlayRange& range)
{
    SampleLoadResult result;

    if (file == juce::File())
    {
        result.status = SampleLoadStatus::noPath;
        return result;
    }

    if (! file.exists())
    {
        result.status = SampleLoadStatus::missingFile;
        return result;
    }

    if (! isRegularFile (file))
    {
        result.status = SampleLoadStatus::notARegularFile;
        return result;
    }

    auto* format = getFormatManager().findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
    {
        result.status = SampleLoadStatus::unknownFormat;
        return result;
    }

    const auto fileSize = file.getSize();

    if (fileSize <= 0)
    {
        result.status = SampleLoadStatus::empty;
        return result;
    }

    auto reader = createReader (file).first;

    if (reader == nullptr)
    {
        result.status = SampleLoadStatus::unreadable;
        return result;
    }

    result.status = checkReader (*format, *reader, fileSize);

    if (result.status != SampleLoadStatus::loaded)
        return result;

    const auto rate = reader->sampleRate;
    const auto length = (int) reader->lengthInSamples;
    const auto firstFrame = range.getWindowStart (length);
    const auto framesToDecode = SamplePlayRange::getWindowFrames (length, firstFrame, rate);
    const auto numChannels = (int) juce::jmin (reader->numChannels, 2u);

    auto decoded = std::make_shared<DecodedSample>();
    decoded->sampleRate = rate;
    decoded->length = length;
    decoded->firstFrame = firstFrame;
    decoded->decodedLength = framesToDecode;

    try
    {
        decoded->audio.setSize (numChannels, framesToDecode + DecodedSample::paddingFrames);
    }
    catch (const std::bad_alloc&)
    {
        result.status = SampleLoadStatus::tooLong;
        return result;
    }

    decoded->audio.clear();

    if (framesToDecode > 0
         && ! reader->read (decoded->audio.getArrayOfWritePointers(), numChannels, firstFrame, framesToDecode))
    {
        result.status = SampleLoadStatus::unreadable;
        return result;
    }

    // Digital silence is not refused: a silent sample plays, it is only quiet.
    sanitise (decoded->audio, framesToDecode);

    result.status = SampleLoadStatus::loaded;
    result.sample = std::move (decoded);
    return result;
}

juce::String describeSampleLoadStatus (SampleLoadStatus status)
{
    switch (status)
    {
        case SampleLoadStatus::loaded:          return "The sample is loaded.";
        case SampleLoadStatus::noPath:          return "The sound has no sample.";
        case SampleLoadStatus::missingFile:     return "The sample file is missing.";
        case SampleLoadStatus::notARegularFile: return "The sample path does not name a file.";
        case SampleLoadStatus::unknownFormat:   return "The sample file is not in an audio format that can be read.";
        case SampleLoadStatus::unreadable:      return "The sample file is damaged or cannot be read.";
        case SampleLoadStatus::empty:           return "The sample file holds no audio.";
        case SampleLoadStatus::truncated:       return "The sample file is cut off: it holds less audio than its header says.";
        case SampleLoadStatus::tooLong:         return "The sample file is too long to be loaded.";
        case SampleLoadStatus::silent:          return "The sample file holds only silence.";
        default:                                break;
    }

    return {};
}
