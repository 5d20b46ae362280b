#include <gd_networking/Peer.h>

#include <cstdlib>

namespace gd_networking
{

int Peer::broadcastPortFromText (const char* text)
{
    if (text == nullptr)
        return defaultBroadcastPort;

    // Leading blanks, an optional sign and the digits that follow; anything
    // else stops the reading. Overlong digit runs cannot overflow: once past
    // the largest port the value is out of range whatever follows.
    auto* c = text;

    while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' || *c == '\f')
        ++c;

    bool negative = false;

    if (*c == '+' || *c == '-')
        negative = (*c++ == '-');

    juce::int64 value = 0;

    for (; *c >= '0' && *c <= '9'; ++c)
    {
        value = value * 10 + (*c - '0');

        if (value > 65535)
            return defaultBroadcastPort;
    }

    if (negative || value < 1)
        return defaultBroadcastPort;

    return (int) value;
}

int Peer::getBroadcastPort()
{
    static const int port = broadcastPortFromText (std::getenv ("GD_NETWORKING_BROADCAST_PORT"));
    return port;
}

} // namespace gd_networking
