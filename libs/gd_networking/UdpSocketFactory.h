#pragma once

#include <gd_networking/UdpSocketInterface.h>

#include <memory>

namespace gd_networking
{

/** Makes the datagram socket of a UdpSocket, afresh at every bind. */
class UdpSocketFactoryInterface
{
public:
    virtual ~UdpSocketFactoryInterface() = default;

    /** Fills the empty pointer with a new open, unbound socket and returns it. */
    virtual std::unique_ptr<UdpSocketInterface>& create (std::unique_ptr<UdpSocketInterface>& socket) = 0;
};

/** The standard factory: a new SocketType for every call. */
template <typename SocketType>
class UdpSocketFactory : public UdpSocketFactoryInterface
{
public:
    std::unique_ptr<UdpSocketInterface>& create (std::unique_ptr<UdpSocketInterface>& socket) override
    {
        socket = std::make_unique<SocketType>();
        return socket;
    }
};

} // namespace gd_networking
