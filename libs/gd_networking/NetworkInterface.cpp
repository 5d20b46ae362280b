/*
 * Lists the machine's IPv4 addresses, tells which adapters are USB ones and works out a subnet's
 * broadcast address. Both listing functions ask the injected source first, if one is set, and
 * otherwise walk the system's list through querySystem. The interface list takes only adapters
 * that are up and looks up their drivers; the address list does neither. The injected function is
 * the only shared state, guarded by sourceLock.
 */
#include <gd_networking/NetworkInterface.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>

namespace gd_networking
{

namespace
{
    std::mutex sourceLock;
    std::function<std::vector<NetworkInterface>()> injectedSource;

    int prefixLengthOf (const sockaddr* netmask)
    {
        if (netmask == nullptr || netmask->sa_family != AF_INET)
            return 0;

        auto mask = ntohl (reinterpret_cast<const sockaddr_in*> (netmask)->sin_addr.s_addr);
        int length = 0;

        while ((mask & 0x80000000u) != 0)
        {
            ++length;
            mask <<= 1;
        }

        return length;
    }

    juce::String driverOf (const juce::String& interfaceName)
    {
        // The driver link names what sits behind the interface; USB network gadgets show up
        // as one of the drivers below.
        const juce::File link ("/sys/class/net/" + interfaceName + "/device/driver");

        // Virtual interfaces with no device behind them have no such link, and their description
        // stays empty.
        if (! link.isSymbolicLink())
            return {};

        return link.getLinkedTarget().getFileName();
    }

    /** With drivers false the descriptions stay empty: looking each driver up reads /sys once per interface,
        which the address list, asked for every second, does not need. */
    std::vector<NetworkInterface> querySystem (bool upAndNotLoopbackOnly, bool withDrivers)
    {
        std::vector<NetworkInterface> result;
        ifaddrs* list = nullptr;

        if (::getifaddrs (&list) != 0)
            return result;

        for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
        {
            // getifaddrs can list an interface without an address, so the null test must come
            // first. An adapter with several IPv4 addresses yields one item for each.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;

            if (upAndNotLoopbackOnly && ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0))
                continue;

            char text[INET_ADDRSTRLEN] = {};

            if (::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr, text, sizeof (text)) == nullptr)
                continue;

            NetworkInterface item;
            item.friendlyName = juce::String::fromUTF8 (entry->ifa_name);
            item.address = juce::String (text);
            item.prefixLength = prefixLengthOf (entry->ifa_netmask);

            if (item.address.isEmpty() || item.address.startsWith ("127."))
                continue;

            if (withDrivers)
                item.description = driverOf (item.friendlyName);

            // When withDrivers is false the description is empty, and only the name can mark a USB
            // adapter.
            item.isUsbAdapter = isUsbNetworkAdapter (item.friendlyName, item.description);
            result.push_back (item);
        }

        ::freeifaddrs (list);
        return result;
    }

    // Returns a copy, so that the source runs after the lock is released and may itself call
    // setNetworkInterfaceSource without a deadlock.
    std::function<std::vector<NetworkInterface>()> currentSource()
    {
        std::lock_guard<std::mutex> guard (sourceLock);
        return injectedSource;
    }
}

std::vector<NetworkInterface> listNetworkInterfaces()
{
    if (auto source = currentSource())
        return source();

    return querySystem (true, true);
}

// One match is enough: the start of the name, as in usb0, an exact driver name as driverOf returns
// it, or a phrase anywhere in the description.
bool isUsbNetworkAdapter (const juce::String& name, const juce::String& description)
{
    for (auto prefix : { "rndis", "ncm", "usb" })
        if (name.startsWithIgnoreCase (prefix))
            return true;

    // Phones and tablets tethered over a cable: Remote NDIS, the NCM and ECM
    // classes, and Apple's own driver
    for (auto usbDriver : { "rndis_host", "cdc_ncm", "cdc_ether", "ipheth" })
        if (description == usbDriver)
            return true;

    for (auto text : { "Remote NDIS", "RNDIS", "UsbNcm", "USB NCM" })
        if (description.containsIgnoreCase (text))
            return true;

    return false;
}

juce::StringArray getLocalIPv4Addresses()
{
    const auto source = currentSource();
    const auto interfaces = source ? source() : querySystem (false, false);

    juce::StringArray result;

    // querySystem has already dropped loopback addresses, but an injected source may still contain
    // them.
    for (const auto& item : interfaces)
        if (item.address.isNotEmpty() && ! item.address.startsWith ("127."))
            result.addIfNotAlreadyThere (item.address);

    // The order is that of text, not of numbers: an address ending in .10 comes before the same
    // one ending in .9.
    result.sort (false);
    return result;
}

void setNetworkInterfaceSource (std::function<std::vector<NetworkInterface>()> source)
{
    std::lock_guard<std::mutex> guard (sourceLock);
    injectedSource = std::move (source);
}

juce::String directedBroadcastAddress (const juce::String& address, int prefixLength)
{
    // A prefix of 31 or 32 leaves no host address to spare for broadcasts.
    if (prefixLength < 1 || prefixLength > 30)
        return {};

    in_addr parsed {};

    if (::inet_pton (AF_INET, address.toRawUTF8(), &parsed) != 1)
        return {};

    // With prefix 24, hostBits is 2^8 - 1 = 255, so an address ending in .20 becomes the same one
    // ending in .255. The OR needs host byte order, hence the conversion both ways.
    const auto hostBits = (uint32_t) ((1ull << (32 - prefixLength)) - 1);
    in_addr broadcast {};
    broadcast.s_addr = htonl (ntohl (parsed.s_addr) | hostBits);

    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop (AF_INET, &broadcast, text, sizeof (text));
    return juce::String (text);
}

} // namespace gd_networking
