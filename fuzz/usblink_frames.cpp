// Random bytes from a device's link and from usbmuxd. The frame reader, fed the bytes in random pieces, must
// deliver only frames that lie within them, each as its length says, and end with no more buffered than a frame
// can hold; a delivered frame written again must read back the same, and a hello's text is read as the link reads
// it. The property-list reader must take any bytes without crashing, and what it reads, written again, must read
// back the same.

#include <gd_usblink/Hello.h>
#include <gd_usblink/LinkFrame.h>
#include <gd_usblink/PropertyList.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace gd_usblink;

namespace
{
    void checkFrames (const std::uint8_t* data, std::size_t size)
    {
        if (size < 1)
            return;

        // The first byte chooses the piece size, so that frames split across feeds are reached
        const std::size_t piece = (std::size_t) (data[0] % 64) + 1;
        const std::vector<std::uint8_t> bytes (data + 1, data + size);

        FrameReader reader;
        std::size_t deliveredBytes = 0;

        for (std::size_t i = 0; i < bytes.size(); i += piece)
        {
            // A copy of exactly the piece, so that a read past it is a read past the allocation
            const std::vector<std::uint8_t> chunk (bytes.begin() + (long) i, bytes.begin() + (long) std::min (bytes.size(), i + piece));
            reader.feed (chunk.data(), chunk.size(), [&] (Frame&& frame)
            {
                if (frame.kind == Frame::filler || frame.payload.getSize() > maxPayloadBytes)
                    std::abort();

                deliveredBytes += frame.payload.getSize() + frameHeaderBytes;

                // A hello's text is read as the link reads it
                if (frame.kind == Frame::hello)
                    Hello::fromJson (textFromUtf8 (frame.payload.getData(), frame.payload.getSize()));

                const auto again = encodeLinkFrame (frame.kind, frame.payload.getData(), frame.payload.getSize());
                FrameReader second;
                int count = 0;
                second.feed (again.data(), again.size(), [&] (Frame&& f)
                {
                    ++count;

                    // The framework's block comparison hands memcmp null pointers for two empty blocks
                    const auto& a = f.payload;
                    const auto& b = frame.payload;

                    if (f.kind != frame.kind || a.getSize() != b.getSize()
                        || (a.getSize() > 0 && std::memcmp (a.getData(), b.getData(), a.getSize()) != 0))
                        std::abort();
                });

                if (count != 1)
                    std::abort();
            });
        }

        if (deliveredBytes > bytes.size() || reader.getBufferedSize() > bytes.size())
            std::abort();
    }

    void checkPropertyList (const std::uint8_t* data, std::size_t size)
    {
        const auto value = plistFromUtf8 (data, size);

        if (value.isVoid())
            return;

        const auto written = plistToXml (value);
        const auto again = plistFromXml (written);

        if (juce::JSON::toString (again, true) != juce::JSON::toString (value, true))
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    checkFrames (data, size);
    checkPropertyList (data, size);
    return 0;
}
