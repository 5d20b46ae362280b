#include "RoomPreview.h"

#include "TouchFieldIds.h"

#include <algorithm>
#include <vector>

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

namespace
{
    struct PreviewPad
    {
        int widgetId = 0;
        int zOrder = 0;
        int groupZOrder = 0;
        int pluginId = 0;
        juce::ValueTree pad;
    };

    void collectVisiblePads (const juce::ValueTree& tree, int pluginId, int groupZOrder, std::vector<PreviewPad>& out)
    {
        for (const auto& child : tree)
        {
            if (child.hasType (ids::PAD))
            {
                if (child.hasProperty (ids::visible) && ! (bool) child[ids::visible])
                    continue;

                out.push_back ({ (int) child.getProperty (ids::widgetId, 0), (int) child.getProperty (ids::zOrder, 0),
                                 groupZOrder, pluginId, child });
            }
            else if (child.hasType (ids::GROUP))
            {
                collectVisiblePads (child, pluginId, (int) child.getProperty (ids::zOrder, 0), out);
            }
        }
    }
}

juce::ValueTree makeRoomPreviewTree (const juce::ValueTree& map)
{
    std::vector<PreviewPad> pads;

    for (const auto& touchField : map)
        if (touchField.hasType (ids::TOUCHFIELD))
            for (const auto& plugin : touchField)
                if (plugin.hasType (ids::PLUGIN))
                    collectVisiblePads (plugin, (int) plugin.getProperty (ids::pluginId, 0), 0, pads);

    std::stable_sort (pads.begin(), pads.end(), [] (const PreviewPad& a, const PreviewPad& b)
    {
        return std::tie (a.pluginId, a.groupZOrder, a.zOrder, a.widgetId) < std::tie (b.pluginId, b.groupZOrder, b.zOrder, b.widgetId);
    });

    juce::ValueTree preview (ids::PADS);

    for (const auto& entry : pads)
    {
        juce::ValueTree pad (ids::PAD);

        for (const auto& property : ids::roomPreviewPadProperties())
            if (entry.pad.hasProperty (property))
                pad.setProperty (property, entry.pad[property], nullptr);

        preview.appendChild (pad, nullptr);
    }

    return preview;
}

} // namespace gd_touchfield
