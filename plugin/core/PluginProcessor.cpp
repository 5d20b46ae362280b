#include "PluginProcessor.h"

#include <core/ApplicationFolders.h>
#include <core/Constants.h>
#include <core/Identifiers.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/MidiMessage.h>
#include <gd_touchfield/InstrumentLevelsMessage.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <gd_touchfield/WindowMessage.h>
#include <model/EmbeddedSamples.h>
#include <model/FactoryPresets.h>
#include <model/OnboardingLesson.h>
#include <ui/PluginEditor.h>

#include <limits>

namespace
{
    const char* const outputBusNames[PluginProcessor::numOutputBuses] { "1-2", "3-4", "5-6", "7-8", "9-10" };

    constexpr float levelPublishThreshold = 0.001f;

    const char* const englishTexts =
        "language: English\r\n"
        "countries: en us\r\n"
        "\r\n"
        "\"tooltip-header-settings-button\" = \"Settings menu.\"\r\n"
        "\"tooltip-header-one-shot-exporter-button\" = \"Export last played note as one-shot. Drag & drop to an audio track.\"\r\n"
        "\"tooltip-header-previous-preset-button\" = \"Previous preset.\"\r\n"
        "\"tooltip-header-next-preset-button\" = \"Next preset.\"\r\n"
        "\"tooltip-header-save-preset-button\" = \"Save preset.\"\r\n"
        "\"tooltip-header-browse-presets-button\" = \"Browse presets.\"\r\n"
        "\"tooltip-keytracking-button\" = \"Open/Close Keytracking panel to Enter/Exit Keytracking edit mode.\"\r\n";

    juce::String uuidText (const juce::Uuid& uuid)
    {
        return uuid.toString();   // 32 lower-case hexadecimal digits
    }

    /** The detached window's title: the channel a DAW track's MIDI input is set to for this instance. */
    juce::String detachedWindowTitle (int pluginId)
    {
        // Wide: a pluginId at the last int has a channel beyond it
        return pluginId >= 0 ? "TAVO - CH " + juce::String ((juce::int64) pluginId + 1) : juce::String ("TAVO");
    }

    // The editor of the instance in a window of its own, outside the host's editor window
    class DetachedEditorWindow final : public juce::DocumentWindow,
                                       private juce::Timer
    {
    public:
        // 500 ms: the title follows a room change or a settled clash about as soon as the room has settled
        static constexpr int titleCheckIntervalMs = 500;

        DetachedEditorWindow (std::function<juce::String()> titleNow, PluginEditor* editor, std::function<void()> onClose)
            : DocumentWindow (titleNow(), juce::Colour (PluginProcessor::detachedWindowColour),
                              DocumentWindow::minimiseButton | DocumentWindow::maximiseButton | DocumentWindow::closeButton),
              title (std::move (titleNow)),
              closeCallback (std::move (onClose))
        {
            setUsingNativeTitleBar (true);
            setContentOwned (editor, true);
            setConstrainer (&editor->getSizeConstrainer());
            setResizable (true, false);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
            startTimer (titleCheckIntervalMs);
        }

        void closeButtonPressed() override
        {
            if (closeCallback != nullptr)
                closeCallback();
        }

    private:
        void timerCallback() override
        {
            // The instance's pluginId changes with its room and when a clash in the room is settled
            if (const auto now = title(); now != getName())
                setName (now);
        }

        std::function<juce::String()> title;
        std::function<void()> closeCallback;
    };

    // Deletes old files from "Session Samples" and "Dice Picks" once per process, off the message thread. It lives
    // as long as the module, so that unloading waits for it rather than pulling its code away under it.
    class PruningThread final : public juce::Thread
    {
    public:
        PruningThread() : juce::Thread ("tavo prune old samples") {}
        ~PruningThread() override { stopThread (2000); }

        void run() override
        {
            PluginProcessor::pruneOldSampleFiles();
        }
    };

    void launchPruningOncePerProcess()
    {
        static PruningThread pruning;
        static std::once_flag once;
        std::call_once (once, [] { pruning.startThread(); });
    }
}

std::function<void (const juce::String&, const juce::String&)> PluginProcessor::showAssetsError =
    [] (const juce::String& title, const juce::String& text)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text);
    };

//==============================================================================
// Device lists go with the peer that reported them; a peer that arrives may be a device, or report some
class PluginProcessor::ExternalDevicesDepartureListener final : public gd_networking::Peer::PeerDisconnectedListener,
                                                                 public gd_networking::Peer::PeerConnectedListener
{
public:
    explicit ExternalDevicesDepartureListener (PluginProcessor& p) : processor (p) {}
    void peerDisconnected (const juce::Uuid& uuid) override   { processor.forgetExternalDevicesOf (uuid); }
    void peerConnected (const juce::Uuid&, const gd_networking::PeerVersion&) override   { processor.layOutDevicesWhileConnected(); }

private:
    PluginProcessor& processor;
};

//==============================================================================
juce::AudioProcessor::BusesProperties PluginProcessor::makeBusesProperties()
{
    BusesProperties buses;

    // Only the first pair is on by default; the others are for hosts that route instruments apart
    for (int i = 0; i < numOutputBuses; ++i)
        buses = buses.withOutput (outputBusNames[i], juce::AudioChannelSet::stereo(), i == 0);

    return buses;
}

namespace
{
    /** Listens on the session's own map object, so that it follows the map when a full state replaces it */
    class MapListener : protected juce::ValueTree::Listener
    {
    public:
        explicit MapListener (juce::ValueTree& mapToHear) : map (mapToHear)   { map.addListener (this); }
        ~MapListener() override                                              { map.removeListener (this); }

    private:
        juce::ValueTree& map;
    };
}

/** Hears the lesson's last step: a `cue` of our playground that becomes "complete". */
class PluginProcessor::LessonCueWatcher final : private MapListener
{
public:
    explicit LessonCueWatcher (PluginProcessor& ownerToTell) : MapListener (ownerToTell.getMap()), owner (ownerToTell) {}

private:
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override
    {
        if (property == OnboardingLesson::cue)
            owner.lessonCueChanged (node);
    }

    PluginProcessor& owner;
};

/** Drops the undo history when a peer adds, removes or moves a child of a node of our PLUGIN: the steps find the
    children they took away or put in by their index, so an undo would take or put back whatever stands at that place
    now, a pad the user never touched or the instrument's sound source. A peer's change of a property leaves the
    steps as they were. */
class PluginProcessor::PeerStructureWatcher final : private MapListener
{
public:
    explicit PeerStructureWatcher (PluginProcessor& ownerToTell) : MapListener (ownerToTell.getMap()), owner (ownerToTell) {}

private:
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override           { childrenChanged (parent); }
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override     { childrenChanged (parent); }
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override            { childrenChanged (parent); }

    void childrenChanged (const juce::ValueTree& parent)
    {
        if (owner.getSynchroniser().applyingRemoteChanges.load()
             && ((parent.hasType (gd_touchfield::TouchFieldIds::PLUGIN) && owner.isOwnPlugin (parent)) || owner.belongsToOwnPlugin (parent)))
            owner.undoManager.clearUndoHistory();
    }

    PluginProcessor& owner;
};

/** Shows the selected preset as modified from the first change of our playground on, whoever makes it: an edit here,
    an undo, a peer's edit. A load's own changes do not count (`suppressDirty`), nor does a whole map that a restore
    or a room puts in place of the old one, nor the session's naming of our PLUGIN in the room (its pluginId and
    owner), which is no part of a preset. It hears each change as it is made, so that a load's changes are told while
    the load still runs. */
class PluginProcessor::PlaygroundChangeWatcher final : private MapListener
{
public:
    explicit PlaygroundChangeWatcher (PluginProcessor& ownerToTell) : MapListener (ownerToTell.getMap()), owner (ownerToTell) {}

private:
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override
    {
        namespace ids = gd_touchfield::TouchFieldIds;

        if (! (node.hasType (ids::PLUGIN) && (property == ids::pluginId || property == ids::peerUuid)))
            changed (node);
    }

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override         { changed (parent); }
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override   { changed (parent); }

    void changed (const juce::ValueTree& node)
    {
        if (owner.suppressDirty || owner.isDirty())
            return;

        if ((node.hasType (gd_touchfield::TouchFieldIds::PLUGIN) && owner.isOwnPlugin (node)) || owner.belongsToOwnPlugin (node))
            owner.setDirty (true);
    }

    PluginProcessor& owner;
};

//==============================================================================
PluginProcessor::PluginProcessor()
    : AudioProcessor (makeBusesProperties()),
      PresetUiController (ApplicationFolders::getUserPresetsFolder(), ApplicationFolders::getFactoryPresetsFolder(),
                          Constants::presetExtension),
      FixedBlockAudioProcessor<float> (fixedBlockSize),
      levelPublisher ([this] { publishLevels(); }),
      deviceLayouter ([this] { layOutDevices(); }),
      kitCollector ([this] { collectRetiredKits(); }),
      roomsWatcher ([this] (bool enabled) { roomsSwitched (enabled); }),
      parameterState (*this, &undoManager, StateIds::TAVO, {}),
      sampleIndex (ApplicationFolders::getAppDataFolder(),
                   { ApplicationFolders::getFactorySamplesFolder().getFullPathName(),
                     ApplicationFolders::getImportedSamplesFolder().getFullPathName(),
                     ApplicationFolders::getDicePicksFolder().getFullPathName() }),
      sampleTypes (ApplicationFolders::getAppDataFolder()),
      rollSource ([this]
      {
          // The user folders a new roll source starts with: the index's folders but the factory and dice folders
          juce::StringArray defaults;

          for (const auto& folder : sampleIndex.getFolders())
              if (folder != ApplicationFolders::getFactorySamplesFolder().getFullPathName()
                   && folder != ApplicationFolders::getDicePicksFolder().getFullPathName())
                  defaults.add (folder);

          return readRollSource (getRollSourceFile(), ApplicationFolders::getFactorySamplesFolder(), defaults);
      }()),
      dicePool ({ [this] { return sampleIndex.getFiles(); },
                  [this] (const juce::File& file) { return sampleTypes.getType (file).type; },
                  [this] { return sampleIndex.getRevision(); },
                  [this] { return sampleTypes.getRevision(); } },
                rollSource),
      knownDevices (DeviceIds::KNOWN_DEVICES),
      departureListener (std::make_unique<ExternalDevicesDepartureListener> (*this)),
      windowHandler (*this, std::function<void (gd_touchfield::WindowMessage&, juce::Uuid&)> (
                         [this] (gd_touchfield::WindowMessage& message, juce::Uuid& sender)
                         {
                             // Only ourselves and peers met in our room open or close our window
                             if (sender.isNull() || (sender != getUuid() && ! hasDefinitionOf (sender)))
                                 return;

                             handleWindowMessage (message.getWindow());
                         })),
      midiHandler (*this, std::function<void (gd_networking::MidiMessage&, juce::Uuid&)> (
                       [this] (gd_networking::MidiMessage& message, juce::Uuid&)
                       {
                           const auto& midi = message.getMidiMessage();
                           midiActivity.record (midi.getRawData(), midi.getRawDataSize());
                       })),
      externalDevicesHandler (*this, std::function<void (gd_touchfield::ExternalDevicesMessage&, juce::Uuid&)> (
                                  [this] (gd_touchfield::ExternalDevicesMessage& message, juce::Uuid& sender)
                                  {
                                      handleExternalDevices (message, sender);
                                  }))
{
    peerContext.hostName = juce::SystemStats::getComputerName();
    peerContext.dawName = hostType.getHostDescription();

    // The parameter state serves only as the holder of the state tree. Its timer copies parameter values into
    // the tree, twice a second even when nothing changes; with an empty layout there is nothing to copy, and it
    // would only wake the message thread. The timer is a private base of the parameter state, started by the
    // framework only in the state's constructor and in its own tick.
    jassert (getParameters().isEmpty());
    ((juce::Timer&) parameterState).stopTimer();

    setLatencySamples (getFixedBlockLatency());

    checkAssets();
    startDiagnostics();
    launchPruningOncePerProcess();

    setRoom (roomsWatcher.getLastKnown() ? readLastRoom() : 1);
    installLocalisedStrings();

    addPeerDisconnectedListener (departureListener.get());
    addPeerConnectedListener (departureListener.get());
    addOSCMessageListener (&windowHandler);
    addOSCMessageListener (&midiHandler);
    addOSCMessageListener (&externalDevicesHandler);

    juce::Timer::startTimer (updateNoticeIntervalMs);
    startLevelPublisher();

    // The engines follow our PLUGIN in the session map, whoever edits it
    sessionMapWatcher = std::make_unique<SessionMapWatcher> (getMap(), [this]
    {
        forgetUndoOfReplacedPlugin();
        refreshInstrumentEngines();
    });
    lessonCueWatcher = std::make_unique<LessonCueWatcher> (*this);
    peerStructureWatcher = std::make_unique<PeerStructureWatcher> (*this);
    playgroundChangeWatcher = std::make_unique<PlaygroundChangeWatcher> (*this);

    // An edit the session takes back stays in the undo history, which then no longer matches the map: undo and
    // redo find children by their index, so its step would remove or insert whatever stands at that place now,
    // another instrument or a sound source. The history goes once the undo manager has recorded the edit, which
    // it does only after the change that was taken back has returned.
    getSynchroniser().onEditTakenBack = [weakThis = juce::WeakReference<PluginProcessor> (this)]
    {
        juce::MessageManager::callAsync ([weakThis]
        {
            if (weakThis != nullptr)
                weakThis->undoManager.clearUndoHistory();
        });
    };

    // Last: from here on the socket threads call back into this object
    start();
}

PluginProcessor::~PluginProcessor()
{
    if (gd_networking::Diagnostics::isEnabled())
        gd_networking::Diagnostics::log ("TAVO instance " + uuidText (getUuid()) + " closed");

    callbackTimer.cancelAll();
    trackPropertiesUpdater.cancelPendingUpdate();
    getSynchroniser().onEditTakenBack = nullptr;

    // The session's own threads and the socket threads call into this object: they stop before anything of
    // ours goes, and the peer says goodbye to the room as it stops
    shutdownSession();
    stop();

    juce::Timer::stopTimer();
    levelPublisher.stopTimer();
    deviceLayouter.stopTimer();
    kitCollector.stopTimer();

    sessionMapWatcher.reset();
    lessonCueWatcher.reset();
    peerStructureWatcher.reset();
    playgroundChangeWatcher.reset();

    // A kit being built is given up between two samples; nothing built is swapped in any more
    kitLoader.stop();
    kitSwapper.cancelPendingUpdate();

    // Out of the session's table before they go, like every engine that is removed
    std::vector<juce::String> engineIds;

    for (const auto& [id, engine] : instrumentEngines)
        engineIds.push_back (id);

    for (const auto& id : engineIds)
        deleteInstrumentEngine (id);

    removeOSCMessageListener (&windowHandler);
    removeOSCMessageListener (&midiHandler);
    removeOSCMessageListener (&externalDevicesHandler);
    removePeerDisconnectedListener (departureListener.get());
    removePeerConnectedListener (departureListener.get());

    detachedEditorWindow.reset();

    versionChecker.stop();
}

bool PluginProcessor::isParameterStateTicking() const noexcept
{
    return ((const juce::Timer&) parameterState).isTimerRunning();
}

//==============================================================================
void PluginProcessor::checkAssets()
{
    if (! ApplicationFolders::getUserInstrumentsFolder().isDirectory()
         || ! ApplicationFolders::getUserPresetsFolder().isDirectory())
    {
        if (showAssetsError != nullptr)
            showAssetsError ("Assets Error", "Failed to initialize assets.");
    }
}

juce::String PluginProcessor::makeStartLine() const
{
    return "TAVO v" + Constants::pluginVersionText + " (" + juce::String (Constants::sourceRevision).substring (0, 7) + "), "
           + getWrapperTypeDescription (wrapperType) + " in " + hostType.getHostDescription()
           + ": instance " + uuidText (getUuid()) + " started";
}

void PluginProcessor::startDiagnostics()
{
    gd_networking::Diagnostics::initialise ("TAVO", ApplicationFolders::getAppDataFolder().getChildFile ("Diagnostics"));

    if (gd_networking::Diagnostics::isEnabled())
        gd_networking::Diagnostics::log (makeStartLine());
}

void PluginProcessor::installLocalisedStrings()
{
    // The texts are the same for every instance of the process: they are parsed again only when something else
    // has put other mappings in their place
    static std::atomic<const juce::LocalisedStrings*> installed { nullptr };

    if (juce::LocalisedStrings::getCurrentMappings() != nullptr
         && juce::LocalisedStrings::getCurrentMappings() == installed.load())
        return;

    auto* strings = new juce::LocalisedStrings (englishTexts, true);
    juce::LocalisedStrings::setCurrentMappings (strings);
    installed = strings;
}

//==============================================================================
void PluginProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate = sampleRate;
    currentBlockSize = maximumExpectedSamplesPerBlock;

    const auto channels = juce::jmax (2, getTotalNumOutputChannels());
    FixedBlockAudioProcessor<float>::prepare (juce::jmax (fixedBlockSize, maximumExpectedSamplesPerBlock), channels);
    setLatencySamples (getFixedBlockLatency());

    prepareMidi (sampleRate, maximumExpectedSamplesPerBlock);
    busMixer.prepare (fixedBlockSize);
    updateBusFirstChannels();
    liveGate.prepare (sampleRate);

    const std::lock_guard<std::mutex> upkeep (engineUpkeepLock);
    preparedToPlay = true;

    if (previewEngine != nullptr)
        previewEngine->prepare (sampleRate, fixedBlockSize);

    const std::unique_lock<std::shared_mutex> lock (getSoundSourceLock());

    for (auto& [id, engine] : instrumentEngines)
        if (engine != nullptr)
            engine->prepare (sampleRate, fixedBlockSize);
}

void PluginProcessor::releaseResources()
{
    // The host takes the audio thread away: the meters would stand where the last block left them, and the
    // level publisher would go on sending them as sounding for as long as the instance stays suspended
    const std::unique_lock<std::shared_mutex> lock (getSoundSourceLock());

    for (auto& [id, engine] : instrumentEngines)
        if (engine != nullptr)
            engine->resetMeters();
}

void PluginProcessor::reset()
{
    // The voices belong to the audio thread: it silences them before it renders again. A tail left from live
    // play would otherwise open the next render, and two bounces of the same project would differ
    silenceRequested.store (true);
}

void PluginProcessor::silenceForReset() noexcept
{
    {
        std::shared_lock<std::shared_mutex> lock (getSoundSourceLock(), std::try_to_lock);

        if (! lock.owns_lock())
            return;

        for (auto& [id, engine] : instrumentEngines)
            if (engine != nullptr)
                engine->silenceAndForgetNotes();
    }

    // As in processFixedBlock: previewReady first, the engine is made before it is first set
    if (previewReady.load() && previewEngine != nullptr)
        previewEngine->silenceAndForgetNotes();

    previewQuantizer.dropAll();
    silenceLeftover();
    silenceRequested.store (false);
}

NBSamplerEngine* PluginProcessor::makePreviewEngine()
{
    if (previewEngine == nullptr && preparedToPlay)
    {
        auto engine = std::make_unique<NBSamplerEngine> (&timeline);
        engine->onHandOver = [this] { collectRetiredKitsSoon(); };
        engine->prepare (currentSampleRate, fixedBlockSize);
        previewEngine = std::move (engine);
    }

    return previewEngine.get();
}

void PluginProcessor::updateBusFirstChannels()
{
    std::array<InstrumentBusMixer::BusInfo, numOutputBuses> buses;

    for (int i = 0; i < numOutputBuses; ++i)
    {
        if (const auto* bus = getBus (false, i))
        {
            buses[(size_t) i].exists = true;
            buses[(size_t) i].enabled = bus->isEnabled();
            buses[(size_t) i].numChannels = bus->getNumberOfChannels();
        }
    }

    busMixer.setBusFirstChannels (InstrumentBusMixer::computeBusFirstChannels (buses));
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.getMainInputChannelSet().isDisabled())
        return false;

    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    for (const auto& bus : layouts.outputBuses)
        if (! bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    if (isNonRealtime())
        waitForRestoreBeforeOfflineRender();

    // Before the session queues this block's notes; not while the export has the engines
    if (silenceRequested.load() && liveGate.isLiveRunning())
        silenceForReset();

    // Notes that the session delivers for this block keep their offsets into it
    timeline.hostBlockStart.store (getNextHostBlockTime(), std::memory_order_release);
    timeline.hostBlockLength.store (numSamples, std::memory_order_release);
    Metronome::followHost (AudioProcessor::getPlayHead());
    processMidi (midi, numSamples, &Metronome::getPlayHead());

    if (! liveGate.beginBlock())
    {
        buffer.clear();
        midi.clear();
        skipHostBlock (numSamples);
        return;
    }

    FixedBlockAudioProcessor<float>::process (buffer, midi);
    liveGate.applyGain (buffer);

    // The plug-in never sends MIDI to the host
    midi.clear();
    Metronome::update (numSamples, currentSampleRate, AudioProcessor::getPlayHead());
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The framework's bypass drops the host's MIDI and leaves the engines where they were: a note whose note-off
    // came while bypassed sounded on, held, once the host took the bypass away
    processBlock (buffer, midi);
    buffer.clear();
}

void PluginProcessor::processFixedBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& blockMidi)
{
    if (liveGate.isLiveRunning())
        noteTracker.update (blockMidi, block.getNumSamples());

    block.clear();
    const auto blockTime = getFixedBlockTime();

    {
        std::shared_lock<std::shared_mutex> lock (getSoundSourceLock(), std::try_to_lock);

        // While the message thread adds or removes an engine, the instruments skip this block rather than wait
        if (lock.owns_lock())
            for (auto& [id, engine] : instrumentEngines)
            {
                busMixer.renderEngine (*engine, block, blockTime, allToFirstBus.load(), currentSampleRate);

                // The publisher sleeps while everything is silent: the first sound wakes it
                if (! levelsPublishing.load (std::memory_order_relaxed) && engineSounds (*engine)
                    && ! levelsPublishing.exchange (true, std::memory_order_acq_rel))
                    wakeFromAudioThread();
            }
    }

    // The preview engine is not in the engine map: it plays whatever the message thread does to the engines.
    // previewReady is read first: the engine is made before it is first set
    static_assert (PreviewNoteQuantizer::maxEventsPerBlock <= NBSamplerEngine::maxMidiEventsPerRender,
                   "the preview engine would drop what the quantizer hands it, a note-off among it");
    if (previewReady.load() && previewEngine != nullptr)
    {
        // Each fixed block of the host block is at its own place in the host's time
        if (auto position = Metronome::getPlayHead().getPosition())
        {
            const auto intoHostBlock = blockTime - timeline.hostBlockStart.load (std::memory_order_relaxed);
            const auto here = Metronome::positionAfter (*position, (int) juce::jlimit ((juce::int64) 0, (juce::int64) std::numeric_limits<int>::max(), intoHostBlock),
                                                        currentSampleRate);
            previewEngine->render (block, previewQuantizer.process (block.getNumSamples(), currentSampleRate, here), blockTime);
        }
    }
    else
    {
        previewQuantizer.dropAll();
    }
}

//==============================================================================
juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

void PluginProcessor::roundGeometry (juce::ValueTree tree)
{
    static constexpr double geometryScale = 100000.0;   // 5 decimals: enough for a playground, stable in text

    for (const auto& property : { gd_touchfield::TouchFieldIds::x, gd_touchfield::TouchFieldIds::y,
                                  gd_touchfield::TouchFieldIds::width, gd_touchfield::TouchFieldIds::height })
    {
        const auto value = tree.getProperty (property);

        if (value.isDouble() || value.isInt() || value.isInt64())
            tree.setProperty (property, std::round ((double) value * geometryScale) / geometryScale, nullptr);
    }

    for (auto child : tree)
        roundGeometry (child);
}

void PluginProcessor::onSessionMapChanged()
{
    placeInRoom = true;

    if (findOwnPlugin().isValid())
        return;

    addOwnPlugin (juce::ValueTree (gd_touchfield::TouchFieldIds::PLUGIN));

    if (isRoomFull())
    {
        placeInRoom = false;
        return;
    }

    // Our PLUGIN is new in the map: the engines follow what it holds
    refreshInstrumentEngines();

    // A playground to start from, unless the project handed us its own before the map came
    const auto welcomeWanted = loadWelcomeRequested.exchange (false);

    if (hostStateReceived.load())
        return;

    const auto settings = getSharedSettings();

    // A first run, before the onboarding was ever completed, starts on "WELCOME" as the editor's first run would:
    // a host that never opens the editor still gets a playground to play
    if (welcomeWanted || settings == nullptr || ! (bool) settings->tree[StateIds::onboardingCompleted])
        FactoryPresets::selectFactoryPreset (*this, FactoryPresets::welcomePresetName);
    else
        FactoryPresets::selectFactoryPreset (*this, FactoryPresets::pickStartupPresetName());

    if (lessonPending.exchange (false))
        startOnboardingLesson();
}

//==============================================================================
gd_networking::PeerVersion PluginProcessor::getPeerVersion()
{
    gd_networking::PeerVersion version;
    version.name = getName();
    version.major = 1;
    version.minor = 0;
    version.patch = 1;
    version.isSessionHolder = true;
    return version;
}

gd_networking::PeerContext PluginProcessor::getPeerContext()
{
    const std::lock_guard<std::mutex> lock (peerContextLock);
    return peerContext;
}

void PluginProcessor::updateTrackProperties (const TrackProperties& properties)
{
    {
        const juce::ScopedLock lock (trackPropertiesUpdater.lock);
        trackPropertiesUpdater.properties = properties;
    }

    trackPropertiesUpdater.triggerAsyncUpdate();
}

void PluginProcessor::applyTrackProperties()
{
    TrackProperties properties;

    {
        const juce::ScopedLock lock (trackPropertiesUpdater.lock);
        properties = trackPropertiesUpdater.properties;
    }

    // The framework gives transparent black for a track whose colour the host doesn't know
    const auto colour = properties.colour != juce::Colours::transparentBlack
                            ? std::optional<juce::uint32> (properties.colour.getARGB())
                            : std::nullopt;
    gd_networking::PeerContext context;

    {
        const std::lock_guard<std::mutex> lock (peerContextLock);

        if (peerContext.trackName == properties.name && peerContext.trackColour == colour)
            return;

        peerContext.trackName = properties.name;
        peerContext.trackColour = colour;
        context = peerContext;
    }

    sendToAll (gd_networking::PeerContextMessage (context));
}

//==============================================================================
void PluginProcessor::parameterChanged (const juce::String&, float)
{
    setDirty (true);
}

void PluginProcessor::timerCallback()
{
    // The update notice: shown once, when the check has found a newer release and notices are wanted. Only an
    // open editor shows it: with none, a newer release waits for one, rather than spending the day's notice, for
    // this instance and every other of the host, on nobody.
    if (versionChecker.hasResult() && versionChecker.isNewerVersionAvailable())
    {
        if (onUpdateAvailable == nullptr)
            return;

        if (VersionChecker::shouldCheck())
        {
            VersionChecker::recordCheck();
            onUpdateAvailable();
        }

        juce::Timer::stopTimer();
        return;
    }

    // An ended check has nothing more to give: a list without a newer release, or none, ends the looking too
    if (versionChecker.isFinished())
        juce::Timer::stopTimer();
}

void PluginProcessor::swapInLoadedKits()
{
    adoptLoadedKits();
}

bool PluginProcessor::engineSounds (const NBSamplerEngine& engine) noexcept
{
    if (engine.levelPublished.load (std::memory_order_relaxed) > levelPublishThreshold)
        return true;

    for (const auto& level : engine.noteLevelPublished)
        if (level.load (std::memory_order_relaxed) > levelPublishThreshold)
            return true;

    return false;
}

void PluginProcessor::startLevelPublisher()
{
    levelsPublishing.store (true);
    levelPublisher.startTimer (levelPublishIntervalMs);
}

void PluginProcessor::audioThreadWoke()
{
    // The outbox thread: the framework's timers may be started from any thread
    levelPublisher.startTimer (levelPublishIntervalMs);
}

void PluginProcessor::publishLevels()
{
    std::vector<gd_touchfield::InstrumentLevelEntry> entries;
    auto sounding = false;

    for (const auto& [id, engine] : instrumentEngines)
    {
        if (engine == nullptr)
            continue;

        gd_touchfield::InstrumentLevelEntry entry;
        entry.instrumentId = id;
        entry.level = engine->levelPublished.load();

        for (int note = 0; note < 128; ++note)
        {
            const auto level = engine->noteLevelPublished[(size_t) note].load();

            if (level > levelPublishThreshold)
                entry.notes.push_back ({ note, level, engine->noteFrequency[(size_t) note].load() });
        }

        sounding = sounding || entry.level > levelPublishThreshold || ! entry.notes.empty();
        entries.push_back (std::move (entry));
    }

    publishInstrumentLevels (entries);

    // Silent, and the silence already published: nothing to do until a sound begins. Stopped before the flag
    // is cleared, so a wake that follows the clearing always finds the timer stopped and starts it again.
    if (! sounding && ! wasSounding)
    {
        levelPublisher.stopTimer();
        levelsPublishing.store (false);

        for (const auto& [id, engine] : instrumentEngines)
            if (engine != nullptr && engineSounds (*engine) && ! levelsPublishing.exchange (true))
                levelPublisher.startTimer (levelPublishIntervalMs);
    }

    wasSounding = sounding;
}

void PluginProcessor::roomsSwitched (bool enabled)
{
    if (gd_networking::Diagnostics::isEnabled())
        gd_networking::Diagnostics::log (juce::String ("Session rooms ") + (enabled ? "enabled" : "disabled"));

    if (! enabled)
        saveLastRoom (1);
}

void PluginProcessor::saveLastRoom (int room)
{
    setRoom (room);
    writeLastRoom (getRoom());
}

//==============================================================================
void PluginProcessor::handleWindowMessage (int action)
{
    // A socket thread: the window work is posted to the message thread, never done here
    juce::WeakReference<PluginProcessor> weakThis (this);

    if (action == gd_touchfield::WindowMessage::show)
        callbackTimer.enqueue ([weakThis] { if (weakThis != nullptr) weakThis->openDetachedEditor(); });
    else if (action == gd_touchfield::WindowMessage::hide)
        callbackTimer.enqueue ([weakThis] { if (weakThis != nullptr) weakThis->closeDetachedEditor(); });
}

void PluginProcessor::openDetachedEditor()
{
    if (auto* hostEditor = getActiveEditor(); hostEditor != nullptr && detachedEditorWindow == nullptr)
    {
        if (auto* top = hostEditor->getTopLevelComponent(); top != nullptr && top->isOnDesktop())
        {
            if (auto* peer = top->getPeer())
                peer->setMinimised (false);

            top->toFront (true);
            return;
        }
    }

    if (detachedEditorWindow == nullptr)
    {
        juce::WeakReference<PluginProcessor> weakThis (this);
        const auto title = [this] { return detachedWindowTitle (getPluginId()); };
        detachedEditorWindow = std::make_unique<DetachedEditorWindow> (title, new PluginEditor (*this), [weakThis]
        {
            juce::MessageManager::callAsync ([weakThis]
            {
                if (weakThis != nullptr)
                    weakThis->detachedEditorWindow.reset();
            });
        });
    }

    if (auto* peer = detachedEditorWindow->getPeer())
        peer->setMinimised (false);

    detachedEditorWindow->toFront (true);
}

void PluginProcessor::closeDetachedEditor()
{
    if (detachedEditorWindow != nullptr)
    {
        detachedEditorWindow.reset();
        return;
    }

    if (auto* hostEditor = getActiveEditor())
        if (auto* top = hostEditor->getTopLevelComponent(); top != nullptr && top->isOnDesktop())
            if (auto* peer = top->getPeer())
                peer->setMinimised (true);
}

juce::DocumentWindow* PluginProcessor::getDetachedEditorWindow() const noexcept
{
    return detachedEditorWindow.get();
}

//==============================================================================
void PluginProcessor::handleExternalDevices (const gd_touchfield::ExternalDevicesMessage& message, const juce::Uuid& sender)
{
    // Only peers met in our room reach this handler; a list without a sender has nobody to belong to
    if (sender.isNull())
        return;

    {
        const juce::ScopedLock lock (externalDevicesLock);

        if (externalDevices.find (sender) == externalDevices.end() && (int) externalDevices.size() >= maxDeviceListPeers)
            return;

        externalDevices[sender] = message.getDevices();
    }

    if (! message.getDevices().empty())
        layOutDevicesWhileConnected();
}

void PluginProcessor::layOutDevicesWhileConnected()
{
    // Any thread (the framework's timers may be started from any); started only when stopped, so that the
    // period holds while lists keep coming
    if (! deviceLayouter.isTimerRunning())
        deviceLayouter.startTimer (deviceLayoutIntervalMs);
}

void PluginProcessor::layOutDevices()
{
    // Without a device to show the touch field there is nothing to fit: the layouter rests until a peer
    // arrives or a device list does. Looked at again once stopped, so that a list that came in between
    // (from a socket thread, which found the timer still running) starts it again.
    if (getConnectedDevices().empty())
    {
        deviceLayouter.stopTimer();

        if (getConnectedDevices().empty())
            return;

        layOutDevicesWhileConnected();
    }

    updateDeviceViewports (false);
}

void PluginProcessor::forgetExternalDevicesOf (const juce::Uuid& peer)
{
    const juce::ScopedLock lock (externalDevicesLock);
    externalDevices.erase (peer);
}

std::map<juce::Uuid, std::vector<gd_touchfield::ExternalDevice>> PluginProcessor::getExternalDevices() const
{
    const juce::ScopedLock lock (externalDevicesLock);
    return externalDevices;
}
