#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace gd_networking
{

/** One IPv4 address of a network interface that is up. */
struct NetworkInterface
{
    juce::String friendlyName;  // the interface name, e.g. "eth0"
    juce::String description;   // the kernel driver behind it, empty for virtual interfaces
    juce::String address;       // dotted IPv4
    int prefixLength = 0;
    bool isUsbAdapter = false;
};

/** The up, non-loopback interfaces with their IPv4 addresses, in the order the system gives
    them; addresses beginning with "127." are left out. */
std::vector<NetworkInterface> listNetworkInterfaces();

/** Whether an interface is a network link over USB, by its name (a prefix "rndis", "ncm" or "usb", in any
    case) or its description: the kernel driver behind it ("rndis_host", "cdc_ncm", "cdc_ether", "ipheth")
    or a driver text naming Remote NDIS or USB NCM. */
bool isUsbNetworkAdapter (const juce::String& name, const juce::String& description);

/** The machine's IPv4 addresses without loopback, each once, in ascending text order. */
juce::StringArray getLocalIPv4Addresses();

/** Replaces the system's interface list, for tests; an empty function restores the system's.
    Both functions above then answer from this list. */
void setNetworkInterfaceSource (std::function<std::vector<NetworkInterface>()> source);

/** The directed broadcast address of an interface, or empty when the prefix is not 1 to 30
    or the address is not dotted IPv4. */
juce::String directedBroadcastAddress (const juce::String& address, int prefixLength);

} // namespace gd_networking
