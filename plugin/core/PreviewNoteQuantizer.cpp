#include "PreviewNoteQuantizer.h"

#include <cmath>

namespace
{
    juce::uint8 velocityByte (float velocity) noexcept
    {
        return (juce::uint8) juce::jlimit (0, 127, (int) std::lround (velocity * 127.0f));
    }

    constexpr double onTheSample = 1e-6;

    bool isNoteOff (const juce::MidiMessage& message) noexcept
    {
        return message.isNoteOff (true);
    }
}

PreviewNoteQuantizer::PreviewNoteQuantizer()
{
    for (auto& grid : noteGrids)
        grid.store (-1);

    previewMidi.ensureSize ((size_t) maxEventsPerBlock * 16);
}

void PreviewNoteQuantizer::queue (const juce::MidiMessage& message)
{
    if (message.getRawDataSize() <= 3)
        messages.enqueue (message);
}

void PreviewNoteQuantizer::setNoteGrid (int note, int grid) noexcept
{
    if (juce::isPositiveAndBelow (note, 128))
        noteGrids[(size_t) note].store (grid);
}

int PreviewNoteQuantizer::gridFor (const juce::MidiMessage& message) const noexcept
{
    if (message.isNoteOnOrOff())
    {
        const auto perNote = noteGrids[(size_t) message.getNoteNumber()].load (std::memory_order_relaxed);

        if (perNote >= 0)
            return perNote;
    }

    return defaultGrid.load (std::memory_order_relaxed);
}

void PreviewNoteQuantizer::add (const juce::MidiMessage& message, int samplePosition) noexcept
{
    if (previewMidiEvents >= maxEventsPerBlock)
        return;

    previewMidi.addEvent (message, samplePosition);
    ++previewMidiEvents;
}

int PreviewNoteQuantizer::getNumActiveSlots() const noexcept
{
    int active = 0;

    for (const auto& slot : slots)
        active += slot.active ? 1 : 0;

    return active;
}

void PreviewNoteQuantizer::dropAll() noexcept
{
    juce::MidiMessage dropped;

    while (messages.try_dequeue (dropped)) {}

    for (auto& slot : slots)
        slot.active = false;

    lastEnd.reset();
}

const juce::MidiBuffer& PreviewNoteQuantizer::process (int numSamples, double sampleRate,
                                                       const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    previewMidi.clear();
    previewMidiEvents = 0;

    const auto ppq = position.getPpqPosition().orFallback (0.0);
    const auto bpm = position.getBpm().orFallback (0.0);
    // A tempo or position that is no number gives no grid point to wait for: what waits plays now
    const auto playing = bpm > 0.0 && std::isfinite (bpm) && std::isfinite (ppq) && position.getIsPlaying();
    const auto beatsInBlock = bpm > 0.0 && sampleRate > 0.0 ? numSamples * bpm / (sampleRate * 60.0) : 0.0;
    const auto lastSample = juce::jmax (numSamples - 1, 0);

    // The host went back before a waiting note came, as a loop does at its end: the note's grid point lies in
    // time that will not come again. It waits for the next point from here instead, keeping its played length.
    if (playing)
    {
        for (auto& slot : slots)
        {
            if (! slot.active || slot.onSent || ! (ppq < slot.arrivalPosition))
                continue;

            const auto shift = std::ceil (ppq * slot.pointsPerQuarter) / slot.pointsPerQuarter - slot.onPosition;
            slot.onPosition += shift;
            slot.arrivalPosition = juce::jmin (slot.arrivalPosition + shift, ppq);
            slot.offPosition += slot.offPending ? shift : 0.0;
        }

        // A note that started before the jump and was let go before its grid point ends after its played length
        // from here: its end lay past the loop's end, in time that does not come again, and the note sounded on
        // for as long as the loop played
        const auto wentBack = lastEnd.has_value() && ppq < *lastEnd ? ppq - *lastEnd : 0.0;

        for (auto& slot : slots)
            if (slot.active && slot.onSent && slot.offPending)
                slot.offPosition += wentBack;
    }

    juce::MidiMessage message;

    // What the block has no room for waits in the queue for the next blocks: dropped, a note-off among it would
    // leave its note sounding. Each slot may still add its note-on and note-off below
    while (previewMidiEvents < maxEventsPerBlock - 2 * numSlots && messages.try_dequeue (message))
    {
        const auto grid = gridFor (message);

        if (grid > 0 && playing && message.isNoteOn())
        {
            const auto pointsPerQuarter = grid / 4.0;

            for (auto& slot : slots)
            {
                if (slot.active)
                    continue;

                slot = { message.getNoteNumber(), message.getFloatVelocity(), std::ceil (ppq * pointsPerQuarter) / pointsPerQuarter,
                         true, ppq, false, false, 0.0, pointsPerQuarter };
                break;
            }

            // With every slot taken the note is dropped.
            continue;
        }

        if (isNoteOff (message))
        {
            auto held = false;

            for (auto& slot : slots)
            {
                // While its note-on waits for its grid point the note-off waits too, also when the grid or the
                // host's position is gone meanwhile: passed at once, it would come before the note-on, and the
                // note would sound on
                if (slot.active && slot.note == message.getNoteNumber() && ! slot.offPending
                     && (! slot.onSent || (grid > 0 && playing)))
                {
                    // A note keeps the length that was played, counted from its grid point.
                    slot.offPending = true;
                    slot.offPosition = slot.onSent ? ppq
                                                   : slot.onPosition + (playing ? juce::jmax (ppq - slot.arrivalPosition, 0.0) : 0.0);
                    held = true;
                    break;
                }
            }

            if (held)
                continue;
        }

        add (message, 0);

        if (isNoteOff (message))
            for (auto& slot : slots)
                if (slot.active && slot.note == message.getNoteNumber() && slot.onSent)
                    slot.active = false;
    }

    if (playing)
    {
        const auto end = ppq + beatsInBlock;
        // A grid point that the arithmetic in quarter notes puts a hair before a sample is on that sample
        const auto offsetOf = [&] (double at)
        {
            return juce::jlimit (0, lastSample, (int) (juce::jmax (at - ppq, 0.0) * 60.0 * sampleRate / bpm + onTheSample));
        };

        for (auto& slot : slots)
        {
            if (! slot.active)
                continue;

            auto onOffset = -1;

            if (! slot.onSent && end > slot.onPosition)
            {
                onOffset = offsetOf (slot.onPosition);
                add (juce::MidiMessage::noteOn (1, slot.note, velocityByte (slot.velocity)), onOffset);
                slot.onSent = true;
            }

            if (slot.offPending && end > slot.offPosition)
            {
                auto offset = offsetOf (slot.offPosition);

                if (onOffset >= 0)
                    offset = juce::jmin (juce::jmax (offset, onOffset + 1), lastSample);

                add (juce::MidiMessage::noteOff (1, slot.note, (juce::uint8) 0), offset);
                slot.active = false;
            }
        }

        lastEnd = end;
    }
    else
    {
        lastEnd.reset();

        for (auto& slot : slots)
        {
            if (! slot.active)
                continue;

            if (! slot.onSent)
                add (juce::MidiMessage::noteOn (1, slot.note, velocityByte (slot.velocity)), 0);

            if (slot.offPending)
                add (juce::MidiMessage::noteOff (1, slot.note, (juce::uint8) 0), numSamples > 1 ? 1 : 0);

            slot.active = false;
        }
    }

    return previewMidi;
}
