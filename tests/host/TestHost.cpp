// A small plug-in host for tests: loads a built TAVO module the way a DAW does and reports what a DAW would see.
//
//   tavo_testhost info   <plugin>
//   tavo_testhost render <plugin> <out.wav> [--blocks N] [--block-size N] [--sample-rate R] [--note N@sample ...]
//                        [--state in.bin]
//   tavo_testhost state  <plugin> <out.bin> [--state in.bin] [--xml out.xml]
//   tavo_testhost session <plugin> <out.xml> [--plugin-state in.bin] [--seconds S] [--block-size N] [--sample-rate R]
//                         [--all-buses] [--wav out.wav] [--note N@sample ...] [--editor X,Y] [--stop-file F]
//   tavo_testhost editor  <plugin> <out.xml> [the session options] [--click X,Y@S ...] [--press|--drag|--release X,Y@S ...]
//
// session runs the instance as a DAW does while a project plays: the message loop on this thread, blocks at the
// pace of a sound card on an audio thread, for S seconds; then it writes the plug-in's own state into out.xml: the
// XML text as the plug-in wrote it. --plugin-state hands the plug-in a state chunk of its own (as the plug-in writes
// it, without the VST3 host's wrapping) before it starts. It prints "started" once the audio runs, and at the end
// when the output first sounded and its peak. --all-buses switches every output bus on before the audio starts,
// --wav writes every output channel, and --note plays a note-on from the host's MIDI input at that sample of the
// whole run. --editor opens the plug-in's editor in a window of its own at that point of the screen, as a DAW
// does when the user opens it, and prints "editor X Y W H" (the editor's area on the screen) once it shows, before
// "started". --stop-file ends the session early, as a DAW's stop, once that file exists.
//
// editor runs a session as above with the plug-in's editor open (at the top left of the screen unless --editor
// says where), and plays
// the mouse on it as a user would: --click X,Y@S presses the first button at that point of the editor S seconds after
// the start and lets go 100 ms later; --press, --drag and --release X,Y@S do one step each (a drag moves with the
// button held). The pointer moves through the X server, so the editor's own window gets the events. Needs DISPLAY.
//
// info prints one "key: value" line per fact. Exit code 0 on success, 1 on a usage error, 2 when the plug-in
// can't be loaded, 3 when a file can't be read or written.

#include "PointerInjection.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
    constexpr double clickHoldSeconds = 0.1;
    constexpr int editorSettleMs = 1500;    // the plug-in's window is embedded and mapped by then
    constexpr double raiseAheadSeconds = 0.05;

    struct MouseStep
    {
        pointer_injection::Action action;
        juce::Point<int> at;                // editor pixels
        double seconds = 0.0;               // after the start of the audio
    };

    struct Options
    {
        std::vector<MouseStep> mouse;
        juce::String command, pluginPath, outputPath, statePath, pluginStatePath, xmlPath, wavPath, stopFilePath;
        bool allBuses = false;
        bool editor = false;
        juce::Point<int> editorPosition;
        double seconds = 10.0;
        int blocks = 100;
        int blockSize = 512;
        double sampleRate = 48000.0;
        juce::Array<std::pair<int, int>> notes; // note number, sample position
    };

    bool parseOptions (const juce::StringArray& args, Options& options)
    {
        if (args.size() < 2)
            return false;

        options.command = args[0];
        options.pluginPath = args[1];
        int i = 2;

        if (options.command != "info")
        {
            if (args.size() < 3)
                return false;

            options.outputPath = args[2];
            i = 3;
        }

        for (; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (arg == "--all-buses")
            {
                options.allBuses = true;
                continue;
            }

            const auto value = args[i + 1];

            if (arg == "--blocks")              options.blocks = value.getIntValue();
            else if (arg == "--block-size")     options.blockSize = value.getIntValue();
            else if (arg == "--sample-rate")    options.sampleRate = value.getDoubleValue();
            else if (arg == "--state")          options.statePath = value;
            else if (arg == "--seconds")        options.seconds = value.getDoubleValue();
            else if (arg == "--plugin-state")   options.pluginStatePath = value;
            else if (arg == "--xml")            options.xmlPath = value;
            else if (arg == "--wav")            options.wavPath = value;
            else if (arg == "--click" || arg == "--press" || arg == "--drag" || arg == "--release")
            {
                using pointer_injection::Action;
                const auto point = value.upToFirstOccurrenceOf ("@", false, false);
                const auto seconds = value.fromFirstOccurrenceOf ("@", false, false).getDoubleValue();
                const juce::Point<int> at { point.upToFirstOccurrenceOf (",", false, false).getIntValue(),
                                            point.fromFirstOccurrenceOf (",", false, false).getIntValue() };

                if (! value.contains ("@") || ! point.contains (","))
                    return false;

                if (arg == "--click")
                {
                    options.mouse.push_back ({ Action::press, at, seconds });
                    options.mouse.push_back ({ Action::release, at, seconds + clickHoldSeconds });
                }
                else
                {
                    options.mouse.push_back ({ arg == "--press" ? Action::press : arg == "--drag" ? Action::drag : Action::release,
                                               at, seconds });
                }
            }
            else if (arg == "--stop-file")      options.stopFilePath = value;
            else if (arg == "--editor")         { options.editor = true;
                                                  options.editorPosition = { value.upToFirstOccurrenceOf (",", false, false).getIntValue(),
                                                                             value.fromFirstOccurrenceOf (",", false, false).getIntValue() }; }
            else if (arg == "--note")           options.notes.add ({ value.upToFirstOccurrenceOf ("@", false, false).getIntValue(),
                                                                     value.fromFirstOccurrenceOf ("@", false, false).getIntValue() });
            else                                return false;

            ++i;
        }

        return options.blocks > 0 && options.blockSize > 0 && options.sampleRate > 0.0 && options.seconds > 0.0;
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const Options& options, juce::String& error)
    {
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();

        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (options.pluginPath));

        for (auto* format : formats.getFormats())
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, file.getFullPathName());

            if (! found.isEmpty())
                return formats.createPluginInstance (*found[0], options.sampleRate, options.blockSize, error);
        }

        error = "no plug-in format recognises " + file.getFullPathName();
        return {};
    }

    juce::String describeLayout (const juce::AudioProcessor::Bus& bus)
    {
        return juce::String (bus.getName()) + " " + juce::String (bus.getLastEnabledLayout().size()) + "ch "
               + (bus.isEnabled() ? "on" : "off");
    }

    void printInfo (juce::AudioPluginInstance& plugin)
    {
        const auto description = plugin.getPluginDescription();

        std::cout << "name: " << plugin.getName() << "\n"
                  << "format: " << description.pluginFormatName << "\n"
                  << "manufacturer: " << description.manufacturerName << "\n"
                  << "version: " << description.version << "\n"
                  << "category: " << description.category << "\n"
                  << "instrument: " << (description.isInstrument ? 1 : 0) << "\n"
                  << "inputBuses: " << plugin.getBusCount (true) << "\n"
                  << "outputBuses: " << plugin.getBusCount (false) << "\n"
                  << "totalInputChannels: " << plugin.getTotalNumInputChannels() << "\n"
                  << "totalOutputChannels: " << plugin.getTotalNumOutputChannels() << "\n"
                  << "acceptsMidi: " << (plugin.acceptsMidi() ? 1 : 0) << "\n"
                  << "producesMidi: " << (plugin.producesMidi() ? 1 : 0) << "\n"
                  << "latency: " << plugin.getLatencySamples() << "\n";

        for (int i = 0; i < plugin.getBusCount (false); ++i)
            std::cout << "output" << i << ": " << describeLayout (*plugin.getBus (false, i)) << "\n";

        for (int i = 0; i < plugin.getBusCount (true); ++i)
            std::cout << "input" << i << ": " << describeLayout (*plugin.getBus (true, i)) << "\n";
    }

    bool restoreState (juce::AudioPluginInstance& plugin, const juce::String& path)
    {
        juce::MemoryBlock data;

        if (! juce::File (path).loadFileAsData (data))
            return false;

        plugin.setStateInformation (data.getData(), (int) data.getSize());
        return true;
    }

    bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::String& path)
    {
        const juce::File out (path);
        out.deleteFile();
        std::unique_ptr<juce::FileOutputStream> stream (out.createOutputStream());

        if (stream == nullptr)
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                              (unsigned int) audio.getNumChannels(),
                                                                              24, {}, 0));
        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    void addNotes (juce::MidiBuffer& midi, const Options& options, int blockStart, int blockSize)
    {
        for (const auto& note : options.notes)
            if (note.second >= blockStart && note.second < blockStart + blockSize)
                midi.addEvent (juce::MidiMessage::noteOn (1, note.first, (juce::uint8) 100), note.second - blockStart);
    }

    int render (juce::AudioPluginInstance& plugin, const Options& options)
    {
        const auto numChannels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        const auto outputChannels = plugin.getTotalNumOutputChannels();

        plugin.prepareToPlay (options.sampleRate, options.blockSize);

        juce::AudioBuffer<float> whole (juce::jmax (1, outputChannels), options.blocks * options.blockSize);
        whole.clear();
        juce::AudioBuffer<float> block (juce::jmax (1, numChannels), options.blockSize);
        juce::MidiBuffer midi;
        int midiOutEvents = 0;

        for (int b = 0; b < options.blocks; ++b)
        {
            const int blockStart = b * options.blockSize;
            block.clear();
            midi.clear();

            addNotes (midi, options, blockStart, options.blockSize);
            plugin.processBlock (block, midi);
            midiOutEvents += midi.getNumEvents();

            for (int ch = 0; ch < outputChannels; ++ch)
                whole.copyFrom (ch, blockStart, block, ch, 0, options.blockSize);
        }

        plugin.releaseResources();

        if (! writeWav (whole, options.sampleRate, options.outputPath))
            return 3;

        std::cout << "samples: " << whole.getNumSamples() << "\n"
                  << "channels: " << whole.getNumChannels() << "\n"
                  << "midiOutEvents: " << midiOutEvents << "\n";
        return 0;
    }

    // A VST3 host keeps the component's state as base64 text in an XML element of its own
    constexpr const char* vst3StateTag = "VST3PluginState";
    constexpr const char* vst3ComponentTag = "IComponent";
    constexpr juce::uint32 xmlChunkMagic = 0x21324356;
    constexpr const char* plainChunkEnd = "</TAVO>";

    bool restorePluginState (juce::AudioPluginInstance& plugin, const juce::String& path)
    {
        juce::MemoryBlock raw;

        if (! juce::File (path).loadFileAsData (raw))
            return false;

        juce::XmlElement wrapped (vst3StateTag);
        wrapped.createNewChildElement (vst3ComponentTag)->addTextElement (raw.toBase64Encoding());
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (wrapped, data);
        plugin.setStateInformation (data.getData(), (int) data.getSize());
        return true;
    }

    /** The plug-in's own state tree inside what the host saved, as XML text; empty when there is none. */
    juce::String pluginStateText (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock data;
        plugin.getStateInformation (data);
        const auto head = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
        const auto* component = head != nullptr ? head->getChildByName (vst3ComponentTag) : nullptr;
        juce::MemoryBlock state;

        if (component == nullptr || ! state.fromBase64Encoding (component->getAllSubText()))
            return {};

        // The wrapper may put a header before the plug-in's chunk and its own data after it. The chunk is XML text
        // ending with its root's closing tag; chunks of older versions wrapped the XML in the framework's header.
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (state.getData()), (int) state.getSize());
        const auto start = text.indexOf ("<?xml");
        const auto end = text.lastIndexOf (plainChunkEnd);

        if (start >= 0 && end > start)
        {
            const auto chunkText = text.substring (start, end + (int) std::strlen (plainChunkEnd));

            if (juce::parseXML (chunkText) != nullptr)
                return chunkText;
        }

        const auto* bytes = static_cast<const juce::uint8*> (state.getData());

        for (size_t i = 0; i + 8 <= state.getSize(); ++i)
        {
            if (juce::ByteOrder::littleEndianInt (bytes + i) != xmlChunkMagic)
                continue;

            if (const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes + i, (int) (state.getSize() - i)))
                return xml->toString();
        }

        return {};
    }

    int runSession (juce::AudioPluginInstance& plugin, const Options& options)
    {
        if (options.pluginStatePath.isNotEmpty() && ! restorePluginState (plugin, options.pluginStatePath))
            return 3;

        if (options.allBuses && ! plugin.enableAllBuses())
            return 3;

        plugin.prepareToPlay (options.sampleRate, options.blockSize);

        // The editor in a window of its own, as a DAW shows it; closed before the plug-in stops
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        juce::Component window;

        if (options.command == "editor" || options.editor)
        {
            editor.reset (plugin.createEditorIfNeeded());

            if (editor == nullptr)
            {
                std::cerr << "the plug-in has no editor\n";
                return 3;
            }

            window.setOpaque (true);
            window.addAndMakeVisible (*editor);
            window.setBounds (options.editorPosition.x, options.editorPosition.y, editor->getWidth(), editor->getHeight());
            window.addToDesktop (0);
            window.setVisible (true);
            window.toFront (false);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (editorSettleMs);
            const auto area = editor->getScreenBounds();
            std::cout << "editor " << area.getX() << " " << area.getY() << " " << area.getWidth() << " " << area.getHeight() << std::endl;
        }

        auto mouse = options.mouse;
        std::stable_sort (mouse.begin(), mouse.end(), [] (const MouseStep& a, const MouseStep& b) { return a.seconds < b.seconds; });
        size_t nextStep = 0;

        const auto numChannels = juce::jmax (1, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        const auto outputChannels = juce::jmax (1, plugin.getTotalNumOutputChannels());
        const auto totalBlocks = (int) std::ceil (options.seconds * options.sampleRate / options.blockSize);
        juce::AudioBuffer<float> whole (outputChannels, totalBlocks * options.blockSize);
        whole.clear();
        std::atomic<bool> finished { false }, stopRequested { false };

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> block (numChannels, options.blockSize);
            juce::MidiBuffer midi;
            const auto blockDuration = std::chrono::duration<double> (options.blockSize / options.sampleRate);
            auto next = std::chrono::steady_clock::now();

            for (int b = 0; b < totalBlocks && ! stopRequested; ++b)
            {
                block.clear();
                midi.clear();
                addNotes (midi, options, b * options.blockSize, options.blockSize);
                plugin.processBlock (block, midi);

                for (int ch = 0; ch < outputChannels; ++ch)
                    whole.copyFrom (ch, b * options.blockSize, block, ch, 0, options.blockSize);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
                std::this_thread::sleep_until (next);
            }

            finished = true;
        });

        std::cout << "started" << std::endl;
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        auto injected = true;
        auto raisedFor = mouse.size();

        while (! finished)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

            const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001;

            // Windows of other programs may have come over ours since: the pointer must find the editor on top
            if (editor != nullptr && nextStep < mouse.size() && nextStep != raisedFor
                && mouse[nextStep].seconds - raiseAheadSeconds <= elapsed)
            {
                window.toFront (false);
                raisedFor = nextStep;
            }

            for (; nextStep < mouse.size() && mouse[nextStep].seconds <= elapsed; ++nextStep)
            {
                const auto onScreen = editor != nullptr ? editor->localPointToGlobal (mouse[nextStep].at) : mouse[nextStep].at;
                injected = pointer_injection::inject (mouse[nextStep].action, onScreen.x, onScreen.y) && injected;
            }

            if (options.stopFilePath.isNotEmpty() && juce::File (options.stopFilePath).exists())
                stopRequested = true;
        }

        audio.join();
        editor.reset();

        if (! injected)
            std::cerr << "the mouse could not be moved: no display with the XTEST extension\n";

        if (! juce::File (options.outputPath).replaceWithText (pluginStateText (plugin)))
            return 3;

        plugin.releaseResources();

        if (options.wavPath.isNotEmpty() && ! writeWav (whole, options.sampleRate, options.wavPath))
            return 3;

        const std::vector<float> output (whole.getReadPointer (0), whole.getReadPointer (0) + whole.getNumSamples());
        const auto audible = std::find_if (output.begin(), output.end(), [] (float v) { return std::abs (v) > 1.0e-4f; });
        const auto peak = std::accumulate (output.begin(), output.end(), 0.0f, [] (float m, float v) { return std::max (m, std::abs (v)); });

        std::cout << "firstAudibleMs: "
                  << (audible == output.end() ? -1 : (int) (1000.0 * (double) (audible - output.begin()) / options.sampleRate)) << "\n"
                  << "peak: " << peak << "\n";
        return 0;
    }

    int saveState (juce::AudioPluginInstance& plugin, const Options& options)
    {
        juce::MemoryBlock data;
        plugin.getStateInformation (data);

        if (! juce::File (options.outputPath).replaceWithData (data.getData(), data.getSize()))
            return 3;

        // The plug-in's own state tree, as text a test can read
        if (options.xmlPath.isNotEmpty() && ! juce::File (options.xmlPath).replaceWithText (pluginStateText (plugin)))
            return 3;

        std::cout << "stateBytes: " << data.getSize() << "\n";
        return 0;
    }

    int run (const juce::StringArray& args)
    {
        Options options;

        if (! parseOptions (args, options))
        {
            std::cerr << "usage: tavo_testhost info|render|state|session|editor <plugin> [<out>] [options]\n";
            return 1;
        }

        juce::String error;
        auto plugin = loadPlugin (options, error);

        if (plugin == nullptr)
        {
            std::cerr << "could not load the plug-in: " << error << "\n";
            return 2;
        }

        if (options.statePath.isNotEmpty() && ! restoreState (*plugin, options.statePath))
        {
            std::cerr << "could not read " << options.statePath << "\n";
            return 3;
        }

        if (options.command == "info")
        {
            // A host reads the latency after preparing the plug-in, as a DAW does before playback
            plugin->prepareToPlay (options.sampleRate, options.blockSize);
            printInfo (*plugin);
            plugin->releaseResources();
            return 0;
        }

        if (options.command == "render")  return render (*plugin, options);
        if (options.command == "state")   return saveState (*plugin, options);
        if (options.command == "session" || options.command == "editor") return runSession (*plugin, options);

        std::cerr << "unknown command " << options.command << "\n";
        return 1;
    }
}

#include "../support/OpenGLLeakCheck.h"

TAVO_OPENGL_LEAK_SUPPRESSIONS

int main (int argc, char** argv)
{
    tavo_test::keepOpenGLDriverLoaded();
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto result = run (args);
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
