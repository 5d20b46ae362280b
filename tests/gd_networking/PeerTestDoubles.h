#pragma once

#include <gd_networking/Peer.h>

#include <mutex>

namespace gd_networking::peertest
{

/** "1.0.1" -> 1, 0, 1; anything without exactly three parts gives 0, 0, 0. */
inline void splitVersionText (const juce::String& text, PeerVersion& version)
{
    juce::StringArray parts;
    parts.addTokens (text, ".", {});
    const auto three = parts.size() == 3;
    version.major = three ? parts[0].getIntValue() : 0;
    version.minor = three ? parts[1].getIntValue() : 0;
    version.patch = three ? parts[2].getIntValue() : 0;
}

/** Stands in for the plug-in's processor: what the network asks of it. */
class PluginPeerDouble : public Peer
{
public:
    PluginPeerDouble() = default;
    // The socket threads call the overrides below; they must be stopped
    // before this part of the object goes away.
    ~PluginPeerDouble() override { callbackTimer.cancelAll(); stop(); }

    PeerVersion getPeerVersion() override
    {
        PeerVersion v;
        v.name = "TAVO";
        splitVersionText ("1.0.1", v);
        v.isSessionHolder = true;
        return v;
    }

    PeerContext getPeerContext() override
    {
        const std::lock_guard<std::mutex> lock (contextLock);
        return context;
    }

    void setContext (const PeerContext& c)
    {
        const std::lock_guard<std::mutex> lock (contextLock);
        context = c;
    }

    void onOwnAnnouncesNotHeard() override  { ++ownAnnouncesNotHeardCalls; }

    std::atomic<int> ownAnnouncesNotHeardCalls { 0 };

private:
    std::mutex contextLock;
    PeerContext context;
};

/** Stands in for the bridge program. */
class BridgePeerDouble : public Peer
{
public:
    ~BridgePeerDouble() override { callbackTimer.cancelAll(); stop(); }

    PeerVersion getPeerVersion() override
    {
        PeerVersion v;
        v.name = "GLIMMERDOVE";
        splitVersionText ("0.8.3", v);
        v.isSessionHolder = false;
        return v;
    }

    PeerContext getPeerContext() override
    {
        PeerContext c;
        c.hostName = juce::SystemStats::getComputerName();
        c.dawName = "Standalone";
        return c;
    }
};

} // namespace gd_networking::peertest
