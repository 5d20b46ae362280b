// Random bytes as what a TCP connection delivers and as a change blob from another peer.
//
// Frames: the stream is read whole by a reference reader of its own and in pieces the way the socket reads
// it, through TcpSocket::readFrameHeader; both must find the same frames, the same oversized prefix and the
// same unfinished tail. A stream made of frames built from the input (empty ones included) must give back
// exactly those frames. Change blobs: what isChangeBlobSafeToApply accepts must apply without crashing,
// hanging or reading past the blob.

#include <gd_networking/ChangeBlobCheck.h>
#include <gd_networking/TcpSocket.h>

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace gd_networking;

namespace
{
    using Bytes = std::vector<uint8_t>;

    struct Frames
    {
        std::vector<Bytes> payloads;
        bool tooLarge = false;
        size_t unfinished = 0;  // bytes left after the last whole frame, when no prefix was too large
    };

    uint32_t bigEndian (const uint8_t* p)
    {
        return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
    }

    Frames readWhole (const uint8_t* data, size_t size)
    {
        constexpr uint32_t largest = 10485760;
        Frames frames;
        size_t offset = 0;

        while (size - offset >= 4)
        {
            const auto length = bigEndian (data + offset);

            if (length > largest)
            {
                frames.tooLarge = true;
                return frames;
            }

            if (size - offset - 4 < length)
                break;

            frames.payloads.emplace_back (data + offset + 4, data + offset + 4 + length);
            offset += 4 + length;
        }

        frames.unfinished = size - offset;
        return frames;
    }

    void checkHeader (const TcpSocket::FrameHeader& header, const uint8_t* front, size_t available)
    {
        using Status = TcpSocket::FrameHeader::Status;

        if (available < 4)
        {
            if (header.status != Status::incomplete)
                __builtin_trap();

            return;
        }

        if (header.payloadBytes != bigEndian (front))
            __builtin_trap();

        const auto fits = available - 4 >= header.payloadBytes;
        const auto expected = header.payloadBytes > TcpSocket::maxFrameBytes ? Status::tooLarge
                            : fits ? Status::complete
                                   : Status::incomplete;

        if (header.status != expected)
            __builtin_trap();
    }

    // As the socket does it: pieces are appended to a receive buffer and whole frames leave its front.
    Frames readInPieces (const uint8_t* data, size_t size, uint32_t seed)
    {
        Frames frames;
        juce::MemoryBlock buffer;
        size_t offset = 0;
        auto state = seed;

        while (offset < size)
        {
            state = state * 1103515245u + 12345u;
            const auto piece = std::min (size - offset, (size_t) 1 + (state >> 16) % 64);
            buffer.append (data + offset, piece);
            offset += piece;

            const auto* bytes = static_cast<const uint8_t*> (buffer.getData());
            size_t consumed = 0;

            for (;;)
            {
                const auto* front = buffer.getSize() == 0 ? nullptr : bytes + consumed;
                const auto available = buffer.getSize() - consumed;
                const auto header = TcpSocket::readFrameHeader (front, available);
                checkHeader (header, front, available);

                if (header.status == TcpSocket::FrameHeader::tooLarge)
                {
                    frames.tooLarge = true;
                    return frames;
                }

                if (header.status == TcpSocket::FrameHeader::incomplete)
                    break;

                frames.payloads.emplace_back (front + 4, front + 4 + header.payloadBytes);
                consumed += 4 + header.payloadBytes;
            }

            buffer.removeSection (0, consumed);
        }

        frames.unfinished = buffer.getSize();
        return frames;
    }

    void compare (const Frames& a, const Frames& b)
    {
        if (a.payloads != b.payloads || a.tooLarge != b.tooLarge || (! a.tooLarge && a.unfinished != b.unfinished))
            __builtin_trap();
    }

    void exerciseFrames (const uint8_t* data, size_t size)
    {
        uint32_t seed = 2166136261u;

        for (size_t i = 0; i < size; ++i)
            seed = (seed ^ data[i]) * 16777619u;

        compare (readWhole (data, size), readInPieces (data, size, seed));

        // Random prefixes are nearly always too large; frames built from the input reach the payload path.
        // Each input byte gives a length below 32 (0 a quarter of the time) and the bytes after it the payload.
        Bytes stream;
        std::vector<Bytes> built;
        size_t i = 0;

        while (i < size)
        {
            const auto length = (data[i] & 3) == 0 ? (size_t) 0 : (size_t) (data[i] >> 3);
            ++i;
            const auto take = std::min (length, size - i);
            const uint8_t prefix[4] = { 0, 0, 0, (uint8_t) length };
            stream.insert (stream.end(), prefix, prefix + 4);
            stream.insert (stream.end(), data + i, data + i + take);

            if (take == length)
                built.emplace_back (data + i, data + i + take);

            i += take;
        }

        const auto whole = readWhole (stream.data(), stream.size());
        compare (whole, readInPieces (stream.data(), stream.size(), seed ^ 0x9e3779b9u));

        if (whole.tooLarge || whole.payloads != built)
            __builtin_trap();
    }

    juce::ValueTree makeTarget()
    {
        juce::ValueTree root ("MAP");
        root.setProperty ("name", "room", nullptr);

        for (int i = 0; i < 3; ++i)
        {
            juce::ValueTree child ("PAD");
            child.setProperty ("index", i, nullptr);

            for (int j = 0; j < 2; ++j)
                child.appendChild (juce::ValueTree ("NOTE"), nullptr);

            root.appendChild (child, nullptr);
        }

        return root;
    }

    void offerChangeBlob (const uint8_t* data, size_t size)
    {
        if (! isChangeBlobSafeToApply (data, size))
            return;

        auto target = makeTarget();
        juce::ValueTreeSynchroniser::applyChange (target, data, size, nullptr);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    exerciseFrames (data, size);

    offerChangeBlob (data, size);

    // Random bytes seldom begin with a change type; the first byte picks one (0 and 7 are none), and the
    // path and counts that follow are mostly small, so that paths into the target tree are found too.
    if (size > 0)
    {
        Bytes blob (data, data + size);
        blob[0] = (uint8_t) (data[0] % 8);
        offerChangeBlob (blob.data(), blob.size());

        if ((data[0] & 0x80) != 0)
        {
            for (size_t i = 1; i < blob.size(); ++i)
                blob[i] = (uint8_t) (blob[i] & 0x07);

            offerChangeBlob (blob.data(), blob.size());
        }
    }

    return 0;
}
