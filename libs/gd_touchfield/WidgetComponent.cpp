#include "WidgetComponent.h"

#include "ReplayMessage.h"
#include "SystemicProcessor.h"
#include "TouchField.h"
#include "TouchFieldIds.h"
#include "Widget.h"

#include <gd_networking/MidiMessage.h>

#include <algorithm>

namespace gd_touchfield
{

WidgetComponent::WidgetComponent (SystemicProcessor& p, juce::ValueTree widgetNode, int plugin, int widget)
    : Actionable (p), processor (p), pluginId (plugin), widgetId (widget), node (std::move (widgetNode))
{
    // Every "/replay" of the room reaches every widget component, which keeps what its PLUGIN played (the
    // peer only passes messages of met peers and our own)
    oscListener = std::make_shared<gd_networking::Peer::OSCMessageListener> (
        processor, std::function<void (ReplayMessage&, juce::Uuid&)> ([this] (ReplayMessage& replay, juce::Uuid&)
        {
            handleAction (replay);
        }));

    addHandler<ReplayMessage> ([this] (const ReplayMessage& replay)
    {
        // A peer thread: the component belongs to the message thread
        callbackTimer.enqueue ([this, midi = replay.getMidiMessage()] { showIncomingMidi (midi); });
    });

    processor.addOSCMessageListener (oscListener);
    setInterceptsMouseClicks (false, false);
    node.addListener (this);
}

WidgetComponent::~WidgetComponent()
{
    node.removeListener (this);
    processor.removeOSCMessageListener (oscListener.get());
    callbackTimer.cancelAll();
}

namespace
{
    /** How far from its parent's origin a widget's edges may lie, in px: far beyond any screen, and near enough
        that the framework's int bounds, and the 8 bits below the pixel its drawing places shapes with, can add
        and subtract them without overflowing.
    */
    constexpr float boundsReachPx = (float) (1 << 21);

    /** The bounds of a widget in its parent's px, from where its edges lie as shares of the parent's size, with
        each edge rounded to the nearest pixel on its own: widgets that share an edge on the map share it on screen,
        where rounding the position and the size apart left a pixel between them that touched both, or neither. A
        widget whose finite but huge map numbers put an edge beyond the reach is cut there, which leaves all of it
        that can show.
    */
    juce::Rectangle<int> boundsWithinReach (double left, double top, double right, double bottom, float parentWidth, float parentHeight)
    {
        const auto edge = [] (double v) { return juce::roundToInt (juce::jlimit ((double) -boundsReachPx, (double) boundsReachPx, v)); };
        return juce::Rectangle<int>::leftTopRightBottom (edge (left * parentWidth), edge (top * parentHeight),
                                                         edge (right * parentWidth), edge (bottom * parentHeight));
    }
}

void WidgetComponent::layoutInVisibleArea()
{
    if (getParentComponent() != nullptr || isOnDesktop())
    {
        // In the map's own double numbers: in float, a widget reaching past the float range had its edges
        // overflow, and one that spans the whole field from far off lost its far edge and showed nowhere
        const auto r = Widget::exactMapBoundsOf (node);
        const auto v = visibleArea.toDouble();
        const auto part = [] (double value, double divisor) { return divisor > 0.0 ? value / divisor : 0.0; };

        setBounds (boundsWithinReach (part (r.getX() - v.getX(), v.getWidth()), part (r.getY() - v.getY(), v.getHeight()),
                                      part (r.getRight() - v.getX(), v.getWidth()), part (r.getBottom() - v.getY(), v.getHeight()),
                                      (float) getParentWidth(), (float) getParentHeight()));
    }

    setVisible ((bool) node.getProperty (TouchFieldIds::visible, true));
    updateSnapshot();
}

juce::Rectangle<float> WidgetComponent::getMapBounds() const
{
    return Widget::mapBoundsOf (node);
}

float WidgetComponent::getMapScale() const
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return 0.0f;

    if (auto* field = parent->findParentComponentOfClass<TouchField>())
        return (float) parent->getWidth() / std::max (field->getVisibleMapArea().getWidth(), 0.01f);

    if (auto* field = dynamic_cast<TouchField*> (parent))
        return (float) parent->getWidth() / std::max (field->getVisibleMapArea().getWidth(), 0.01f);

    return (float) parent->getWidth();
}

PadSnapshot WidgetComponent::getSnapshot() const
{
    const juce::SpinLock::ScopedLockType lock (snapshotLock);
    return snapshot;
}

void WidgetComponent::publishSnapshot (PadSnapshot fresh)
{
    fresh.level = 0.0f;
    fresh.rippleHz = 0.0f;
    fresh.restBounds = {};

    const juce::SpinLock::ScopedLockType lock (snapshotLock);
    std::swap (snapshot, fresh);
    // fresh now holds the old record: its level cells are released after the lock
}

bool WidgetComponent::hasInputValue (const juce::Identifier& property, int value) const
{
    for (const auto& child : node)
        if (Widget::isGestureInput (child) && child.hasProperty (property) && (int) child.getProperty (property) == value)
            return true;

    return false;
}

void WidgetComponent::showIncomingMidi (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();

    if (message.getRawDataSize() < 1)
        return;

    const auto status = data[0];
    const auto channelIndex = status < 0xF0 ? (status & 0x0F) : -1;

    if (channelIndex != pluginId)
        return;

    if (message.isNoteOn())
    {
        if (hasInputValue (TouchFieldIds::note, message.getNoteNumber()))
        {
            incomingNote = message.getNoteNumber();
            incomingNoteOn();
            incomingNote = -1;
        }
    }
    else if (message.isNoteOff())
    {
        if (hasInputValue (TouchFieldIds::note, message.getNoteNumber()))
            incomingNoteOff();
    }
    else if (message.isController())
    {
        if (hasInputValue (TouchFieldIds::ccx, message.getControllerNumber()))
            incomingCcx (message.getControllerValue());
        else if (hasInputValue (TouchFieldIds::ccy, message.getControllerNumber()))
            incomingCcy (message.getControllerValue());
    }
}

std::vector<juce::Uuid> WidgetComponent::currentMidiTargets() const
{
    if (processor.getConnectionMode() == SystemicProcessor::daemon)
        return processor.getDaemonUuids();

    if (const auto owner = processor.findPeerOfPlugin (pluginId))
        return { *owner };

    return {};
}

void WidgetComponent::sendMidi (const juce::MidiMessage& message, juce::Time time)
{
    const gd_networking::MidiMessage midi (message, time.toMilliseconds());
    auto targets = currentMidiTargets();

    // The room may switch to or from its bridge while a note is held: its note-off follows the note-on, or the
    // peer that played the note would never end it (the bridge's port, the DAW's track and what it echoes back,
    // or the instance itself). A bridge that has gone takes nothing more: then the note-off goes the way notes
    // go now, to the instance, which may play what the bridge passed on
    if (message.isNoteOnOrOff())
    {
        const auto key = (message.getChannel() - 1) * 128 + message.getNoteNumber();

        if (message.isNoteOn())
        {
            const auto toBridges = processor.getConnectionMode() == SystemicProcessor::daemon;
            auto& route = heldNoteRoutes[key];

            for (const auto& target : targets)
                if (std::none_of (route.targets.begin(), route.targets.end(), [&] (const auto& t) { return t.first == target; }))
                    route.targets.push_back ({ target, toBridges });

            ++route.count;
        }
        else if (const auto found = heldNoteRoutes.find (key); found != heldNoteRoutes.end())
        {
            const auto bridges = processor.getDaemonUuids();
            std::vector<juce::Uuid> reached;

            for (const auto& [target, isBridge] : found->second.targets)
                if (! isBridge || std::find (bridges.begin(), bridges.end(), target) != bridges.end())
                    reached.push_back (target);

            if (! reached.empty())
                targets = reached;

            if (--found->second.count <= 0)
                heldNoteRoutes.erase (found);
        }
    }

    for (const auto& target : targets)
        processor.sendMessageTo (midi, target);
}

void WidgetComponent::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    callbackTimer.enqueue ([this]
    {
        nodeChanged();
        layoutInVisibleArea();
        repaint();
    });
}

} // namespace gd_touchfield
