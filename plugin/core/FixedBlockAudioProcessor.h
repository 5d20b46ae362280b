#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Presents host blocks of any size as a sequence of fixed blocks, at a constant latency of one fixed block.

    The host's input reaches `processFixedBlock` one fixed block late, through a ring; the output of a fixed
    block that runs past the end of a host block is kept and opens the next host block. Every fixed block
    therefore starts at a host sample position and the output stays in step with the host.

    Everything is sized in `prepare`; `process` neither allocates nor locks. MIDI beyond the prepared room is
    dropped rather than allowed to grow a buffer on the audio thread.
*/
template <typename SampleType>
class FixedBlockAudioProcessor
{
public:
    explicit FixedBlockAudioProcessor (int fixedBlockSizeToUse = 32)
        : fixedBlockSize (juce::jmax (1, fixedBlockSizeToUse))
    {
    }

    virtual ~FixedBlockAudioProcessor() = default;

    int getFixedBlockSize() const noexcept     { return fixedBlockSize; }

    /** The delay from a host input sample to the same sample at the output. */
    int getFixedBlockLatency() const noexcept  { return fixedBlockSize; }

    /** The output sample, counted from the first host block, at which the next host block starts. */
    juce::int64 getNextHostBlockTime() const noexcept  { return hostBlockTime; }

    /** Makes the output that the last fixed block left for the next host block silent; it keeps its length. */
    void silenceLeftover() noexcept                    { leftover.clear(); }

    /** Counts a host block that the owner silenced without processing it, so that time keeps step with the host. */
    void skipHostBlock (int numSamples) noexcept       { hostBlockTime += juce::jmax (0, numSamples); }

    /** Sizes every buffer for host blocks of up to maxHostBlock samples and the given channel count. */
    void prepare (int maxHostBlock, int numChannels)
    {
        // A host may prepare again while it plays (for other blocks, without releasing first): what the last
        // fixed block rendered past the end of the last host block is still owed to the next one, and its
        // notes go on from there. Only a new channel count drops it
        const auto keepLeftover = ringSize > 0 && juce::jmax (1, numChannels) == channels;

        maxBlock = juce::jmax (1, maxHostBlock);
        channels = juce::jmax (1, numChannels);

        ringSize = maxBlock + fixedBlockSize;
        ring.setSize (channels, ringSize);
        ring.clear();
        ringReadPosition = 0;

        // One fixed block of silence: the input arrives one block late.
        ringFill = fixedBlockSize;

        block.setSize (channels, fixedBlockSize);
        block.clear();
        if (! keepLeftover)
        {
            leftover.setSize (channels, fixedBlockSize);
            leftover.clear();
            leftoverStart = 0;
            leftoverLength = 0;
        }

        midiCapacityBytes = (size_t) maxMidiEventsPerHostBlock * bytesPerShortEvent;
        blockMidi.ensureSize (midiCapacityBytes);
        outputMidi.ensureSize (midiCapacityBytes);
        chunkMidi.ensureSize (midiCapacityBytes);
        blockMidi.clear();
        outputMidi.clear();
        blockMidiBytes = 0;
        outputMidiBytes = 0;
    }

    /** Runs the fixed blocks for one host block. A block longer than prepared is served in prepared-size
        chunks; a buffer of another channel count is cleared.
    */
    void process (juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi)
    {
        if (buffer.getNumChannels() != channels || ringSize == 0)
        {
            buffer.clear();
            skipHostBlock (buffer.getNumSamples());
            return;
        }

        const auto total = buffer.getNumSamples();

        if (total <= maxBlock)
        {
            processHostBlock (buffer, midi);
            return;
        }

        // Longer than prepared: the host broke its promise; serve it in chunks without allocating.
        for (int start = 0; start < total; start += maxBlock)
        {
            const auto length = juce::jmin (maxBlock, total - start);
            juce::AudioBuffer<SampleType> chunk (buffer.getArrayOfWritePointers(), channels, start, length);

            chunkMidi.clear();

            for (const auto metadata : midi)
                if (metadata.samplePosition >= start && metadata.samplePosition < start + length)
                    addLimited (chunkMidi, chunkMidiBytes, metadata.data, metadata.numBytes, metadata.samplePosition - start);

            processHostBlock (chunk, chunkMidi);
            chunkMidiBytes = 0;
        }

        midi.clear();
    }

protected:
    /** Processes one fixed block in place; MIDI left in the buffer is passed on to the host block's MIDI. */
    virtual void processFixedBlock (juce::AudioBuffer<SampleType>& fixedBlock, juce::MidiBuffer& fixedBlockMidi) = 0;

    /** Inside processFixedBlock: the output sample at which the fixed block's first sample is heard. */
    juce::int64 getFixedBlockTime() const noexcept     { return fixedBlockTime; }

    /** Room for this many 3-byte events per host block; a host sending more loses the rest. */
    static constexpr int maxMidiEventsPerHostBlock = 4096;

private:
    static constexpr size_t bytesPerShortEvent = sizeof (juce::int32) + sizeof (juce::uint16) + 3;

    static void addLimited (juce::MidiBuffer& target, size_t& usedBytes, const juce::uint8* data, int numBytes, int position)
    {
        const auto bytes = sizeof (juce::int32) + sizeof (juce::uint16) + (size_t) numBytes;

        if (usedBytes + bytes > (size_t) maxMidiEventsPerHostBlock * bytesPerShortEvent)
            return;

        if (target.addEvent (data, numBytes, position))
            usedBytes += bytes;
    }

    // The ring holds at most one host block and one fixed block, so a span of either wraps at most once
    void copyIntoRing (SampleType* ringData, int position, const SampleType* source, int count) const noexcept
    {
        const auto first = juce::jmin (count, ringSize - position);
        juce::FloatVectorOperations::copy (ringData + position, source, first);
        juce::FloatVectorOperations::copy (ringData, source + first, count - first);
    }

    void copyOutOfRing (SampleType* destination, const SampleType* ringData, int position, int count) const noexcept
    {
        const auto first = juce::jmin (count, ringSize - position);
        juce::FloatVectorOperations::copy (destination, ringData + position, first);
        juce::FloatVectorOperations::copy (destination + first, ringData, count - first);
    }

    void processHostBlock (juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi)
    {
        const auto n = buffer.getNumSamples();
        const auto incomingMidiBytes = (size_t) midi.data.size();

        const auto writePosition = (ringReadPosition + ringFill) % ringSize;

        for (int channel = 0; channel < channels; ++channel)
            copyIntoRing (ring.getWritePointer (channel), writePosition, buffer.getReadPointer (channel), n);

        ringFill += n;

        int position = 0;
        const auto leftoverAtStart = leftoverLength;

        while (position < n)
        {
            if (position < leftoverAtStart && leftoverLength > 0)
            {
                // Events inside the leftover span belong to a fixed block already rendered; they go to the
                // start of the next one.
                for (const auto metadata : midi)
                    if (metadata.samplePosition < leftoverAtStart)
                        addLimited (blockMidi, blockMidiBytes, metadata.data, metadata.numBytes, 0);

                const auto k = juce::jmin (n, leftoverLength);

                for (int channel = 0; channel < channels; ++channel)
                    buffer.copyFrom (channel, 0, leftover, channel, leftoverStart, k);

                leftoverStart += k;
                leftoverLength -= k;
                position += k;
                continue;
            }

            for (const auto metadata : midi)
                if (metadata.samplePosition >= juce::jmax (position, leftoverAtStart) && metadata.samplePosition < position + fixedBlockSize)
                    addLimited (blockMidi, blockMidiBytes, metadata.data, metadata.numBytes, metadata.samplePosition - position);

            const auto readPosition = (ringReadPosition + position) % ringSize;

            for (int channel = 0; channel < channels; ++channel)
                copyOutOfRing (block.getWritePointer (channel), ring.getReadPointer (channel), readPosition, fixedBlockSize);

            fixedBlockTime = hostBlockTime + position;
            processFixedBlock (block, blockMidi);

            for (const auto metadata : blockMidi)
                addLimited (outputMidi, outputMidiBytes, metadata.data, metadata.numBytes, metadata.samplePosition + position);

            blockMidi.clear();
            blockMidiBytes = 0;

            const auto fits = juce::jmin (fixedBlockSize, n - position);

            for (int channel = 0; channel < channels; ++channel)
                buffer.copyFrom (channel, position, block, channel, 0, fits);

            if (fits < fixedBlockSize)
            {
                for (int channel = 0; channel < channels; ++channel)
                    leftover.copyFrom (channel, 0, block, channel, fits, fixedBlockSize - fits);

                leftoverStart = 0;
                leftoverLength = fixedBlockSize - fits;
            }

            position += fixedBlockSize;
        }

        // The host's buffer keeps its own storage: what goes back is never more than what came in.
        midi.clear();
        size_t returnedBytes = 0;

        for (const auto metadata : outputMidi)
        {
            returnedBytes += sizeof (juce::int32) + sizeof (juce::uint16) + (size_t) metadata.numBytes;

            if (returnedBytes > incomingMidiBytes)
                break;

            midi.addEvent (metadata.data, metadata.numBytes, juce::jlimit (0, juce::jmax (0, n - 1), metadata.samplePosition));
        }

        outputMidi.clear();
        outputMidiBytes = 0;

        ringFill -= n;
        ringReadPosition = (ringReadPosition + n) % ringSize;
        hostBlockTime += n;
    }

    const int fixedBlockSize;

    // Never reset, not even by prepare: notes waiting for a later sample must not be pushed into the future
    juce::int64 hostBlockTime = 0, fixedBlockTime = 0;

    int maxBlock = 0;
    int channels = 0;

    juce::AudioBuffer<SampleType> ring;
    int ringSize = 0;
    int ringReadPosition = 0;
    int ringFill = 0;

    juce::AudioBuffer<SampleType> block;
    juce::AudioBuffer<SampleType> leftover;
    int leftoverStart = 0;
    int leftoverLength = 0;

    juce::MidiBuffer blockMidi, outputMidi, chunkMidi;
    size_t blockMidiBytes = 0, outputMidiBytes = 0, chunkMidiBytes = 0;
    size_t midiCapacityBytes = 0;

    JUCE_DECLARE_NON_COPYABLE (FixedBlockAudioProcessor)
};
