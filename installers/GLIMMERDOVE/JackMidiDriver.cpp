#include "JackMidiDriver.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

// The entry points we take from libjack, looked up by name so that the bridge links without it
struct JackMidiDriver::Api
{
    void* library = nullptr;

    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_get_client_name) getClientName = nullptr;
    decltype (&::jack_port_register) portRegister = nullptr;
    decltype (&::jack_port_unregister) portUnregister = nullptr;
    decltype (&::jack_port_by_name) portByName = nullptr;
    decltype (&::jack_port_is_mine) portIsMine = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_free) free = nullptr;
    decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&::jack_midi_clear_buffer) midiClearBuffer = nullptr;
    decltype (&::jack_midi_event_write) midiEventWrite = nullptr;
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_set_error_function) setErrorFunction = nullptr;
    decltype (&::jack_set_info_function) setInfoFunction = nullptr;

    template <typename Fn>
    bool resolve (Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn> (dlsym (library, name));
        return fn != nullptr;
    }

    bool load (const juce::String& fileName)
    {
        library = dlopen (fileName.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
            return false;

        const auto all = resolve (clientOpen, "jack_client_open") && resolve (clientClose, "jack_client_close")
                      && resolve (getClientName, "jack_get_client_name") && resolve (portRegister, "jack_port_register")
                      && resolve (portUnregister, "jack_port_unregister") && resolve (portByName, "jack_port_by_name")
                      && resolve (portIsMine, "jack_port_is_mine") && resolve (getPorts, "jack_get_ports")
                      && resolve (free, "jack_free") && resolve (setProcessCallback, "jack_set_process_callback")
                      && resolve (activate, "jack_activate") && resolve (deactivate, "jack_deactivate")
                      && resolve (portGetBuffer, "jack_port_get_buffer") && resolve (midiClearBuffer, "jack_midi_clear_buffer")
                      && resolve (midiEventWrite, "jack_midi_event_write") && resolve (onShutdown, "jack_on_shutdown");

        if (! all)
            return false;

        // libjack prints every failed connection attempt; the bridge reports its own state instead
        if (resolve (setErrorFunction, "jack_set_error_function"))
            setErrorFunction ([] (const char*) {});

        if (resolve (setInfoFunction, "jack_set_info_function"))
            setInfoFunction ([] (const char*) {});

        return true;
    }
};

JackMidiDriver::JackMidiDriver (juce::String client, juce::String library)
    : clientName (std::move (client)), libraryName (std::move (library))
{
}

JackMidiDriver::~JackMidiDriver()
{
    closeClient();
    // The library stays loaded: JACK's own threads may still be winding down inside it
}

bool JackMidiDriver::isLibraryPresent()
{
    if (api == nullptr)
    {
        auto candidate = std::make_unique<Api>();

        if (! candidate->load (libraryName))
            return false;

        api = std::move (candidate);
    }

    return true;
}

bool JackMidiDriver::openClient()
{
    // A client whose server ended stays dead: a server that runs again is met by a new one
    if (serverLost.load())
        closeClient();

    if (client != nullptr)
        return true;

    jack_status_t status {};
    client = api->clientOpen (clientName.toRawUTF8(), (jack_options_t) (JackNoStartServer | JackUseExactName), &status);

    if (client == nullptr)
    {
        // JACK reports a taken exact name as a server error: a client under a name of JACK's choosing tells
        // a running server (our name is another program's) from a missing one, and lets us see what it shows
        client = api->clientOpen (clientName.toRawUTF8(), JackNoStartServer, &status);
    }

    if (client != nullptr)
        api->onShutdown ((jack_client_t*) client, &JackMidiDriver::shutdownCallback, this);

    ownsClientName = client != nullptr && juce::String (juce::CharPointer_UTF8 (api->getClientName ((jack_client_t*) client))) == clientName;
    serverMissing = client == nullptr && (status & (JackServerFailed | JackServerError)) != 0;
    return client != nullptr;
}

void JackMidiDriver::closeClient()
{
    if (client == nullptr)
        return;

    if (active)
        api->deactivate ((jack_client_t*) client);

    api->clientClose ((jack_client_t*) client);
    client = nullptr;
    port = nullptr;
    active = false;

    // No process callback runs any more: what it did not take out was meant for a server that is gone
    fifo.finishedRead (fifo.getNumReady());

    for (auto& owed : owedNoteOffs)
        owed = false;

    anyNoteOffOwed = false;
    noteOffsDue.fill (false);
    numNoteOffsDue = 0;
    serverLost = false;
}

bool JackMidiDriver::isBusInstalled()
{
    if (api == nullptr)
        return false;

    openClient();
    return ! serverMissing;
}

int JackMidiDriver::getPortIndexByName (const juce::String& client, const juce::String& portName)
{
    // Our one port lives as long as our client: only a port we registered can be found again
    if (this->client == nullptr || ! ownsClientName || port == nullptr)
        return -1;

    const auto fullName = client + ":" + portName;
    return api->portByName ((jack_client_t*) this->client, fullName.toRawUTF8()) != nullptr ? 0 : -1;
}

int JackMidiDriver::addPort (const juce::String&, const juce::String& portName, int& index)
{
    if (client == nullptr)
        return errFailed;

    // Under a name JACK chose for us, our port would not be the one the DAW knows
    if (! ownsClientName)
        return errPortTaken;

    port = api->portRegister ((jack_client_t*) client, portName.toRawUTF8(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);

    if (port == nullptr)
        return errFailed;

    index = 0;
    return ok;
}

int JackMidiDriver::connect (const juce::String&, int index, juce::uint64& handle)
{
    if (client == nullptr || port == nullptr || index != 0)
        return errFailed;

    if (! active)
    {
        if (api->setProcessCallback ((jack_client_t*) client, &JackMidiDriver::processCallback, this) != 0
            || api->activate ((jack_client_t*) client) != 0)
            return errFailed;

        active = true;
    }

    handle = 1;
    return ok;
}

void JackMidiDriver::send (juce::uint64 handle, const juce::uint8* bytes, int numBytes)
{
    if (handle == 0 || numBytes <= 0 || numBytes > maxMessageBytes)
        return;

    if (serverLost.load())
    {
        ++dropped;
        return;
    }

    const auto kind = bytes[0] & 0xF0;
    const auto isNote = numBytes == 3 && (kind == 0x80 || kind == 0x90);
    const auto isNoteOff = isNote && (kind == 0x80 || bytes[2] == 0);
    const auto key = isNote ? (size_t) ((bytes[0] & 0x0F) * 128 + (bytes[1] & 0x7F)) : 0;

    // A note's owed note-off goes before anything later of that note: after a new note-on it would end it
    if (isNote && owedNoteOffs[key].exchange (false))
    {
        const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | (bytes[0] & 0x0F)), (juce::uint8) (bytes[1] & 0x7F), 0 };

        if (! push (noteOff, 3))
        {
            owedNoteOffs[key] = true;
            anyNoteOffOwed = true;
            ++dropped;
            return;
        }
    }

    if (push (bytes, numBytes))
        return;

    ++dropped;

    // Lost, a note-off would leave the DAW's note sounding for good
    if (isNoteOff)
    {
        owedNoteOffs[key] = true;
        anyNoteOffOwed = true;
    }
}

bool JackMidiDriver::push (const juce::uint8* bytes, int numBytes) noexcept
{
    const auto scope = fifo.write (1);

    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;

    auto& slot = slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    std::copy (bytes, bytes + numBytes, slot.bytes.begin());
    slot.numBytes = numBytes;
    return true;
}

void JackMidiDriver::takeOwedNoteOffs() noexcept
{
    if (! anyNoteOffOwed.exchange (false))
        return;

    for (size_t key = 0; key < owedNoteOffs.size(); ++key)
    {
        if (owedNoteOffs[key].exchange (false) && ! noteOffsDue[key])
        {
            noteOffsDue[key] = true;
            ++numNoteOffsDue;
        }
    }
}

bool JackMidiDriver::writeOwedNoteOffs (void* buffer) noexcept
{
    for (size_t key = 0; key < noteOffsDue.size() && numNoteOffsDue > 0; ++key)
    {
        if (! noteOffsDue[key])
            continue;

        const jack_midi_data_t noteOff[] = { (jack_midi_data_t) (0x80 | (key >> 7)), (jack_midi_data_t) (key & 0x7F), 0 };

        if (api->midiEventWrite (buffer, 0, noteOff, 3) != 0)
            return false;

        noteOffsDue[key] = false;
        --numNoteOffsDue;
    }

    return true;
}

int JackMidiDriver::processCallback (jack_nframes_t numFrames, void* self)
{
    return static_cast<JackMidiDriver*> (self)->process (numFrames);
}

void JackMidiDriver::shutdownCallback (void* self)
{
    // JACK's thread: the client may not be closed here
    static_cast<JackMidiDriver*> (self)->serverLost = true;
}

int JackMidiDriver::process (juce::uint32 numFrames)
{
    auto* buffer = api->portGetBuffer ((jack_port_t*) port, numFrames);
    api->midiClearBuffer (buffer);

    // The note-offs owed since the ring last emptied come first: everything queued before them went out then
    if (numNoteOffsDue > 0 && ! writeOwedNoteOffs (buffer))
        return 0;

    // Everything queued since the last period leaves at its start, in order; what the buffer cannot take
    // waits for the next period
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

    int written = 0;

    for (int i = 0; i < size1 + size2; ++i)
    {
        const auto& slot = slots[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];

        if (api->midiEventWrite (buffer, 0, slot.bytes.data(), (size_t) slot.numBytes) != 0)
            break;

        ++written;
    }

    fifo.finishedRead (written);

    if (fifo.getNumReady() == 0)
        takeOwedNoteOffs();

    return 0;
}

void JackMidiDriver::disconnect (juce::uint64)
{
    // What waits in the ring leaves in the server's next periods, which a long period holds back for a good part
    // of a second: closed at once, the client took it along, a note-off among it too, and the DAW's note sounded on.
    // A server that stops calling us holds the close up no longer than the limit
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) drainLimitMs;

    const auto waiting = [this] { return fifo.getNumReady() > 0 || anyNoteOffOwed.load() || numNoteOffsDue > 0; };

    while (active && ! serverLost.load() && waiting() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);

    closeClient();
}

void JackMidiDriver::removePort (const juce::String&, int)
{
    if (client != nullptr && port != nullptr && ! active)
    {
        api->portUnregister ((jack_client_t*) client, (jack_port_t*) port);
        port = nullptr;
    }
}

bool JackMidiDriver::isPortProvidedElsewhere (const juce::String& portName)
{
    if (client == nullptr)
        return false;

    const auto** names = api->getPorts ((jack_client_t*) client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);

    if (names == nullptr)
        return false;

    bool found = false;

    for (auto** name = names; *name != nullptr && ! found; ++name)
    {
        const auto fullName = juce::String (juce::CharPointer_UTF8 (*name));

        if (fullName.fromFirstOccurrenceOf (":", false, false) != portName)
            continue;

        auto* other = api->portByName ((jack_client_t*) client, *name);
        found = other != nullptr && ! api->portIsMine ((jack_client_t*) client, other);
    }

    api->free (names);
    return found;
}
