#pragma once

#include "PipelineNode.h"

#include <array>
#include <atomic>

namespace gd_touchfield
{

/** Lets a held pad play a note chosen from a scale by the position of one of its axes: while the gesture
    note is held, moving the axis plays the scale note under it, from one list while the axis rises and from
    another while it falls.
*/
class SlideScaleNode : public PipelineNode
{
public:
    SlideScaleNode (SystemicProcessor& owner, const juce::ValueTree& mapNode, int triggerNote, int controller);

    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override;

    /** A replaced node's held selection: this node ends the note that sounds. */
    void takeOver (PipelineNode& replaced) override;
    void markOwedNotes (std::bitset<16 * 128>& notes) const override;

    /** The note a scale written as text ("60 62 64") selects at each controller value 0..127; an empty scale
        selects note 0 everywhere.
    */
    using Selection = std::array<int, 128>;
    static Selection selectionFor (const juce::String& scaleText) noexcept;

private:
    /** One scale, replaced by "/set-attribute" from any thread while the audio thread reads it. A writer
        fills a free slot and publishes it; the audio thread takes the newest one at the start of a block.
        Nobody waits and nothing is allocated after construction.
    */
    class ScaleExchange
    {
    public:
        explicit ScaleExchange (const Selection& initial);

        /** Any thread. False when every slot was busy (more writers at once than slots): the scale stays. */
        bool publish (const Selection& selection) noexcept;

        /** Audio thread: takes the newest published scale; true when there was one. */
        bool takeNewest() noexcept;

        /** Audio thread: a scale is published and not yet taken. */
        bool hasNewer() const noexcept                 { return published.load (std::memory_order_acquire) >= 0; }

        /** Audio thread. */
        const Selection& current() const noexcept      { return slots[(size_t) reading].selection; }

    private:
        static constexpr int numSlots = 8;      // the one read, the one published and writers at once

        struct Slot
        {
            Selection selection {};
            std::atomic<bool> inUse { false };
        };

        std::array<Slot, numSlots> slots;
        std::atomic<int> published { -1 };
        int reading = 0;
    };

    void update (juce::MidiBuffer& outputBuffer, int channel, int position);

    const int triggerNote, controller;
    ScaleExchange scaleUp, scaleDown;

    // Audio thread only
    int velocity = 0;
    int lastValue = 0;
    bool falling = false;
    int currentNote = 0;
    int soundingChannelBits = 0;    // the channel of the note now held, for a rebuild that must end it
    bool active = false;
};

} // namespace gd_touchfield
