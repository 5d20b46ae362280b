/*
 * Walks a session map and returns a list of texts describing the problems found; the map itself is
 * only read. validateSessionMap takes the PLUGIN nodes one by one and hands each a new
 * SessionMapIdRecord, which validateSubtree fills with the ids it meets while it recurses and
 * checks nodes by type. Widget, group and pipeline ids are thus compared within one plugin, and
 * plugin ids across the map. findUndeclaredSoundSources then makes its own passes over the plugin
 * to match SEND destinations against declared ids.
 */
#include "SessionMapValidation.h"

#include "Destination.h"
#include "LeadingInteger.h"
#include "TouchFieldIds.h"

#include <gd_networking/Diagnostics.h>
#include <gd_networking/OSCMessage.h>

#include <cmath>

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

namespace
{
    constexpr int highestPluginId = 15;
    const juce::String forwardMessage ("@forward");

    bool isOneOf (const juce::ValueTree& node, std::initializer_list<juce::Identifier> types)
    {
        for (const auto& type : types)
            if (node.hasType (type))
                return true;

        return false;
    }

    bool isWidget (const juce::ValueTree& node)
    {
        return isOneOf (node, { ids::PAD, ids::SVG_WIDGET, ids::PROGRESS, ids::TEXT_WIDGET });
    }

    // The types that carry a pipelineId. They draw on one set of ids, so a STEP and an UP input
    // with the same number collide even when they belong to different widgets.
    bool hasPipelineIdSpace (const juce::ValueTree& node)
    {
        return isOneOf (node, { ids::PIPELINE, ids::STEP, ids::UP, ids::DOWN, ids::TOUCH, ids::TOP, ids::BOTTOM, ids::LEFT, ids::RIGHT });
    }

    /** The node types that may stand in a pipeline, in playing order. */
    bool isPipelineNodeType (const juce::ValueTree& node)
    {
        return isOneOf (node, { ids::NOTE, ids::CCX, ids::CCY, ids::ACTION, ids::STEPS, ids::SLIDE_SCALE_X,
                                ids::SLIDE_SCALE_Y, ids::QUANTIZER, ids::MIDI_MONITOR, ids::SHAKE_X, ids::SHAKE_Y,
                                ids::SOUND_SOURCE });
    }

    /** The nodes whose children are a pipeline: the gesture inputs, PIPELINE, and the step and shake branches. */
    bool holdsPipeline (const juce::ValueTree& node)
    {
        return hasPipelineIdSpace (node);
    }

    /** Map texts come from peers: they reach the log escaped and cut, so a text can't forge log lines. */
    juce::String quoted (const juce::String& text)
    {
        return "\"" + gd_networking::Diagnostics::receivedText (text) + "\"";
    }

    /** A map value as text. A double that is no number is written here: the framework's own writing casts
        it to an int first, which is undefined for it.
    */
    juce::String textOf (const juce::var& value)
    {
        if (value.isDouble() && std::isnan ((double) value))
            return "nan";

        return value.toString();
    }

    /** A number the map stores as a double or a text of one; empty when the value is no finite number. */
    std::optional<double> finiteNumber (const juce::var& value)
    {
        // A bool passes as 0 or 1. A stored double can be NaN or infinite, so it needs the finite
        // test as much as a text does.
        if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        {
            const auto number = (double) value;
            return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
        }

        const auto text = value.toString().trim();

        // getDoubleValue reads a leading number and gives 0 for a text without one, so "12px" and
        // "abc" would come back as 12 and 0. Letting through just the characters of a number turns
        // both down; an empty or absent value stops here too.
        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
            return {};

        const auto number = text.getDoubleValue();
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }

    /** An id that must travel as one address level when an action for it goes to another peer. */
    bool canTravelInAddress (const juce::String& id)
    {
        return gd_networking::OSCMessage::isValidAddressLevel (id);
    }

    // An absent property is no problem; just those the node has are tested. The value is written
    // through textOf because NaN is one of the values that ends up in the message.
    void checkNumbers (const juce::ValueTree& node, const juce::String& label, const juce::String& context,
                       juce::StringArray& problems)
    {
        for (const auto& property : { ids::x, ids::y, ids::width, ids::height })
            if (node.hasProperty (property) && ! finiteNumber (node[property]).has_value())
                problems.add (label + ": " + describeNode (node) + " in " + context + " has " + property.toString()
                              + " " + quoted (textOf (node[property]))
                              + ", which is no finite number -- it cannot be placed or drawn");
    }

    void checkSend (const juce::ValueTree& send, const juce::String& label, const juce::String& context,
                    juce::StringArray& problems)
    {
        if (send.hasProperty (ids::message))
        {
            const auto message = send[ids::message].toString();

            // The message is stored without its leading slash, so "a/b" is tested as "/a/b". The
            // exact text in forwardMessage is let through untested.
            if (message != forwardMessage && ! gd_networking::OSCMessage::isValidAddressPattern ("/" + message))
                problems.add (label + ": SEND message " + quoted (message) + " in " + context
                              + " makes no valid address, so the SEND can never be built");
        }

        if (send.hasProperty (ids::destination))
        {
            const auto destination = send[ids::destination].toString();
            const auto parsed = parseDestination (destination);

            // A destination that does not parse is passed over here, as are the other kinds; a
            // sound source id matters because it becomes one level of an action address.
            if (parsed.has_value() && parsed->kind == Destination::Kind::soundSource && ! canTravelInAddress (parsed->soundSourceId))
                problems.add (label + ": SEND destination " + quoted (destination) + " in " + context
                              + " names a sound source id that cannot be written into an action address");
        }

        // A value of exactly maximumArgumentValueLength characters still passes. Length matters
        // for "@" expressions because a chain such as "1+1+1" makes the term tree one level deeper
        // per operator, and SendExpression::append recurses through that tree.
        for (const auto& argument : send)
            if (argument.hasType (ids::ARG) && argument[ids::value].toString().length() > maximumArgumentValueLength)
                problems.add (label + ": ARG of a SEND in " + context + " has a value of "
                              + juce::String (argument[ids::value].toString().length()) + " characters, more than "
                              + juce::String (maximumArgumentValueLength) + " -- too long to compile safely");
    }
}

//==============================================================================
bool isBuiltPipelineNodeType (const juce::Identifier& nodeType)
{
    // What buildPipeline makes a node of; keep the two in step
    for (const auto& built : { ids::NOTE, ids::CCX, ids::CCY, ids::ACTION, ids::STEPS, ids::SLIDE_SCALE_X, ids::SLIDE_SCALE_Y,
                               ids::QUANTIZER, ids::MIDI_MONITOR, ids::SHAKE_X, ids::SHAKE_Y, ids::SOUND_SOURCE })
        if (nodeType == built)
            return true;

    return false;
}

juce::String describeNode (const juce::ValueTree& node)
{
    // The type name comes from the map as well, so it is escaped like the values.
    juce::String text ("<" + gd_networking::Diagnostics::receivedText (node.getType().toString()));

    for (const auto& property : { ids::widgetId, ids::pipelineId, ids::groupId, ids::note, ids::x, ids::y })
        if (node.hasProperty (property))
            text << " " << property.toString() << "=" << quoted (textOf (node[property]));

    return text + ">";
}

void collectSoundSourceIds (const juce::ValueTree& node, juce::StringArray& ids)
{
    // The parameter ids hides the namespace alias of the same name, hence the full TouchFieldIds.
    // Ids are appended in tree order, duplicates included, to whatever the array already holds.
    if (node.hasType (TouchFieldIds::SOUND_SOURCE) && node.hasProperty (TouchFieldIds::id))
        ids.add (node[TouchFieldIds::id].toString());

    for (const auto& child : node)
        collectSoundSourceIds (child, ids);
}

// Visits the node itself, then its children at any depth. A SEND without a destination is passed
// over; the function gets the raw text, which may not parse.
void forEachSendDestination (const juce::ValueTree& node, const std::function<void (const juce::String&)>& function)
{
    if (node.hasType (ids::SEND) && node.hasProperty (ids::destination))
        function (node[ids::destination].toString());

    for (const auto& child : node)
        forEachSendDestination (child, function);
}

juce::StringArray findUndeclaredSoundSources (const juce::ValueTree& plugin)
{
    const auto pluginId = readPluginId (plugin, 0);
    juce::StringArray declared, undeclared;
    // Has to be complete before the destinations are looked at, because a SEND may stand ahead of
    // the SOUND_SOURCE it names.
    collectSoundSourceIds (plugin, declared);

    forEachSendDestination (plugin, [&] (const juce::String& text)
    {
        const auto destination = parseDestination (text);

        // A destination pluginId of -1 counts as this plugin. In plugin 2, destinations with -1 or
        // 2 are checked, while one with 5 is left out because this plugin's declarations say
        // nothing about it. Two SENDs with the same undeclared text give two entries.
        if (destination.has_value() && destination->kind == Destination::Kind::soundSource
            && (destination->pluginId == -1 || destination->pluginId == pluginId)
            && ! declared.contains (destination->soundSourceId))
            undeclared.add (text);
    });

    return undeclared;
}

// Checks the children of node, not node itself, so the caller answers for the root. record is
// shared by the whole recursion, which is how a widget deep in one group is found to repeat an id
// from another. context names the nearest enclosing widget or group, or else the plugin.
void validateSubtree (const juce::ValueTree& node, const juce::String& context, SessionMapIdRecord& record,
                      juce::StringArray& problems)
{
    const auto& label = record.label;

    for (const auto& child : node)
    {
        const auto description = describeNode (child);
        // A widget or group becomes the context of what lies inside it; other nodes hand on the
        // one they were given, so a SEND nested in steps is still reported under its pad.
        const auto childContext = (isWidget (child) || child.hasType (ids::GROUP)) ? description : context;

        if (isWidget (child))
        {
            // An id is either missing, repeated or recorded. A repeated one is not added again,
            // yet each further copy is still reported against the first.
            if (! child.hasProperty (ids::widgetId))
                problems.add (label + ": " + description + " in " + context
                              + " has no widgetId, so loadGroup skips it -- no widget, no pipeline, and it never plays");
            else if (const auto w = readWidgetId (child); record.widgetIds.contains (w))
                problems.add (label + ": duplicate widgetId " + juce::String (w) + " on " + description + " in " + context
                              + " -- `widgets` is a map, so only the first one is built");
            else
                record.widgetIds.add (w);

            checkNumbers (child, label, context, problems);
        }
        else if (child.hasType (ids::GROUP))
        {
            // The -1 test stands ahead of the duplicate test, so two groups with -1 are both
            // reported as using the reserved id, not as duplicates.
            if (! child.hasProperty (ids::groupId))
                problems.add (label + ": " + description + " in " + context
                              + " has no groupId, so loadGroup never descends into it -- every pad inside is lost too");
            else if (const auto g = readGroupId (child); g == -1)
                problems.add (label + ": " + description + " in " + context
                              + " uses groupId -1, which is reserved for the PLUGIN's own top-level merge node");
            else if (record.groupIds.contains (g))
                problems.add (label + ": duplicate groupId " + juce::String (g) + " on " + description + " in " + context
                              + " -- `groupNodes` is a map, so only the first merge node is kept and a `group:"
                              + juce::String (g) + "` destination reaches just that one");
            else
                record.groupIds.add (g);
        }
        else if (hasPipelineIdSpace (child))
        {
            if (! child.hasProperty (ids::pipelineId))
                problems.add (label + ": " + description + " in " + context
                              + " has no pipelineId, so it is never built and nothing can address its nodes");
            else if (const auto q = readPipelineId (child); record.pipelineIds.contains (q))
                problems.add (label + ": duplicate pipelineId " + juce::String (q) + " on " + description + " in " + context
                              + " -- pad, group and step pipelines share one namespace, and addPipeline keeps the first");
            else
                record.pipelineIds.add (q);
        }
        else if (child.hasType (ids::SEND))
        {
            checkSend (child, label, context, problems);
        }
        else if (holdsPipeline (node) && isPipelineNodeType (child) && ! isBuiltPipelineNodeType (child.getType()))
        {
            problems.add (label + ": " + description + " in " + context + " is a " + child.getType().toString()
                          + " node, which this version does not build -- the pipeline would play without it, and every"
                          + " node after it would answer to another index");
        }
        else if (child.hasType (ids::SOUND_SOURCE) && child.hasProperty (ids::id)
                 && ! canTravelInAddress (child[ids::id].toString()))
        {
            problems.add (label + ": SOUND_SOURCE id " + quoted (child[ids::id].toString()) + " in " + context
                          + " cannot be written into an action address, so no other peer could reach it");
        }

        // Runs whatever the branches found, so problems inside a node that loading would skip are
        // listed in the same pass.
        validateSubtree (child, childContext, record, problems);
    }
}

juce::StringArray validateSessionMap (const juce::ValueTree& map)
{
    juce::StringArray problems;
    // Without a TOUCHFIELD child this is an invalid tree with no children, so the loop does not
    // run and the result is empty.
    const auto touchField = map.getChildWithName (ids::TOUCHFIELD);
    juce::Array<int> pluginIds;
    int ordinal = 0;

    for (const auto& plugin : touchField)
    {
        if (! plugin.hasType (ids::PLUGIN))
            continue;

        // Counts PLUGIN nodes alone, from 0, since other children were skipped above. It tells
        // plugins apart when an id is missing or repeated.
        const auto n = ordinal++;
        // New for each plugin, so widget 3 may exist in two plugins without a report.
        SessionMapIdRecord record;

        if (plugin.hasProperty (ids::pluginId))
        {
            const auto p = readPluginId (plugin, 0);
            record.label = "PLUGIN pluginId=" + juce::String (p);

            if (pluginIds.contains (p))
                problems.add (record.label + " (#" + juce::String (n) + ") repeats a pluginId already used -- the two share one widget namespace and one MIDI channel");
            else
                pluginIds.add (p);

            // Independent of the duplicate test: a second plugin with id 16 gets both messages.
            if (p < 0 || p > highestPluginId)
                problems.add (record.label + " (#" + juce::String (n) + ") is outside 0.." + juce::String (highestPluginId)
                              + " -- there is no MIDI channel for it");
        }
        else
        {
            record.label = "PLUGIN #" + juce::String (n) + " (peerUuid=" + quoted (plugin[ids::peerUuid].toString()) + ")";
            problems.add (record.label + " has no pluginId, so it loads as plugin 0 -- colliding with whichever PLUGIN really is 0, and putting its pads on MIDI channel 1");
        }

        validateSubtree (plugin, record.label, record, problems);

        // A destination can name its plugin by number, so without a pluginId there is nothing firm
        // to compare it with and the check is left out.
        if (plugin.hasProperty (ids::pluginId))
            for (const auto& destination : findUndeclaredSoundSources (plugin))
                problems.add (record.label + ": SEND destination " + quoted (destination)
                              + " names a sound source id no SOUND_SOURCE node in this plugin declares");
    }

    return problems;
}

} // namespace gd_touchfield
