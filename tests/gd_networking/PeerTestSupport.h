#pragma once

#include <gd_networking/Diagnostics.h>
#include <gd_networking/NetworkInterface.h>

#include <TestSupport.h>

#include <functional>
#include <mutex>
#include <vector>

namespace gd_networking::peertest
{

inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    return tavo_test::runMessageLoopUntil (condition, timeoutMs);
}

inline void pumpFor (int ms)
{
    tavo_test::runMessageLoopFor (ms);
}

/** A fresh diagnostics log in a temporary folder, read back as text. */
struct CapturedLog
{
    CapturedLog()
    {
        Diagnostics::resetForTesting();
        Diagnostics::initialise ("PeerTest", folder.getFile());
    }

    ~CapturedLog()
    {
        Diagnostics::resetForTesting();
    }

    juce::String text() const
    {
        return Diagnostics::getCurrentLogFile().loadFileAsString();
    }

    int count (const juce::String& fragment) const
    {
        const auto all = text();
        int n = 0;

        for (int i = all.indexOf (fragment); i >= 0; i = all.indexOf (i + 1, fragment))
            ++n;

        return n;
    }

    bool waitFor (const juce::String& fragment, int timeoutMs) const
    {
        return pumpUntil ([&] { return text().contains (fragment); }, timeoutMs);
    }

    tavo_test::TemporaryFolder folder;
};

/** One network interface of a made-up machine. */
inline NetworkInterface adapter (const char* address, int prefix, bool usb, const char* name = "eth0")
{
    NetworkInterface i;
    i.friendlyName = name;
    i.address = address;
    i.prefixLength = prefix;
    i.isUsbAdapter = usb;
    return i;
}

/** Stands in for the machine's list of network interfaces while it lives. Peers read the list on their own
    threads, so a test may change it under a running peer. */
struct ChosenInterfaces
{
    explicit ChosenInterfaces (std::vector<NetworkInterface> list = {})
        : interfaces (std::move (list))
    {
        setNetworkInterfaceSource ([this]
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return interfaces;
        });
    }

    ~ChosenInterfaces()
    {
        setNetworkInterfaceSource ({});
    }

    void set (std::vector<NetworkInterface> newInterfaces)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        interfaces = std::move (newInterfaces);
    }

private:
    std::mutex mutex;
    std::vector<NetworkInterface> interfaces;
};

} // namespace gd_networking::peertest
