/*
 * Walks a playground tree and reports on it without changing it. A caller gathers the widget ids
 * that count as present with collectWidgetIds, brings its own set of pipeline ids, and hands both
 * to collectDanglingSends, which tests each SEND it reaches with isDanglingDestination.
 */
#include "PlaygroundInstruments.h"

#include <core/MapLookups.h>
#include <gd_touchfield/TouchFieldIds.h>

namespace PlaygroundModel
{
    namespace
    {
        namespace tfIds = gd_touchfield::TouchFieldIds;

        // Includes the node itself, not just what lies below it; an id used twice ends up in the
        // set once.
        void collectWidgetIdsInto (const juce::ValueTree& node, std::set<int>& ids)
        {
            if (node.hasProperty (tfIds::widgetId))
                ids.insert ((int) node.getProperty (tfIds::widgetId));

            for (const auto& child : node)
                collectWidgetIdsInto (child, ids);
        }

        bool isDigitsOnly (const juce::String& text)
        {
            return text.isNotEmpty() && text.containsOnly ("0123456789");
        }
    }

    std::vector<PlaygroundInstrument> listPlaygroundInstruments (const juce::ValueTree& plugin)
    {
        std::vector<PlaygroundInstrument> instruments;

        for (const auto& group : plugin)
        {
            if (! group.hasType (tfIds::GROUP))
                continue;

            // Tests for the property, not its text, so a sound source with an empty id is still
            // listed.
            if (const auto soundSource = findSoundSource (group); soundSource.hasProperty (tfIds::id))
                instruments.push_back ({ soundSource.getProperty (tfIds::id).toString(),
                                         soundSource.getProperty (tfIds::type).toString() });
        }

        return instruments;
    }

    std::set<int> collectWidgetIds (const juce::ValueTree& tree)
    {
        std::set<int> ids;
        collectWidgetIdsInto (tree, ids);
        return ids;
    }

    bool isDanglingDestination (const juce::ValueTree& send, const std::set<int>& pipelineIds, const std::set<int>& widgetIds)
    {
        const auto parts = juce::StringArray::fromTokens (send.getProperty (tfIds::destination).toString(), ":", {});

        // "pipeline:10:1" splits into "pipeline", "10" and "1", and only the 10 is looked up.
        // "sound-source:lesson_kick" stops here because its second part is not a number.
        if (parts.size() < 2 || ! isDigitsOnly (parts[1]))
            return false;

        const auto number = parts[1].getIntValue();

        if (parts[0] == "pipeline")
            return pipelineIds.count (number) == 0;

        if (parts[0] == "widget")
            return widgetIds.count (number) == 0;

        return false;
    }

    std::vector<juce::ValueTree> collectDanglingSends (const juce::ValueTree& node, const std::set<int>& pipelineIds,
                                                       const std::set<int>& widgetIds)
    {
        std::vector<juce::ValueTree> found;

        for (const auto& child : node)
        {
            if (child.hasType (tfIds::SEND) && isDanglingDestination (child, pipelineIds, widgetIds))
            {
                // The list holds handles to the live nodes, gathered before anything is altered,
                // so a caller can remove them afterwards without disturbing this walk.
                found.push_back (child);
                continue;
            }

            const auto below = collectDanglingSends (child, pipelineIds, widgetIds);
            found.insert (found.end(), below.begin(), below.end());
        }

        return found;
    }
}
