/*
 * Keeps one link alive to a port on 127.0.0.1. Each pass of the thread asks the configuration
 * whether a link to that address lives, and if not opens a socket, wraps it in a stream and hands
 * the resulting link to the configured receiver. The status lines are set on every pass.
 */
#include <gd_usblink/LoopbackTcpBackend.h>

namespace gd_usblink
{

LoopbackTcpBackend::LoopbackTcpBackend (BackendConfig c)
    : Backend ("usblink tcp", std::move (c))
{
}

LoopbackTcpBackend::~LoopbackTcpBackend()
{
    stop();
}

void LoopbackTcpBackend::run()
{
    const auto address = "127.0.0.1:" + juce::String (config.port);
    const auto header = "loopback TCP (" + address + ")";

    while (! threadShouldExit())
    {
        if (config.isLinked != nullptr && config.isLinked ("tcp", address))
        {
            setStatusLines ({ header, "  connected" });
        }
        else
        {
            auto socket = std::make_unique<juce::StreamingSocket>();

            if (socket->connect ("127.0.0.1", config.port, connectTimeoutMs))
            {
                auto stream = std::make_shared<SocketStream> (std::move (socket));
                auto link = Link::create (std::move (stream), "tcp", address, config.localHello, config.options, nullptr);

                // With no receiver configured nobody would hold the link, so it is closed at once.
                if (config.onLink != nullptr)
                    config.onLink (std::move (link));
                else
                    link->close();

                setStatusLines ({ header, "  connected" });
            }
            else
            {
                setStatusLines ({ header, "  nothing listening" });
            }
        }

        // The pause follows every outcome, so a connect that uses its whole 500 ms is followed by
        // another 1000 ms.
        wait (retryIntervalMs);
    }
}

} // namespace gd_usblink
