#include "MakeNoteScheduler.h"

#include "SystemicProcessor.h"

#include <cmath>

namespace gd_touchfield
{

MakeNoteScheduler::MakeNoteScheduler()
    : requests (maxPendingOffs)
{
    pendingOffs.reserve (maxPendingOffs);
}

void MakeNoteScheduler::prepare (double newSampleRate)
{
    // A host prepares again while notes sound: what their note-offs wait for is counted again in samples of the
    // new rate, so that each note still lasts the time it was asked for
    if (sampleRate > 0.0 && newSampleRate > 0.0 && newSampleRate != sampleRate)
        for (auto& off : pendingOffs)
            off.position = (juce::int64) std::nearbyint ((double) off.position * newSampleRate / sampleRate);

    sampleRate = newSampleRate;
}

void MakeNoteScheduler::push (const Request& request)
{
    // No block plays more than this many notes, and a host that runs no blocks for a while must not gather
    // whatever a peer asks for meanwhile, nor hand all of it to the next block: what is beyond is dropped
    if (requests.size_approx() >= (size_t) maxPendingOffs)
        return;

    if (SystemicProcessor::isRunningTheGraph())
        requests.try_enqueue (graphProducer, request);
    else
        requests.enqueue (request);
}

int MakeNoteScheduler::toMidiVelocity (int velocity) noexcept
{
    // Limited before rounding: scaled, the highest ints come to 2^31 as a float, which no int holds
    return juce::roundToInt (juce::jlimit (0.0f, 127.0f, (float) velocity / 127.0f * 127.0f));
}

void MakeNoteScheduler::takeOver (MakeNoteScheduler& replaced)
{
    Request request;

    while (replaced.requests.try_dequeue (request))
        requests.enqueue (request);

    for (const auto& off : replaced.pendingOffs)
        if ((int) pendingOffs.size() < maxPendingOffs)
            pendingOffs.push_back (off);

    replaced.pendingOffs.clear();
}

void MakeNoteScheduler::run (juce::MidiBuffer& buffer, int numSamples, std::optional<NoteChoice> choice)
{
    Request request;

    while (requests.try_dequeue (request))
    {
        if (! choice.has_value())
            continue;

        const auto note = (juce::uint8) (choice->note & 0x7F);
        const auto channelBits = (juce::uint8) juce::jlimit (0, 15, choice->channelBits);
        const auto velocity = toMidiVelocity (choice->velocityOverride >= 0 ? choice->velocityOverride : request.velocity);

        const auto position = juce::jlimit (0, juce::jmax (0, numSamples - 1), request.samplePosition);

        // A note still sounding at this sample keeps it; one whose note-off comes earlier in this block has
        // ended by then, and its note-off goes out before this note-on
        const auto alreadyPlaying = std::any_of (pendingOffs.begin(), pendingOffs.end(), [&] (const PendingOff& off)
        {
            return off.bytes[1] == note && (off.bytes[0] & 0x0F) == channelBits && off.position >= position;
        });

        if (alreadyPlaying || (int) pendingOffs.size() >= maxPendingOffs)
            continue;

        const auto durationMs = juce::jlimit (0, maxDurationMs, request.durationMs);
        const juce::uint8 noteOn[] = { (juce::uint8) (0x90 | channelBits), note, (juce::uint8) velocity };
        buffer.addEvent (noteOn, 3, position);

        const auto offPosition = (juce::int64) position + (juce::int64) ((double) durationMs * sampleRate / 1000.0);
        pendingOffs.push_back ({ { (juce::uint8) (0x80 | channelBits), note, 0 }, offPosition });
    }

    // Order kept: a note-off due in this block plays after the note-on added above at the same position
    size_t kept = 0;

    for (size_t i = 0; i < pendingOffs.size(); ++i)
    {
        auto off = pendingOffs[i];

        if (off.position >= numSamples)
        {
            off.position -= numSamples;
            pendingOffs[kept++] = off;
        }
        else
        {
            buffer.addEvent (off.bytes, 3, (int) juce::jmax ((juce::int64) 0, off.position));
        }
    }

    pendingOffs.resize (kept);
}

} // namespace gd_touchfield
