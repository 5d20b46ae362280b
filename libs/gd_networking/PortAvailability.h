#pragma once

#include <atomic>

namespace gd_networking
{

/** True when this process could take the UDP port for its own unicast socket:
    nobody holds it, a datagram sent to it on loopback comes back, and a
    second socket that asks to share it is refused.

    Blocks for up to 100 ms when the port holds no socket but its echo stays away, so searches, which test many
    ports, run it off the message thread.
*/
bool isUdpPortFree (int port);

/** True when a TCP listener can be made on the port and a second one cannot. */
bool isTcpPortFree (int port);

/** Keeps other peers, in this process or another, from testing ports while
    one peer goes from its port tests to binding what it found; otherwise two
    peers starting together both find the same port free. Released when the
    object goes, or by release().
*/
class PortSearchLock
{
public:
    /** Waits up to maxWaitMs for the lock, or until cancelled is set; without
        the lock the search goes on unguarded. */
    PortSearchLock (int maxWaitMs, const std::atomic<bool>& cancelled);
    ~PortSearchLock();

    void release();
    bool isHeld() const noexcept        { return fd >= 0; }

private:
    int fd = -1;
};

} // namespace gd_networking
