/*
 * Loads widgets from XML into a session and turns the calls they receive into lines of text that a
 * test can compare. ShownSession owns the processor and the log, RecordingTouchField passes that
 * log on to the PAD components it makes, and take empties it between steps. The field and its
 * components get the processor by reference, so a test has to destroy the field before the
 * session.
 */
#pragma once

// A session whose map shows in a touch field: the real processor loads the map and keeps the widget table, the
// real touch field builds its components from it. PAD nodes, whose playing component is not the subject here, get
// a recording component that writes each call it takes into a log that outlives it.

#include "SessionTestDoubles.h"

#include <gd_touchfield/TouchField.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <gd_touchfield/Widget.h>

#include <memory>
#include <string>
#include <vector>

namespace touchfield_test
{
    using EventLog = std::shared_ptr<std::vector<juce::String>>;

    // One decimal place gives fixed text, such as 40.0,180.0, and hides smaller differences.
    inline juce::String pointText (juce::Point<float> p)
    {
        return juce::String (p.x, 1) + "," + juce::String (p.y, 1);
    }

    /** Writes "<name> <event> <touch index> ..." for every call; name is the node's `name` or its widgetId. */
    class RecordingWidget : public gd_touchfield::WidgetComponent
    {
    public:
        // A PAD without a name writes under its id, for example 10 instead of A.
        RecordingWidget (gd_touchfield::SystemicProcessor& p, juce::ValueTree n, int plugin, int widget, EventLog logToUse)
            : WidgetComponent (p, n, plugin, widget), log (std::move (logToUse)),
              name (n.getProperty ("name", juce::String (widget)).toString())
        {
        }

        // The body runs before log and name are destroyed, so this last line can still be written.
        ~RecordingWidget() override     { write ("destroyed"); }

        // Leaves the float and the time out of the line, so that the expected text does not depend
        // on the clock.
        void touchDown (int index, float, juce::Point<float> p, juce::Time) override
        {
            write ("down " + juce::String (index) + " " + pointText (p));
        }

        void touchEntered (int index, float, juce::Point<float> p, std::optional<int> side, juce::Time) override
        {
            // An entry without a side shows as a dash, to tell it from side 0.
            write ("enter " + juce::String (index) + " side " + (side.has_value() ? juce::String (*side) : juce::String ("-")) + " " + pointText (p));
        }

        void touchMoved (int index, float, juce::Point<float> p, juce::Time) override
        {
            write ("move " + juce::String (index) + " " + pointText (p));
        }

        void touchReleased (int index, juce::Point<float> p, juce::Time) override
        {
            write ("release " + juce::String (index) + " " + pointText (p));
        }

        void incomingNoteOn() override              { write ("note-on " + juce::String (incomingNote)); }
        void incomingNoteOff() override             { write ("note-off"); }
        void incomingCcx (int value) override       { write ("ccx " + juce::String (value)); }
        void incomingCcy (int value) override       { write ("ccy " + juce::String (value)); }

        void paint (juce::Graphics& g) override
        {
            // The colour is ARGB in hex, such as ffc03030. Parsing it as 64 bits holds values
            // above 0x7fffffff before the cast.
            g.fillAll (juce::Colour ((juce::uint32) node.getProperty ("testColour", "ff3060c0").toString().getHexValue64()));
        }

    private:
        void write (const juce::String& text)       { log->push_back (name + " " + text); }

        EventLog log;
        juce::String name;
    };

    class RecordingTouchField : public gd_touchfield::TouchField
    {
    public:
        RecordingTouchField (gd_touchfield::SystemicProcessor& p, EventLog logToUse) : TouchField (p), log (std::move (logToUse)) {}

    protected:
        // Replaces the component for PAD nodes and leaves other node types to the base class.
        std::unique_ptr<gd_touchfield::WidgetComponent> makeComponent (const gd_touchfield::Widget& widget) override
        {
            if (widget.getNode().hasType (gd_touchfield::TouchFieldIds::PAD))
                return std::make_unique<RecordingWidget> (widget.getOwner(), widget.getNode(), widget.getPluginId(), widget.getWidgetId(), log);

            return TouchField::makeComponent (widget);
        }

    private:
        EventLog log;
    };

    /** A session of our own, pluginId 0, whose PLUGIN holds the given widget nodes (XML). */
    struct ShownSession
    {
        explicit ShownSession (const juce::String& pluginBody, int pluginId = 0)
        {
            // The processor's id and the one that load writes into PLUGIN must agree.
            processor.setPluginId (pluginId);
            load (pluginBody, pluginId);
        }

        // Replaces the content of the existing map tree, so listeners on it hear the change and
        // earlier widgets go. A session made with another id than 0 has to pass it here again.
        void load (const juce::String& pluginBody, int pluginId = 0)
        {
            const auto xml = "<MAP><TOUCHFIELD><PLUGIN pluginId=\"" + juce::String (pluginId) + "\" peerUuid=\""
                             + processor.getOwnUuid().toString() + "\">" + pluginBody + "</PLUGIN></TOUCHFIELD></MAP>";
            const auto tree = juce::ValueTree::fromXml (xml);
            jassert (tree.isValid());
            processor.getMap().copyPropertiesAndChildrenFrom (tree, nullptr);
        }

        juce::ValueTree plugin()
        {
            // Child 0 is the one PLUGIN node that load writes.
            return processor.getMap().getChildWithName (gd_touchfield::TouchFieldIds::TOUCHFIELD).getChild (0);
        }

        juce::ValueTree widgetNode (int widgetId)
        {
            return findWidgetNode (plugin(), widgetId);
        }

        // Searches depth first, a node before its children, so nested widgets are found and the
        // first match wins. Nodes without an id count as -1. No match gives an invalid tree.
        static juce::ValueTree findWidgetNode (const juce::ValueTree& parent, int widgetId)
        {
            for (const auto& child : parent)
            {
                if ((int) child.getProperty (gd_touchfield::TouchFieldIds::widgetId, -1) == widgetId)
                    return child;

                if (auto found = findWidgetNode (child, widgetId); found.isValid())
                    return found;
            }

            return {};
        }

        session_test::RecordingProcessor processor;
        EventLog log = std::make_shared<std::vector<juce::String>>();
    };

    inline std::vector<juce::String> take (const EventLog& log)
    {
        // Moves the lines out and leaves an empty vector in the same shared object, so the
        // components go on writing to it.
        return std::exchange (*log, {});
    }
}
