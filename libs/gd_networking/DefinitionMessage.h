#pragma once

#include "OSCMessage.h"
#include "PeerVersion.h"

namespace gd_networking
{

/** "/definition": the answer to "/getDefinition", with the sender's PeerVersion and its room when that
    is not 1.
*/
class DefinitionMessage : public OSCMessage
{
public:
    static constexpr const char* addressText = "/definition";

    DefinitionMessage (const PeerVersion& version, int room = 1);

    const PeerVersion& getPeerVersion() const noexcept    { return version; }
    int getRoom() const noexcept                           { return room; }

    /** 1 or 2 arguments and a version blob that decodes. */
    static std::optional<DefinitionMessage> fromOSCMessage (const OSCMessage& message);

private:
    PeerVersion version;
    int room = 1;
};

} // namespace gd_networking
