// A UdpSocket driven from the command line, for test peers written in another language.
//
//   udp_probe listen PORT COUNT     prints "ready", then one line per datagram:
//                                   "from HOST:PORT SIZE HEX", and exits after COUNT of them
//   udp_probe announce PORT TEXT    sends TEXT to the group and the broadcast addresses on
//                                   PORT, prints "sent 1" or "sent 0" and exits
//
// Either gives up after 5 s.

#include <gd_networking/JuceUdpSocket.h>
#include <gd_networking/UdpSocket.h>

#include <atomic>
#include <cstdio>
#include <mutex>

using namespace gd_networking;

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: udp_probe listen PORT COUNT | announce PORT TEXT\n");
        return 2;
    }

    const juce::String mode (argv[1]);
    const auto port = juce::String (argv[2]).getIntValue();
    constexpr int giveUpMs = 5000;

    UdpSocket socket (std::make_unique<UdpSocketFactory<JuceUdpSocketT<1>>>());
    std::mutex printLock;
    std::atomic<int> received { 0 };

    socket.onMessage = [&] (juce::MemoryBlock&& block, const Address& from)
    {
        std::lock_guard<std::mutex> guard (printLock);
        std::printf ("from %s %d %s\n", from.toString().toRawUTF8(), (int) block.getSize(),
                     juce::String::toHexString (block.getData(), (int) block.getSize(), 0).toRawUTF8());
        std::fflush (stdout);
        ++received;
    };

    socket.onError = [&] (const UdpSocketError& e)
    {
        std::lock_guard<std::mutex> guard (printLock);
        std::printf ("error %d %s\n", e.kind, e.message.toRawUTF8());
        std::fflush (stdout);
    };

    if (! socket.bind (port))
        return 1;

    const auto end = juce::Time::getMillisecondCounter() + giveUpMs;

    if (mode == "listen")
    {
        const auto wanted = juce::String (argv[3]).getIntValue();
        std::printf ("ready\n");
        std::fflush (stdout);

        while (received.load() < wanted && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);

        return received.load() >= wanted ? 0 : 1;
    }

    std::atomic<int> outcome { -1 };
    const juce::String text (argv[3]);
    socket.send (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), {},
                 [&] (bool sent, const UdpSocketError&) { outcome = sent ? 1 : 0; });

    while (outcome.load() < 0 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    std::printf ("sent %d\n", juce::jmax (0, outcome.load()));
    return outcome.load() == 1 ? 0 : 1;
}
