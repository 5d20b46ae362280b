// A TcpSocket driven through standard input, for test peers written in another language.
//
//   tcp_probe PORT [GREETING]
//
// Prints "ready PORT" once listening (or "failed"), then one line per event:
//   message HOST:PORT SIZE HEX     (HEX: the first 16 bytes at most)
//   error KIND HOST:PORT MESSAGE
// Reads commands, one per line:
//   send HOST PORT TEXT [DEADLINE_MS]
//   bulk HOST PORT SIZE COUNT      COUNT messages of SIZE bytes each
//   quit                           shuts the socket down, prints "bye" and exits
// End of input also quits.

#include <gd_networking/JuceTcpSocket.h>
#include <gd_networking/TcpSocket.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

using namespace gd_networking;

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: tcp_probe PORT [GREETING]\n");
        return 2;
    }

    const auto port = juce::String (argv[1]).getIntValue();
    const juce::String greeting (argc > 2 ? argv[2] : "");
    std::mutex printLock;

    const auto print = [&printLock] (const juce::String& line)
    {
        std::lock_guard<std::mutex> guard (printLock);
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    };

    TcpSocket socket (std::make_unique<TcpSocketFactory<JuceTcpSocket>>());

    socket.onMessage = [&] (juce::MemoryBlock&& block, const Address& from)
    {
        const auto shown = juce::jmin ((size_t) 16, block.getSize());
        print ("message " + from.toString() + " " + juce::String ((juce::int64) block.getSize()) + " "
               + juce::String::toHexString (block.getData(), (int) shown, 0));
    };

    socket.onError = [&] (const TcpSocketError& e)
    {
        print ("error " + juce::String (e.kind) + " " + e.address.toString() + " " + e.message);
    };

    if (greeting.isNotEmpty())
        socket.makeGreeting = [greeting] (const Address&) { return juce::MemoryBlock (greeting.toRawUTF8(), greeting.getNumBytesAsUTF8()); };

    if (! socket.createListener (port))
    {
        print ("failed");
        return 1;
    }

    print ("ready " + juce::String (port));

    std::string line;

    while (std::getline (std::cin, line))
    {
        const auto tokens = juce::StringArray::fromTokens (juce::String (line), " ", "");

        if (tokens[0] == "quit")
            break;

        if (tokens[0] == "send" && tokens.size() >= 4)
        {
            const Address to (tokens[1], tokens[2].getIntValue());
            const auto& text = tokens[3];
            socket.send (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), to, tokens[4].getDoubleValue());
        }
        else if (tokens[0] == "bulk" && tokens.size() >= 5)
        {
            const Address to (tokens[1], tokens[2].getIntValue());

            for (int i = 0; i < tokens[4].getIntValue(); ++i)
            {
                juce::MemoryBlock block ((size_t) tokens[3].getIntValue(), true);
                socket.send (std::move (block), to);
            }
        }
    }

    socket.shutdown();
    print ("bye");
    return 0;
}
