#pragma once

#include <juce_core/juce_core.h>

// The names of synchronised state: the saved synchroniser state ("VT_SYNC_STATE" with its clock and content),
// the session map's synchronisation id, and the room preview that peers exchange about rooms.

namespace SyncIds
{
    inline const juce::Identifier VT_SYNC_STATE   { "VT_SYNC_STATE" };
    inline const juce::Identifier identifier      { "identifier" };
    inline const juce::Identifier VECTOR_CLOCK    { "VECTOR_CLOCK" };
    inline const juce::Identifier PEER            { "PEER" };
    inline const juce::Identifier uuid            { "uuid" };
    inline const juce::Identifier value           { "value" };
    inline const juce::Identifier STATE           { "STATE" };
    inline const juce::Identifier peerUuid        { "peerUuid" };

    // the id of the session map's synchroniser, the last part of its messages' addresses
    inline const juce::Identifier sessionState    { "session-state" };

    inline const juce::Identifier ROOM_PREVIEW    { "ROOM_PREVIEW" };
    inline const juce::Identifier PEERS           { "PEERS" };
    inline const juce::Identifier CONTENT         { "CONTENT" };
    inline const juce::Identifier room            { "room" };
    inline const juce::Identifier name            { "name" };
    inline const juce::Identifier hostName        { "hostName" };
    inline const juce::Identifier dawName         { "dawName" };
    inline const juce::Identifier isSessionHolder { "isSessionHolder" };
}
