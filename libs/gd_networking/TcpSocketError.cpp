/*
 * Builds error records stamped with wall-clock time; the errno value is passed in already read,
 * since later calls may overwrite it.
 */
#include <gd_networking/TcpSocketError.h>

#include <cerrno>

namespace gd_networking
{

TcpSocketError makeTcpSocketError (int kind, const juce::String& message, int osError, const Address& address)
{
    TcpSocketError e;
    e.kind = kind;
    e.message = message;
    e.timeMs = juce::Time::currentTimeMillis();
    e.osError = osError;
    e.address = address;
    return e;
}

int lastSocketErrorCode() noexcept
{
    return errno;
}

} // namespace gd_networking
