// Random bytes as a frame from a USB relay link. A frame that reads must read only its own bytes and, written again,
// give a frame that reads the same; the ports and identity frames come back byte for byte.

#include <gd_networking/RelayFrame.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace gd_networking;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that a read past the frame is a read past the allocation
    const std::vector<std::uint8_t> bytes (data, data + size);
    const auto frame = decodeRelayFrame (bytes.data(), bytes.size());

    if (! frame.has_value())
        return 0;

    const auto written = encodeRelayFrame (*frame);
    const auto again = decodeRelayFrame (written.getData(), written.getSize());

    // The framework's block comparison hands memcmp null pointers for two empty blocks: compare the bytes here
    const auto samePayload = [&]
    {
        const auto& a = again->payload;
        const auto& b = frame->payload;
        return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
    };

    if (! again.has_value() || again->kind != frame->kind || again->port != frame->port || ! samePayload()
        || again->udpPort != frame->udpPort || again->tcpPort != frame->tcpPort || again->uuid != frame->uuid)
        std::abort();

    if (! frame->isTraffic() && (written.getSize() != size || std::memcmp (written.getData(), data, size) != 0))
        std::abort();

    return 0;
}
