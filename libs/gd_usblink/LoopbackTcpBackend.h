#pragma once

#include <gd_usblink/Backend.h>

namespace gd_usblink
{

/** Links to the companion app's port on this computer itself (an app running in a simulator or on the desktop),
    trying once a second while no link to it lives. */
class LoopbackTcpBackend final : public Backend
{
public:
    static constexpr int connectTimeoutMs = 500;
    static constexpr int retryIntervalMs = 1000;

    explicit LoopbackTcpBackend (BackendConfig config);
    ~LoopbackTcpBackend() override;

    void run() override;
};

} // namespace gd_usblink
