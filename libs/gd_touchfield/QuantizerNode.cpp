#include "QuantizerNode.h"

#include "LeadingInteger.h"
#include "SessionMapDefaults.h"
#include "SetAttributeMessage.h"
#include "SystemicProcessor.h"
#include "TouchFieldIds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gd_touchfield
{

namespace
{
    // A position this close below a grid line counts as on it: the beat arithmetic in doubles must not push
    // an event that sits on a line to the next one
    constexpr double onTheLineSteps = 1e-9;

    // A MIDI buffer stores each event after a 4-byte position and a 2-byte size
    constexpr int bytesPerEventHeader = 6;

    // Events of one byte at least: the most that a buffer of waiting events holds
    constexpr int mostWaitingEvents = SystemicProcessor::graphBufferBytes / (bytesPerEventHeader + 1);

    bool hasRoom (const juce::MidiBuffer& buffer, int numBytes) noexcept
    {
        return buffer.data.size() + bytesPerEventHeader + numBytes <= SystemicProcessor::graphBufferBytes;
    }

    bool isController (const juce::MidiMessageMetadata& event) noexcept
    {
        return event.numBytes > 0 && (event.data[0] & 0xF0) == 0xB0;
    }

    bool add (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int position) noexcept
    {
        // A full buffer would grow, which the audio thread must not; the event is lost instead
        if (! hasRoom (buffer, numBytes))
            return false;

        buffer.addEvent (data, numBytes, position);
        return true;
    }

    /** Controllers that wait take at most this much of the waiting events' storage: the rest stays for the
        notes, whose note-offs must always find room to wait behind their note-ons.
    */
    constexpr int waitingControllerBytes = SystemicProcessor::graphBufferBytes / 2;

    /** A controller that waits for its line. One of the same channel and number that waits for the same sample
        comes out there with it, where only the later value counts: it takes the new value, so that an axis
        moving under a slow grid gathers one waiting controller per line, not one per move. False when none waits.
    */
    bool updateWaitingController (juce::MidiBuffer& pending, const juce::MidiMessageMetadata& event, int position) noexcept
    {
        if (event.numBytes != 3)
            return false;

        for (const auto waiting : pending)
        {
            if (waiting.samplePosition == position && waiting.numBytes == 3
                 && waiting.data[0] == event.data[0] && waiting.data[1] == event.data[1])
            {
                // The buffer is this node's own: its bytes are written where they are
                const_cast<juce::uint8*> (waiting.data)[2] = event.data[2];
                return true;
            }
        }

        return false;
    }

    int roundHalfToEven (double samples) noexcept
    {
        const auto rounded = std::nearbyint (samples);
        return (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), rounded);
    }
}

QuantizerNode::QuantizerNode (SystemicProcessor& o, const juce::ValueTree& mapNode)
    : PipelineNode (o),
      grid (readMapInt (mapNode[TouchFieldIds::grid], SessionMapDefaults::quantizerGrid)),
      quantizeCc ((bool) mapNode.getProperty (TouchFieldIds::quantizeCc, SessionMapDefaults::quantizeCc)),
      quantizeNoteOff ((bool) mapNode.getProperty (TouchFieldIds::quantizeNoteOff, SessionMapDefaults::quantizeNoteOff))
{
    for (auto* buffer : { &due, &pending, &nextPending })
        buffer->ensureSize (SystemicProcessor::graphBufferBytes);

    for (auto* lines : { &pendingLines, &nextLines })
        lines->reserve (mostWaitingEvents);

    addHandler<SetAttributeMessage> ([this] (const SetAttributeMessage& m)
    {
        const auto value = readLeadingInt (m.getValue());

        if (m.getAttribute() == "grid")                     grid = value;
        else if (m.getAttribute() == "quantizeCc")          quantizeCc = value != 0;
        else if (m.getAttribute() == "quantizeNoteOff")     quantizeNoteOff = value != 0;
    });

    // The node emits nothing, so its SEND children never find a trigger; they are read all the same
    for (const auto& child : mapNode)
        if (child.hasType (TouchFieldIds::SEND))
            addSend (child);
}

void QuantizerNode::prepare (double newSampleRate, int)
{
    // What waits is kept, and the note table with it: a host prepares again while notes are held, and a
    // note-off forgotten here would leave its note sounding
    if (newSampleRate > 0.0 && newSampleRate != sampleRate)
        keepWaitingTimes (newSampleRate / sampleRate);

    sampleRate = newSampleRate;
}

void QuantizerNode::keepWaitingTimes (double ratio)
{
    // Counted in samples of the new rate, a waiting event still comes on its line, and a note-off still ends its
    // note after the length it was played with. The same rounding for all keeps their order
    nextPending.clear();
    nextLines.clear();
    size_t index = 0;

    for (const auto event : pending)
        appendWaiting (nextPending, nextLines, event.data, event.numBytes, roundHalfToEven (event.samplePosition * ratio), pendingLines[index++]);

    pending.swapWith (nextPending);
    pendingLines.swap (nextLines);
    nextPending.clear();

    for (auto& key : keys)
    {
        key.onDelay *= ratio;

        if (key.pendingOn > 0)
            key.onAt = elapsed + roundHalfToEven ((double) (key.onAt - elapsed) * ratio);
    }
}

void QuantizerNode::takeOver (PipelineNode& replaced)
{
    auto* old = dynamic_cast<QuantizerNode*> (&replaced);

    if (old == nullptr)
        return;

    pending.clear();
    pending.addEvents (old->pending, 0, -1, 0);
    pendingLines = old->pendingLines;
    linesBpm = old->linesBpm;
    lastPpq = old->lastPpq;
    lastPpqAt = old->lastPpqAt;
    pendingControllerBytes = old->pendingControllerBytes;
    keys = old->keys;
    elapsed = old->elapsed;
    movePass = old->movePass;
}

void QuantizerNode::markOwedNotes (std::bitset<16 * 128>& notes) const
{
    // A note whose note-off waits here is ended by this node
    for (const auto event : pending)
        if (event.numBytes >= 3 && ((event.data[0] & 0xF0) == 0x80 || ((event.data[0] & 0xF0) == 0x90 && event.data[2] == 0)))
            notes.set ((size_t) ((event.data[0] & 0x0F) * 128 + (event.data[1] & 0x7F)));
}

std::optional<QuantizerNode::Grid> QuantizerNode::readGrid (juce::AudioPlayHead* playHead) const
{
    const auto lines = grid.load();

    if (playHead == nullptr || lines <= 0)
        return {};

    const auto position = playHead->getPosition();

    if (! position.hasValue())
        return {};

    const auto ppq = position->getPpqPosition();
    const auto bpm = position->getBpm();

    if (! ppq.hasValue() || ! bpm.hasValue() || ! (*bpm > 0.0) || ! std::isfinite (*bpm) || ! std::isfinite (*ppq))
        return {};

    // A tempo so slow that no double holds the samples of its beat has no line to place an event on: the
    // arithmetic of the lines would come to no number at all
    if (! std::isfinite (sampleRate * (60.0 / *bpm)))
        return {};

    // A beat is a quarter note, so a grid of 16 lines per whole note has 4 per beat
    return Grid { *ppq, *bpm, lines * 0.25 };
}

bool QuantizerNode::isAtRest() const noexcept
{
    return pending.isEmpty();
}

void QuantizerNode::process (juce::MidiBuffer&, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead* playHead)
{
    due.clear();
    nextPending.clear();
    nextLines.clear();

    if (const auto gridNow = readGrid (playHead))
    {
        followHostTime (*gridNow);

        for (const auto event : outputBuffer)
            quantize (event, *gridNow);
    }
    else
    {
        for (const auto event : outputBuffer)
            pass (event);
    }

    release (numSamples);

    outputBuffer.clear();
    outputBuffer.addEvents (due, 0, -1, 0);
}

void QuantizerNode::quantize (const juce::MidiMessageMetadata& event, const Grid& g)
{
    const auto p = event.samplePosition;
    const auto samplesPerBeat = sampleRate * (60.0 / g.bpm);
    const auto beat = p / samplesPerBeat + g.ppq;
    const auto nextLine = std::ceil (g.stepsPerBeat * beat - onTheLineSteps);

    // Never before the event itself: at a tempo slow enough for the closeness to a line to span samples, an
    // event just past its line would go back to it, and its note-off, which keeps the delay, closer still
    const auto target = std::max ((nextLine / g.stepsPerBeat - beat) * samplesPerBeat + p, (double) p);
    const auto line = nextLine / g.stepsPerBeat;
    const auto status = event.numBytes > 0 ? event.data[0] : 0;
    const auto kind = status & 0xF0;

    if (kind == 0xB0)
    {
        if (! quantizeCc.load())
            add (due, event.data, event.numBytes, p);
        else if (! updateWaitingController (pending, event, roundHalfToEven (target))
                  && pendingControllerBytes + bytesPerEventHeader + event.numBytes <= waitingControllerBytes
                  && addWaiting (pending, pendingLines, event.data, event.numBytes, roundHalfToEven (target), line))
            pendingControllerBytes += bytesPerEventHeader + event.numBytes;

        return;
    }

    if ((kind != 0x80 && kind != 0x90) || event.numBytes < 3)
    {
        add (due, event.data, event.numBytes, p);
        return;
    }

    auto& key = keys[(size_t) ((status & 0x0F) * 128 + (event.data[1] & 0x7F))];

    if (kind == 0x90 && event.data[2] != 0)
    {
        // One waiting note-on per key: a second one before the first plays is dropped
        if (key.pendingOn == 0 && addWaiting (pending, pendingLines, event.data, event.numBytes, roundHalfToEven (target), {}))
        {
            ++key.pendingOn;
            key.onDelay = target - p;
            key.onAt = elapsed + roundHalfToEven (target);
            key.onArrival = beat;
            key.onLine = line;
            key.onBpm = g.bpm;
        }

        return;
    }

    if (key.sounding - key.pendingOff + key.pendingOn > 0)
    {
        // A note sounds or waits that no note-off covers yet: end it after its played length, or on the line
        // after the next one, never on the line of its own note-on
        const auto quantized = quantizeNoteOff.load();
        const auto position = quantized ? ((nextLine + 1.0) / g.stepsPerBeat - beat) * samplesPerBeat + p
                                        : key.onDelay + p;
        std::optional<double> offLine;

        if (quantized)
            offLine = (nextLine + 1.0) / g.stepsPerBeat;

        // Never before the note-on that waits: a grid made finer or a faster tempo since it was placed would
        // put the line after the next one ahead of it, and the note would start after its end
        auto placed = roundHalfToEven (position);

        if (key.pendingOn > 0)
        {
            placed = (int) juce::jlimit ((juce::int64) placed, (juce::int64) std::numeric_limits<int>::max(), key.onAt - elapsed);

            if (offLine.has_value())
                offLine = std::max (*offLine, key.onLine);
        }

        if (addWaiting (pending, pendingLines, event.data, event.numBytes, placed, offLine))
            ++key.pendingOff;
    }
    else if (key.pendingOff == 0 && key.strayOff == 0)
    {
        // Counted apart: a note-on that follows waits for the same line, and its own note-off must not be
        // taken for covered by this one, which plays first and ends nothing of it
        if (addWaiting (pending, pendingLines, event.data, event.numBytes, roundHalfToEven (target), line))
            ++key.strayOff;
    }
}

void QuantizerNode::followHostTime (const Grid& g)
{
    const auto isWaitingOn = [] (const juce::MidiMessageMetadata& event)
    {
        return event.numBytes >= 3 && (event.data[0] & 0xF0) == 0x90 && event.data[2] != 0;
    };

    const auto keyOf = [this] (const juce::MidiMessageMetadata& event) -> KeyState&
    {
        return keys[(size_t) ((event.data[0] & 0x0F) * 128 + (event.data[1] & 0x7F))];
    };

    const auto wentBack = [&] (const juce::MidiMessageMetadata& event)
    {
        return g.ppq < keyOf (event).onArrival;
    };

    const auto toMove = [&] (const juce::MidiMessageMetadata& event)
    {
        return isWaitingOn (event) && keyOf (event).pendingOn > 0 && (wentBack (event) || keyOf (event).onBpm != g.bpm);
    };

    // Where the host went back, as at the end of a loop, what waits for a line keeps what was left of its wait:
    // its line moves by as much as the host's position did from where it would have been
    auto linesShift = 0.0;

    if (lastPpq.has_value() && g.ppq < *lastPpq)
        linesShift = g.ppq - (*lastPpq + (double) (elapsed - lastPpqAt) * linesBpm / (60.0 * sampleRate));

    const auto newTempo = g.bpm != linesBpm;
    linesBpm = g.bpm;
    lastPpq = g.ppq;
    lastPpqAt = elapsed;

    if (! newTempo && linesShift == 0.0 && std::none_of (pending.cbegin(), pending.cend(), toMove))
        return;

    const auto samplesPerBeat = sampleRate * (60.0 / g.bpm);
    const auto firstLine = std::ceil (g.stepsPerBeat * g.ppq - onTheLineSteps) / g.stepsPerBeat;
    const auto sampleOf = [&] (double line) { return roundHalfToEven ((line - g.ppq) * samplesPerBeat); };
    ++movePass;

    for (const auto event : pending)
    {
        if (! toMove (event))
            continue;

        auto& key = keyOf (event);
        key.movedLinesBy = 0.0;

        if (wentBack (event))
        {
            key.movedLinesBy = firstLine - key.onLine;
            key.onLine = firstLine;
            key.onArrival = g.ppq;
        }

        const auto position = sampleOf (key.onLine);
        key.onBpm = g.bpm;
        key.movedInPass = movePass;
        key.movedBy = position - event.samplePosition;
        key.onDelay += key.movedBy;
        key.onAt = elapsed + position;
    }

    // Every waiting note event of a moved key moves with its note-on, so that none of them changes places with it:
    // a note-off that came after it still ends it, one that came before still ends what sounded before. What
    // waits for a line of its own, a quantized note-off or controller, comes on that line at the tempo now
    size_t index = 0;

    for (const auto event : pending)
    {
        auto line = pendingLines[index++];
        auto position = (juce::int64) event.samplePosition;
        const auto kind = event.numBytes >= 3 ? (event.data[0] & 0xF0) : 0;
        const auto keyMoved = (kind == 0x80 || kind == 0x90) && keyOf (event).movedInPass == movePass;

        if (! line.has_value())
        {
            if (keyMoved)
                position += keyOf (event).movedBy;
        }
        else
        {
            *line += keyMoved ? keyOf (event).movedLinesBy : linesShift;

            if (keyMoved || newTempo)
                position = sampleOf (*line);
        }

        addWaiting (nextPending, nextLines, event.data, event.numBytes, (int) juce::jmax ((juce::int64) 0, position), line);
    }

    pending.swapWith (nextPending);
    pendingLines.swap (nextLines);
    nextPending.clear();
    nextLines.clear();
}

void QuantizerNode::pass (const juce::MidiMessageMetadata& event)
{
    const auto p = event.samplePosition;
    const auto kind = event.numBytes >= 3 ? (event.data[0] & 0xF0) : 0;

    if (kind != 0x80 && kind != 0x90)
    {
        add (due, event.data, event.numBytes, p);
        return;
    }

    auto& key = keys[(size_t) ((event.data[0] & 0x0F) * 128 + (event.data[1] & 0x7F))];

    if (kind == 0x90 && event.data[2] != 0)
    {
        add (due, event.data, event.numBytes, p);
        ++key.sounding;
        return;
    }

    // A note-off that no note of the table is left for (a repeat, or one of a note never seen) ends nothing
    // that a waiting note-off does not end already: it plays, and the table stays as it is
    const auto endsANote = key.sounding - key.pendingOff + key.pendingOn > 0;

    // A note-on of the key that still waits for its line keeps its time: the note-off waits behind it, with
    // the length its note was played with, rather than end nothing now and leave that note sounding on
    if (endsANote && key.pendingOn > 0)
    {
        const auto placed = juce::jlimit ((juce::int64) roundHalfToEven (key.onDelay + p),
                                          (juce::int64) std::numeric_limits<int>::max(), key.onAt - elapsed);
        if (addWaiting (pending, pendingLines, event.data, event.numBytes, (int) placed, {}))
            ++key.pendingOff;

        return;
    }

    add (due, event.data, event.numBytes, p);

    if (endsANote)
        key.sounding = juce::jmax (0, key.sounding - 1);
}

bool QuantizerNode::addWaiting (juce::MidiBuffer& buffer, WaitingLines& lines, const juce::uint8* data, int numBytes,
                                int position, std::optional<double> line) noexcept
{
    // The buffer keeps its events in the order of their samples, a new one after those at its own sample
    const auto index = std::count_if (buffer.cbegin(), buffer.cend(), [position] (const juce::MidiMessageMetadata& event)
    {
        return event.samplePosition <= position;
    });

    if (! add (buffer, data, numBytes, position))
        return false;

    lines.insert (lines.begin() + index, line);
    return true;
}

bool QuantizerNode::appendWaiting (juce::MidiBuffer& buffer, WaitingLines& lines, const juce::uint8* data, int numBytes,
                                   int position, std::optional<double> line) noexcept
{
    // Copied in the order of their samples, each event goes after the ones before it: its line goes last
    if (! add (buffer, data, numBytes, position))
        return false;

    lines.push_back (line);
    return true;
}

void QuantizerNode::release (int numSamples)
{
    pendingControllerBytes = 0;
    size_t index = 0;

    for (const auto event : pending)
    {
        const auto line = pendingLines[index++];

        if (event.samplePosition >= numSamples)
        {
            if (appendWaiting (nextPending, nextLines, event.data, event.numBytes, event.samplePosition - numSamples, line) && isController (event))
                pendingControllerBytes += bytesPerEventHeader + event.numBytes;

            continue;
        }

        add (due, event.data, event.numBytes, event.samplePosition);

        const auto kind = event.numBytes >= 3 ? (event.data[0] & 0xF0) : 0;

        if (kind != 0x80 && kind != 0x90)
            continue;

        auto& key = keys[(size_t) ((event.data[0] & 0x0F) * 128 + (event.data[1] & 0x7F))];

        if (kind == 0x90 && event.data[2] != 0)
        {
            key.pendingOn = juce::jmax (0, key.pendingOn - 1);
            ++key.sounding;
        }
        else if (key.pendingOff > 0)
        {
            --key.pendingOff;
            key.sounding = juce::jmax (0, key.sounding - 1);
        }
        else
        {
            key.strayOff = juce::jmax (0, key.strayOff - 1);
        }
    }

    pending.swapWith (nextPending);
    pendingLines.swap (nextLines);
    elapsed += numSamples;
}

} // namespace gd_touchfield
