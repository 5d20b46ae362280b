#pragma once

namespace gd_networking
{

/** True when this process could take the UDP port for its own unicast socket:
    nobody holds it, a datagram sent to it on loopback comes back, and a
    second socket that asks to share it is refused.

    Blocks for up to 100 ms, so callers keep it off the message thread.
*/
bool isUdpPortFree (int port);

/** True when a TCP listener can be made on the port and a second one cannot. */
bool isTcpPortFree (int port);

} // namespace gd_networking
