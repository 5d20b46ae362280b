#pragma once

#include <gd_networking/TcpSocketInterface.h>

namespace gd_networking
{

/** Makes the stream sockets of a TcpSocket: its listener and its outgoing connections. */
class TcpSocketFactoryInterface
{
public:
    virtual ~TcpSocketFactoryInterface() = default;

    /** Fills the empty pointer with a new unconnected socket and returns it. */
    virtual std::unique_ptr<TcpSocketInterface>& create (std::unique_ptr<TcpSocketInterface>& socket) = 0;
};

/** The standard factory: a new SocketType for every call. */
template <typename SocketType>
class TcpSocketFactory : public TcpSocketFactoryInterface
{
public:
    std::unique_ptr<TcpSocketInterface>& create (std::unique_ptr<TcpSocketInterface>& socket) override
    {
        socket = std::make_unique<SocketType>();
        return socket;
    }
};

} // namespace gd_networking
