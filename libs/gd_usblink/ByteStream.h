#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace gd_usblink
{

/** A connected byte stream to a device: a usbmuxd tunnel or a plain TCP connection. */
class ByteStream
{
public:
    virtual ~ByteStream() = default;

    /** The number of bytes read (> 0), 0 when nothing arrived within the time-out, -1 on error, end of stream or
        after close. */
    virtual int read (void* buffer, int maxBytes, int timeoutMs) = 0;

    /** True only when every byte was written. */
    virtual bool writeAll (const void* data, size_t size) = 0;

    /** Ends the stream; any thread, any number of times. A read blocked in another thread returns. */
    virtual void close() = 0;

    /** The size of a reader's buffer. */
    virtual int preferredReadSize() const = 0;

    /** Reads until size bytes have arrived or the deadline (high-resolution milliseconds) passes. 1 when all
        arrived, 0 when the deadline passed first, -1 when a read failed. */
    int readExactly (void* buffer, size_t size, double deadlineMs);

    // No single read waits longer, so that a deadline is held to within this
    static constexpr int readExactlySliceMs = 100;
};

/** A ByteStream over a connected socket: the framework's streaming socket, or a native descriptor of any family
    (a local-domain socket to usbmuxd) that the stream adopts. */
class SocketStream final : public ByteStream
{
public:
    /** Takes ownership of a connected socket and switches it to blocking mode. */
    explicit SocketStream (std::unique_ptr<juce::StreamingSocket> socket);

    /** Takes ownership of a connected native socket descriptor. */
    explicit SocketStream (int nativeHandle);

    ~SocketStream() override;

    int read (void* buffer, int maxBytes, int timeoutMs) override;
    bool writeAll (const void* data, size_t size) override;
    void close() override;
    int preferredReadSize() const override      { return readSizeBytes; }

    static constexpr int readSizeBytes = 16384;

private:
    std::unique_ptr<juce::StreamingSocket> socket;
    int handle = -1;
    std::atomic<bool> closed { false };

    JUCE_DECLARE_NON_COPYABLE (SocketStream)
};

} // namespace gd_usblink
