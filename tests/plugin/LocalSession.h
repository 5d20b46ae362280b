#pragma once

#include <gd_touchfield/SystemicProcessor.h>

namespace tavo_test
{
    /** A session of one instance, without a network: enough to register sound sources and run nodes. */
    class LocalSession : public gd_touchfield::SystemicProcessor
    {
    public:
        ~LocalSession() override    { shutdownSession(); }

        gd_networking::PeerVersion getPeerVersion() override
        {
            gd_networking::PeerVersion version;
            version.name = "TAVO";
            version.major = 1;
            version.isSessionHolder = true;
            return version;
        }

        gd_networking::PeerContext getPeerContext() override    { return {}; }
    };
}
