#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gd_networking/PeerContext.h>
#include <gd_networking/SessionRooms.h>
#include <gd_touchfield/ExternalDevicesMessage.h>
#include <gd_touchfield/SystemicProcessor.h>

#include <core/FixedBlockAudioProcessor.h>
#include <core/InstrumentBusMixer.h>
#include <core/LiveGate.h>
#include <core/Metronome.h>
#include <core/MidiActivity.h>
#include <core/NBSamplerEngine.h>
#include <core/PreviewNoteQuantizer.h>
#include <core/TimedCallback.h>

#include <model/DicePool.h>
#include <model/EmbeddedSampleCache.h>
#include <model/MidiNoteTracker.h>
#include <model/PresetUiController.h>
#include <model/RollSource.h>
#include <model/SampleIndex.h>
#include <model/SampleTypes.h>
#include <model/Settings.h>
#include <model/VersionChecker.h>

#include <map>
#include <mutex>
#include <unordered_map>

/** One TAVO instance: the audio processor that the host creates. It is its own peer in the session (through the
    session layer), owns the instance's state tree and undo manager, the sample library objects, the dice pool,
    the sampler engines, its timers and its message handlers.

    Construction and destruction follow a fixed order (see the constructor); the audio road is processBlock and
    processFixedBlock, which take no lock but try-locks and never allocate. */
class PluginProcessor final : public juce::AudioProcessor,
                              public PresetUiController,
                              public FixedBlockAudioProcessor<float>,
                              private juce::AudioProcessorValueTreeState::Listener,
                              private juce::Timer,
                              public gd_touchfield::SystemicProcessor,
                              public Metronome,
                              private juce::AsyncUpdater
{
public:
    static constexpr int fixedBlockSize = 32;
    static constexpr int numOutputBuses = InstrumentBusMixer::numBuses;
    static constexpr int undoUnitsToKeep = 1000;
    static constexpr int undoTransactionsToKeep = 10;
    static constexpr int updateNoticeIntervalMs = 1000;
    static constexpr int levelPublishIntervalMs = 16;
    static constexpr int deviceLayoutIntervalMs = 1000;
    static constexpr int versionCheckerStopMs = 2000;
    static constexpr int maxDeviceListPeers = 64;      // one list per met peer; a room holds far fewer
    static constexpr juce::uint32 detachedWindowColour = 0xff1a1a1a;

    PluginProcessor();
    ~PluginProcessor() override;

    static BusesProperties makeBusesProperties();

    //==============================================================================
    // What the host asks
    const juce::String getName() const override                  { return "TAVO"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override                               { return true; }

    bool acceptsMidi() const override                             { return true; }
    bool producesMidi() const override                            { return false; }
    bool isMidiEffect() const override                            { return false; }
    double getTailLengthSeconds() const override                  { return 0.0; }

    int getNumPrograms() override                                 { return 1; }
    int getCurrentProgram() override                              { return 0; }
    void setCurrentProgram (int) override                         {}
    const juce::String getProgramName (int) override              { return {}; }
    void changeProgramName (int, const juce::String&) override    {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // The preset controller's view of the state
    juce::ValueTree getStateForPreset() override;
    void applyPresetState (const juce::ValueTree& preset) override;

    //==============================================================================
    // Peer identity
    gd_networking::PeerVersion getPeerVersion() override;
    gd_networking::PeerContext getPeerContext() override;

    //==============================================================================
    /** Message thread: show the instance's editor in a window of its own, or bring it to the front */
    void openDetachedEditor();

    /** Message thread: delete the detached window, or minimise the host's editor window */
    void closeDetachedEditor();

    bool hasDetachedEditor() const noexcept                       { return detachedEditorWindow != nullptr; }
    juce::DocumentWindow* getDetachedEditorWindow() const noexcept;

    /** The device lists that other peers reported, by peer */
    std::map<juce::Uuid, std::vector<gd_touchfield::ExternalDevice>> getExternalDevices() const;

    /** Message thread: moves the peer to the room and records the room it took in "lastRoom.txt" */
    void saveLastRoom (int room);

    juce::ValueTree& getStateTree()                               { return parameterState.state; }
    juce::UndoManager& getUndoManager()                           { return undoManager; }
    const MidiActivity& getMidiActivity() const                   { return midiActivity; }
    const MidiNoteTracker& getNoteTracker() const                 { return noteTracker; }
    std::shared_ptr<Settings> getSettings() const                 { return getSharedSettings(); }

    /** The start line of the diagnostics log for this instance */
    juce::String makeStartLine() const;

    /** Shows the operating system's "Assets Error" alert; tests replace it to see it called. */
    static std::function<void (const juce::String& title, const juce::String& text)> showAssetsError;

    //==============================================================================
    // Callbacks that the editor installs; an empty one is skipped
    std::function<void (const juce::String&)> onUserMessage;
    std::function<void()> onCueChanged;
    std::function<void()> onInstrumentLibraryChanged;
    std::function<void()> onRollSourceChanged;
    std::function<void()> onUpdateAvailable;

private:
    class ExternalDevicesDepartureListener;

    void processFixedBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& blockMidi) override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    void publishLevels();
    void roomsSwitched (bool enabled);
    void checkAssets();
    void startDiagnostics();
    void installLocalisedStrings();
    void handleWindowMessage (int action);
    void handleExternalDevices (const gd_touchfield::ExternalDevicesMessage& message, const juce::Uuid& sender);
    void forgetExternalDevicesOf (const juce::Uuid& peer);
    void updateBusFirstChannels();

    //==============================================================================
    juce::PluginHostType hostType;
    gd_networking::PeerContext peerContext;

    juce::MidiBuffer engineMidi;
    InstrumentBusMixer busMixer;
    std::atomic<bool> allToFirstBus { false };

    TimedCallback levelPublisher;
    TimedCallback deviceLayouter;
    gd_networking::SessionRooms::Watcher roomsWatcher;

    // Keyed by instrument id; only the message thread changes the map, under engineLock, which the audio thread
    // only tries
    std::mutex engineLock;
    std::unordered_map<juce::String, std::unique_ptr<NBSamplerEngine>> instrumentEngines;
    std::unique_ptr<NBSamplerEngine> previewEngine;
    std::atomic<bool> previewReady { false };
    PreviewNoteQuantizer previewQuantizer;

    juce::UndoManager undoManager { undoUnitsToKeep, undoTransactionsToKeep };
    juce::AudioProcessorValueTreeState parameterState;

    tavo::SampleIndex sampleIndex;
    tavo::SampleTypes sampleTypes;
    RollSource rollSource;
    tavo::DicePool dicePool;
    juce::ChangeBroadcaster rollSourceBroadcaster;
    int pendingInstrumentZIndex = -1;
    int pendingPadZIndex = -1;

    VersionChecker versionChecker;
    MidiNoteTracker noteTracker;
    LiveGate liveGate;
    double currentSampleRate = 44100.0;
    int currentBlockSize = 0;

    juce::CriticalSection knownDevicesLock;
    juce::ValueTree knownDevices;
    EmbeddedSampleCache embeddedSamples;

    mutable juce::CriticalSection externalDevicesLock;
    std::map<juce::Uuid, std::vector<gd_touchfield::ExternalDevice>> externalDevices;
    std::unique_ptr<ExternalDevicesDepartureListener> departureListener;

    MidiActivity midiActivity;
    gd_networking::Peer::OSCMessageListener windowHandler;
    gd_networking::Peer::OSCMessageListener midiHandler;
    gd_networking::Peer::OSCMessageListener externalDevicesHandler;

    std::unique_ptr<juce::DocumentWindow> detachedEditorWindow;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
