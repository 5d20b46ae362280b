/*
 * Writes an address as text, such as "host:9000" for port 9000.
 */
#include <gd_networking/Address.h>

namespace gd_networking
{

juce::String Address::toString() const
{
    return host + ":" + juce::String (port);
}

} // namespace gd_networking
