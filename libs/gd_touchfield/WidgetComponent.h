#pragma once

#include "Actionable.h"
#include "PadSnapshot.h"

#include <gd_networking/Peer.h>
#include <gd_networking/TimerCallbackCaller.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <optional>
#include <vector>

namespace gd_touchfield
{

class SystemicProcessor;

/** The on-screen form of one map widget inside a touch field: placed in map units, fed with touches by the touch
    field, lit by the notes the room replays, and holding the snapshot the renderer draws.

    Message thread, except getSnapshot (the render thread) and the "/replay" listener (the peer's threads), which
    reaches the component only through its callback queue.
*/
class WidgetComponent : public juce::Component,
                        public Actionable,
                        private juce::ValueTree::Listener,
                        public gd_networking::TimerCallbackCaller
{
public:
    WidgetComponent (SystemicProcessor& processor, juce::ValueTree node, int pluginId, int widgetId);
    ~WidgetComponent() override;

    int getPluginId() const noexcept                    { return pluginId; }
    int getWidgetId() const noexcept                    { return widgetId; }
    const juce::ValueTree& getNode() const noexcept     { return node; }

    /** The touch field's layout hands over its visible map area, then lets the component place itself. */
    void setVisibleArea (juce::Rectangle<float> area)   { visibleArea = area; }
    void layoutInVisibleArea();

    juce::Rectangle<float> getMapBounds() const;

    /** Pixels per map unit of the enclosing touch field; 0 without a parent. */
    float getMapScale() const;

    /** Render thread: a copy of the published snapshot. */
    PadSnapshot getSnapshot() const;

    /** Lights the widget for a note or controller that its PLUGIN played (channel = pluginId + 1). */
    void showIncomingMidi (const juce::MidiMessage& message);

    /** True when a gesture input of the node has `property` equal to value (the first such input decides). */
    bool hasInputValue (const juce::Identifier& property, int value) const;

    //==============================================================================
    // Touches, in the touch field's pixels; velocity is the touch's pressure (1 when unknown); side is the edge a
    // moving touch came in through (0 left, 1 right, 2 top, 3 bottom)
    virtual void touchDown (int index, float velocity, juce::Point<float> position, juce::Time time) = 0;
    virtual void touchEntered (int index, float velocity, juce::Point<float> position, std::optional<int> side, juce::Time time) = 0;
    virtual void touchMoved (int index, float velocity, juce::Point<float> position, juce::Time time) = 0;
    virtual void touchReleased (int index, juce::Point<float> position, juce::Time time) = 0;

    // What the widget's PLUGIN played, as showIncomingMidi filters it
    virtual void incomingNoteOn() = 0;
    virtual void incomingNoteOff() = 0;
    virtual void incomingCcx (int value) = 0;
    virtual void incomingCcy (int value) = 0;

    /** Sends MIDI the widget's gestures made: to every bridge of the room in DAEMON mode, else to the peer that
        owns the widget's PLUGIN (ourselves through our own loopback). A note-off goes where its note-on went.
    */
    virtual void sendMidi (const juce::MidiMessage& message, juce::Time time);

    /** Recomputes the snapshot from the node and the component's state. */
    virtual void updateSnapshot() {}

    void paint (juce::Graphics&) override {}

protected:
    /** Message thread: replaces the published snapshot; the renderer's own fields start at 0. */
    void publishSnapshot (PadSnapshot fresh);

    /** Runs in the queued relayout after a property of the node, or of a node below it, changed. */
    virtual void nodeChanged() {}

    SystemicProcessor& processor;
    const int pluginId;
    const int widgetId;
    juce::ValueTree node;
    juce::Rectangle<float> visibleArea { 0.0f, 0.0f, 1.0f, 1.0f };
    int incomingNote = -1;      // the note number while incomingNoteOn runs

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** The peers a held note's note-on went to, by channel * 128 + note, with the note-ons not yet ended. */
    struct HeldNoteRoute
    {
        std::vector<std::pair<juce::Uuid, bool>> targets;     // each with whether it was a bridge
        int count = 0;
    };

    std::map<int, HeldNoteRoute> heldNoteRoutes;

    std::vector<juce::Uuid> currentMidiTargets() const;

    mutable juce::SpinLock snapshotLock;    // guards snapshot: the message thread writes, the render thread copies
    PadSnapshot snapshot;
    std::shared_ptr<gd_networking::Peer::OSCMessageListener> oscListener;

    JUCE_DECLARE_NON_COPYABLE (WidgetComponent)
};

/** A widget that only shows what the map says: touches and incoming MIDI pass it by. */
class DisplayWidgetComponent : public WidgetComponent
{
public:
    using WidgetComponent::WidgetComponent;

    void touchDown (int, float, juce::Point<float>, juce::Time) override {}
    void touchEntered (int, float, juce::Point<float>, std::optional<int>, juce::Time) override {}
    void touchMoved (int, float, juce::Point<float>, juce::Time) override {}
    void touchReleased (int, juce::Point<float>, juce::Time) override {}
    void incomingNoteOn() override {}
    void incomingNoteOff() override {}
    void incomingCcx (int) override {}
    void incomingCcy (int) override {}
};

} // namespace gd_touchfield
