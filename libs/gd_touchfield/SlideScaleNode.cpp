/*
 * Plays one note at a time from two scale texts, one used while a controller rises and one while
 * it falls. selectionFor() turns each text into a table of 128 notes, so the audio thread only
 * looks up an index. A set-attribute handler publishes a new table through a ScaleExchange, and
 * process() takes it at the start of a block before it reads the gestures. Trigger notes start and
 * end the sound, while controller events go through update(), which swaps the sounding note when
 * the table gives another one.
 */
#include "SlideScaleNode.h"

#include "LeadingInteger.h"
#include "SetAttributeMessage.h"
#include "TouchFieldIds.h"

#include <cmath>
#include <limits>

namespace gd_touchfield
{

namespace
{
    bool isNoteOn (const juce::MidiMessageMetadata& e) noexcept    { return e.numBytes >= 3 && (e.data[0] & 0xF0) == 0x90 && e.data[2] != 0; }
    bool isNoteOff (const juce::MidiMessageMetadata& e) noexcept   { return e.numBytes >= 3 && ((e.data[0] & 0xF0) == 0x80 || ((e.data[0] & 0xF0) == 0x90 && e.data[2] == 0)); }

    /** Walks the integers of a scale text (separated by blanks, tabs or line breaks; each an optional sign
        and leading digits, else 0) without copying it.
    */
    template <typename Function>
    void forEachToken (const juce::String& text, Function&& function) noexcept
    {
        auto p = text.getCharPointer();

        for (;;)
        {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
                ++p;

            // Checked after the blanks, so trailing blanks do not count as one more token.
            if (p.isEmpty())
                return;

            // A token without leading digits yields 0 and still fills a place in the scale.
            const auto value = readSignedDigits (p);

            // The rest of the token is no number
            while (! p.isEmpty() && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
                ++p;

            function (value);
        }
    }
}

SlideScaleNode::Selection SlideScaleNode::selectionFor (const juce::String& scaleText) noexcept
{
    int count = 0;
    // A first pass only counts, because the spread over the controller range depends on the
    // length; the second pass picks the notes, so no list is ever stored.
    forEachToken (scaleText, [&] (int) { ++count; });

    // Index (n - 1) x value / 127, halves away from zero. A controller has 128 values, so the 128 notes they
    // select are the whole scale as the node plays it, however long the text is.
    std::array<int, 128> indexOf {};

    for (int value = 0; value < 128; ++value)
        indexOf[(size_t) value] = (int) std::round ((count - 1) * value / 127.0);

    Selection selection {};
    int index = 0;

    // For "60 62 64" the index is 2 x value / 127 rounded: values 0 to 31 give 60, 32 to 95 give
    // 62 and 96 to 127 give 64. An empty text never gets here, so the table keeps its zeros.
    forEachToken (scaleText, [&] (int note)
    {
        for (int value = 0; value < 128; ++value)
            if (indexOf[(size_t) value] == index)
                selection[(size_t) value] = note;

        ++index;
    });

    return selection;
}

//==============================================================================
SlideScaleNode::ScaleExchange::ScaleExchange (const Selection& initial)
{
    // Slot 0 starts out claimed because reading starts at 0: no writer may fill the table the
    // audio thread reads.
    slots[0].selection = initial;
    slots[0].inUse = true;
}

bool SlideScaleNode::ScaleExchange::publish (const Selection& selection) noexcept
{
    for (int i = 0; i < numSlots; ++i)
    {
        auto& slot = slots[(size_t) i];
        // Reset for each slot, since a failed exchange overwrites it with the value found.
        auto expected = false;

        // The acquire pairs with the release that freed the slot, so the last reader is done with
        // the table before it is overwritten.
        if (! slot.inUse.compare_exchange_strong (expected, true, std::memory_order_acquire))
            continue;

        // Filled before the index is exchanged: the release there makes the whole table visible to
        // the thread that takes it.
        slot.selection = selection;

        // The scale published before and never taken is overtaken by this one: its slot is free again
        const auto overtaken = published.exchange (i, std::memory_order_acq_rel);

        if (overtaken >= 0)
            slots[(size_t) overtaken].inUse.store (false, std::memory_order_release);

        return true;
    }

    return false;
}

bool SlideScaleNode::ScaleExchange::takeNewest() noexcept
{
    const auto newest = published.exchange (-1, std::memory_order_acq_rel);

    if (newest < 0)
        return false;

    // The old slot is given back only once a newer one is in hand. From here a writer may refill
    // it, so a reference got from current() must not be kept across this call.
    slots[(size_t) reading].inUse.store (false, std::memory_order_release);
    reading = newest;
    return true;
}

//==============================================================================
SlideScaleNode::SlideScaleNode (SystemicProcessor& o, const juce::ValueTree& mapNode, int trigger, int controllerNumber)
    : PipelineNode (o),
      triggerNote (trigger),
      controller (controllerNumber),
      scaleUp (selectionFor (mapNode.getProperty (TouchFieldIds::scaleUp).toString())),
      scaleDown (selectionFor (mapNode.getProperty (TouchFieldIds::scaleDown).toString()))
{
    addHandler<SetAttributeMessage> ([this] (const SetAttributeMessage& m)
    {
        if (m.getAttribute() == "scaleUp")
            scaleUp.publish (selectionFor (m.getValue()));
        else if (m.getAttribute() == "scaleDown")
            scaleDown.publish (selectionFor (m.getValue()));
    });
}

void SlideScaleNode::takeOver (PipelineNode& replaced)
{
    auto* old = dynamic_cast<SlideScaleNode*> (&replaced);

    if (old == nullptr)
        return;

    // The scales are not copied: this node keeps those of its own map. currentNote must come
    // along, as the note-off has to name the pitch that sounds, even if the new scale lacks it.
    velocity = old->velocity;
    lastValue = old->lastValue;
    falling = old->falling;
    currentNote = old->currentNote;
    soundingChannelBits = old->soundingChannelBits;
    active = old->active;
}

void SlideScaleNode::markOwedNotes (std::bitset<16 * 128>& notes) const
{
    // One bit per channel and note: channel bits 2 with note 60 set bit 2 x 128 + 60 = 316.
    if (active)
        notes.set ((size_t) (soundingChannelBits * 128 + (currentNote & 0x7F)));
}

bool SlideScaleNode::isAtRest() const noexcept
{
    // A held note alone needs no block, since it changes only with a gesture event or a new scale.
    return ! scaleUp.hasNewer() && ! scaleDown.hasNewer();
}

void SlideScaleNode::process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int, juce::AudioPlayHead*)
{
    // Both lists are taken, whichever changed
    const auto upChanged = scaleUp.takeNewest();
    // Both results are stored before the test, because a short-circuiting || would leave the
    // second list for a later block.
    const auto downChanged = scaleDown.takeNewest();

    // Position 0 puts the change of a held note ahead of this block's gestures.
    if (upChanged || downChanged)
        update (outputBuffer, 1, 0);

    for (const auto event : gestureBuffer)
    {
        if (event.numBytes < 3)
            continue;

        // While a note is held, a further trigger note-on is dropped, and the first note-off ends
        // the sound.
        if (! active && isNoteOn (event) && event.data[1] == triggerNote)
        {
            active = true;
            velocity = event.data[2];
            const juce::uint8 noteOn[] = { event.data[0], (juce::uint8) (currentNote & 0x7F), event.data[2] };
            soundingChannelBits = event.data[0] & 0x0F;
            outputBuffer.addEvent (noteOn, 3, event.samplePosition);
        }
        else if (active && isNoteOff (event) && event.data[1] == triggerNote)
        {
            // On the channel the note sounds on: a controller of another channel may have moved it there
            const juce::uint8 noteOff[] = { (juce::uint8) ((event.data[0] & 0xF0) | soundingChannelBits),
                                            (juce::uint8) (currentNote & 0x7F), event.data[2] };
            outputBuffer.addEvent (noteOff, 3, event.samplePosition);
            active = false;
        }
        else if ((event.data[0] & 0xF0) == 0xB0 && event.data[1] == controller)
        {
            // Followed without a held note too, so the next touch starts on the note under the
            // current position. An equal value keeps the direction: 40, 50, 50 stays rising, and
            // 45 after it falls.
            const int value = event.data[2];

            if (value > lastValue)
                falling = false;
            else if (value < lastValue)
                falling = true;

            // Stored after the comparison that needs the old value, and before update(), which
            // reads both the value and the direction.
            lastValue = value;
            update (outputBuffer, (event.data[0] & 0x0F) + 1, event.samplePosition);
        }
    }
}

void SlideScaleNode::update (juce::MidiBuffer& outputBuffer, int channel, int position)
{
    const auto& selection = falling ? scaleDown.current() : scaleUp.current();
    const auto note = selection[(size_t) juce::jlimit (0, 127, lastValue)];

    // Moving within the range of one note does not strike it again.
    if (active && note != currentNote)
    {
        const auto channelBits = (juce::uint8) juce::jlimit (0, 15, channel - 1);
        // The note that sounds ends on its own channel, whichever channel the new one takes
        const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | soundingChannelBits), (juce::uint8) (currentNote & 0x7F), 0 };
        const juce::uint8 noteOn[] = { (juce::uint8) (0x90 | channelBits), (juce::uint8) (note & 0x7F), (juce::uint8) juce::jmin (velocity, 127) };
        outputBuffer.addEvent (noteOff, 3, position);
        outputBuffer.addEvent (noteOn, 3, position);
        soundingChannelBits = channelBits;
    }

    // Set even when nothing sounds, because the next note-on plays currentNote.
    currentNote = note;
}

} // namespace gd_touchfield
