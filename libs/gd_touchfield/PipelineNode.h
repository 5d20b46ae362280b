#pragma once

#include <bitset>
#include <set>

#include "Actionable.h"
#include "MidiProcessor.h"

namespace gd_touchfield
{

/** The base of every processing node: it takes actions and it is a stage of the graph. */
class PipelineNode : public Actionable,
                     public MidiProcessor
{
public:
    using Actionable::Actionable;
    ~PipelineNode() override;

    /** Empty for every node class; kept for the map tools that label nodes. */
    virtual juce::String getDescription() const;

    /** Message thread, while the graph's lock is held: when a rebuild puts this node where `replaced` stood
        (same pipeline, same place), it takes over the notes that one still has to end. Nothing by default.
    */
    virtual void takeOver (PipelineNode& replaced)      { juce::ignoreUnused (replaced); }

    /** After takeOver: adds the places (pipelineId, node index) of the nodes inside the pipelines this node
        plays through that took over from the replaced one's. Nothing by default.
    */
    virtual void addNodesCarriedOver (std::set<std::pair<int, int>>& places) const    { juce::ignoreUnused (places); }

    /** Marks, at channel x 128 + note, the notes this node still has to end (after takeOver). */
    virtual void markOwedNotes (std::bitset<16 * 128>& notes) const     { juce::ignoreUnused (notes); }

    /** Adds the sound sources that this node sends to by name, its own sends and those of the nodes it plays
        through. Message thread. */
    virtual void addSoundSourcesReached (std::set<SoundSourceAddress>& reached) const  { addSoundSourcesSentTo (reached); }
};

} // namespace gd_touchfield
