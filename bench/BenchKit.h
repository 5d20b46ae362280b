/*
 * Builds a plug-in's state as a tree of juce::ValueTree nodes, outside any undo history. One
 * function makes a node with its properties, and the other nests such nodes around the caller's
 * kit.
 */
#pragma once

#include <core/SoundIds.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <juce_data_structures/juce_data_structures.h>

#include <initializer_list>
#include <utility>

namespace bench
{
    inline juce::ValueTree withProperties (const juce::Identifier& type,
                                           std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
    {
        juce::ValueTree node (type);

        for (const auto& [name, value] : properties)
            node.setProperty (name, value, nullptr);

        return node;
    }

    /** Our PLUGIN with one instrument ("inst_1") holding the kit: pad i answers the incoming MIDI note
        firstGestureNote + i and plays the note firstNote + i on the instrument at velocity 100. */
    inline juce::ValueTree padPlugin (int numPads, int firstGestureNote, int firstNote, const juce::ValueTree& kit)
    {
        namespace ids = gd_touchfield::TouchFieldIds;
        auto plugin = withProperties (ids::PLUGIN, { { ids::pluginId, 0 } });

        for (int i = 0; i < numPads; ++i)
        {
            auto pad = withProperties (ids::PAD, { { ids::widgetId, i + 1 } });
            /* With firstGestureNote 36 and firstNote 60, pad 2 gets widgetId 3 and pipelineId 102,
               answers note 38 and plays note 62. */
            auto touch = withProperties (ids::TOUCH, { { ids::pipelineId, 100 + i }, { ids::note, firstGestureNote + i } });
            touch.appendChild (withProperties (ids::NOTE, { { ids::note, firstNote + i }, { ids::velocity, 100 } }), nullptr);
            pad.appendChild (touch, nullptr);
            plugin.appendChild (pad, nullptr);
        }

        auto soundSource = withProperties (ids::SOUND_SOURCE, { { ids::id, "inst_1" } });
        /* A ValueTree is a handle to a shared node with a single parent, so the caller's kit
           itself joins this tree; a second plug-in needs its own createCopy(). */
        soundSource.appendChild (kit, nullptr);
        auto pipeline = withProperties (ids::PIPELINE, { { ids::pipelineId, 1 } });
        pipeline.appendChild (soundSource, nullptr);
        plugin.appendChild (pipeline, nullptr);
        return plugin;
    }
}
