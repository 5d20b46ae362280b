#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gd_networking/PeerContext.h>
#include <gd_networking/SessionRooms.h>
#include <gd_touchfield/ExternalDevicesMessage.h>
#include <gd_touchfield/SystemicProcessor.h>

#include <core/FixedBlockAudioProcessor.h>
#include <core/InstrumentBusMixer.h>
#include <core/KitLoader.h>
#include <core/LiveGate.h>
#include <core/Metronome.h>
#include <core/EngineSoundSource.h>
#include <core/MidiActivity.h>
#include <core/NBSamplerEngine.h>
#include <core/PreviewNoteQuantizer.h>
#include <core/SessionMapWatcher.h>
#include <core/TimedCallback.h>

#include <model/DicePool.h>
#include <model/EmbeddedSampleCache.h>
#include <model/InstrumentFiles.h>
#include <model/InstrumentLibrary.h>
#include <model/MidiNoteTracker.h>
#include <model/PresetUiController.h>
#include <model/RollSource.h>
#include <model/SampleIndex.h>
#include <model/SampleTypes.h>
#include <model/Settings.h>
#include <model/VersionChecker.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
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
                              public Metronome
{
public:
    static constexpr int fixedBlockSize = 32;
    static constexpr int numOutputBuses = InstrumentBusMixer::numBuses;
    static constexpr int undoUnitsToKeep = 1000;
    static constexpr int undoTransactionsToKeep = 10;
    static constexpr int updateNoticeIntervalMs = 1000;
    static constexpr int levelPublishIntervalMs = 16;
    static constexpr int deviceLayoutIntervalMs = 1000;
    static constexpr int kitCollectIntervalMs = 250;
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

    /** Any thread, while the host does not process (VST3 hosts stop processing with it, also before an offline
        bounce): what still sounds, or waits to, is silenced before the next block renders. */
    void reset() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}

    /** Silent, but everything else runs as in processBlock: a note-off that comes while bypassed still ends its
        note, and time keeps step with the host */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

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

    /** On the step into an offline render, waits (at most `offlineLoadWaitMs`) for the kits being loaded, and
        the render's first block, on a thread other than the message thread, waits as long for a host state
        still on its way to the engines; while the host renders offline, kits load at once on the calling
        thread, so that no block renders silence for want of a kit. Any thread: wrappers call it from the
        render thread before each block. */
    void setNonRealtime (bool isNonRealtime) noexcept override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Any thread: the track's name and colour go into what we tell the room about ourselves, on the message
        thread, and to every peer of the room when they changed */
    void updateTrackProperties (const TrackProperties& properties) override;

    /** Rounds every x, y, width and height of the tree and its descendants to 5 decimals, in place. */
    static void roundGeometry (juce::ValueTree tree);

    //==============================================================================
    // The preset controller's view of the state
    juce::ValueTree getStateForPreset() override;
    void applyPresetState (const juce::ValueTree& preset) override;

    //==============================================================================
    // Peer identity
    gd_networking::PeerVersion getPeerVersion() override;
    gd_networking::PeerContext getPeerContext() override;

    //==============================================================================
    // Our place in the room's session

    /** Message thread, after the session started: puts our PLUGIN into the map when it has none. */
    void onSessionMapChanged() override;

    /** Message thread: samples of the adopted PLUGIN that cannot be found here take the ones the project carried. */
    void adoptedLeftBehindPlugin (juce::ValueTree adopted, const juce::ValueTree& saved) override;

    /** False until the first map load, and after one in which the room had no place left for us. */
    bool hasPlaceInRoom() const noexcept                          { return placeInRoom; }

    //==============================================================================
    /** Message thread: show the instance's editor in a window of its own, or bring it to the front */
    void openDetachedEditor();

    /** Message thread: delete the detached window, or minimise the host's editor window */
    void closeDetachedEditor();

    bool hasDetachedEditor() const noexcept                       { return detachedEditorWindow != nullptr; }
    juce::DocumentWindow* getDetachedEditorWindow() const noexcept;

    //==============================================================================
    // Instrument engines: one per SOUND_SOURCE of our own PLUGIN, kept in step with the session map on the
    // message thread. Engines are inserted into the engine map and the session's sound-source table, and
    // taken out of both, in one hold of the session's sound-source lock: the lock that the audio thread and
    // every delivery to a sound source only try. So nothing can still reach an engine that is deleted.

    /** Message thread: creates or updates the engine of one instrument (a SOUND_SOURCE of our PLUGIN) */
    void syncInstrumentEngine (const juce::ValueTree& soundSource);

    /** Message thread: deletes the engine of an instrument that no longer exists in our PLUGIN */
    void removeInstrumentEngine (const juce::ValueTree& soundSource);

    /** Message thread: syncs every instrument of our PLUGIN and deletes the engines of those that are gone */
    void refreshInstrumentEngines();

    /** Message thread: the engine of an instrument id, or nullptr */
    NBSamplerEngine* findInstrumentEngine (const juce::String& instrumentId) const;

    //==============================================================================
    // An instrument's kit, mix and solo in its engine, notes played on an instrument directly, and the pad
    // commands. Message thread.

    /** Brings the engine's kit, macros and voice groups up to date and marks the instrument's pads that can't
        sound (`silent`, without undo) */
    void syncEngineKit (const juce::ValueTree& soundSource, NBSamplerEngine& engine);

    /** Recomputes every engine's soloedOut and audible from soloedInstrumentId; a solo of an instrument without
        an engine is ignored. Voices follow at their next block. */
    void applyInstrumentSolo();

    /** The soloed instrument's id, or empty; set it, then call applyInstrumentSolo. Not saved. */
    juce::String soloedInstrumentId;

    /** Plays (velocity 127) or releases a note on an instrument at its next render, whatever its pads play */
    void playInstrumentNote (const juce::String& instrumentId, int note, bool on);

    struct EnvelopeState
    {
        int stage = 0;          // 0 attack, 1 decay, 2 sustain, 3 release
        float progress = 0.0f;
        float level = 0.0f;
    };

    /** The envelope (0 amplitude, 1 pitch, 2 filter; clamped) of each voice that plays the note */
    std::vector<EnvelopeState> getEnvelopeStates (const juce::String& instrumentId, int note, int envelopeIndex) const;

    /** How long an offline render or an export waits for the kits being loaded */
    static constexpr int offlineLoadWaitMs = 10000;

    /** Any thread: waits until every kit asked for (instruments and audition) plays, or the time is up; true
        when none is pending. On the message thread it swaps the loaded kits in itself; on another thread the
        message thread does. Host state restores, offline renders and tests that render right after a kit
        change use it: kits load on the "tavo kit loader" thread, and the old kit sounds until then. */
    bool waitForPendingLoads (int timeoutMs);

    /** Any thread: whether a kit asked for is not yet handed to the audio thread */
    bool hasPendingLoads();

    /** How often the engines were brought in step with the whole map */
    int getInstrumentRefreshCount() const noexcept                { return instrumentRefreshCount; }

    /** Adds a pad to an instrument as the undoable step "Add pad": its widget id, or -1 */
    int addPad (const juce::String& instrumentId, std::optional<juce::Point<float>> centre = {},
                std::optional<int> soundNote = {});

    /** Builds and adds the pad of addPad without naming a transaction: in the instrument's colour, with a sound
        of its own when another pad plays its sound note already, and quantized like the instrument's other pads.
        Its widget id, or -1 when the instrument is not ours, every gesture note is taken (then the user is told
        and nothing changes) or the session took the pad back */
    int createPad (const juce::String& instrumentId, std::optional<juce::Point<float>> centre = {},
                   std::optional<int> soundNote = {});

    /** The widget id for a new pad of the GROUP: the first free one after the GROUP's highest */
    int nextFreeWidgetId (const juce::ValueTree& group);

    /** Where a new pad of the instrument goes: the centre of a pad right of its right-most pad */
    juce::Point<float> findFreePadPosition (const juce::String& instrumentId);

    /** Copies a pad of our PLUGIN beside it with numbers of its own, as the undoable step "Duplicate pad": the
        copy of an instrument's pad plays copies of the original's sounds, driven by the same macros (the user is
        told when the kit is full and a sound stays shared), and is quantized. The copy's widget id, or -1
        (nothing changed) */
    int duplicatePad (int widgetId);

    /** Removes a pad; an instrument left without pads goes with it. The caller names the transaction. */
    bool deletePad (int widgetId);

    /** Restacks a pad inside its instrument ("Move pad"); the target index is clamped */
    bool movePad (int widgetId, int targetIndex);

    /** Takes an instrument's GROUP out of the map with everything that points at it, and its engine */
    void removeGroup (juce::ValueTree group);

    //==============================================================================
    // Audition: the preview engine plays a sample from the library browser, outside the playground. Message
    // thread; a load does nothing before the first prepareToPlay, and the first load makes the preview engine
    // (notes before it have nothing to play). A load returns at once: the kit is built on the loader's thread,
    // and notes sent meanwhile wait for it.

    /** Loads one sample file into the preview engine (it plays on note 0), or clears it */
    void loadAuditionSample (const juce::File& file);

    /** Loads an instrument file's kit, macros and quantize grid into the preview engine, or clears it */
    void loadAuditionInstrument (const juce::File& file);

    /** Ends the note of a single-sample preview */
    void stopAudition();

    /** Queues a preview note-on (velocity 0 to 1); a negative grid follows the default preview grid */
    void auditionNoteOn (int note, float velocity, int grid);

    /** Queues a preview note-off */
    void auditionNoteOff (int note);

    /** The quantize grid a preview note-on of that note is held to; 0 is none */
    int getAuditionGrid (int note) const noexcept                 { return previewQuantizer.getGridFor (note); }

    //==============================================================================
    // Whole instruments: made new, from samples or from instrument files, imported into, removed, rolled,
    // browsed through the library and grouped from pads. Message thread. Every command the editor calls ends its
    // undo transaction, so that one undo takes back that command and nothing later; a refused command leaves the
    // map and the undo history as they were.

    /** "New instrument" with one pad at the position: its id, or an empty text without our PLUGIN or when the
        session took the instrument back */
    juce::String createEmptyInstrument (juce::Point<float> position);

    /** "Add samples": one instrument of one pad per usable file (folders, missing and too long files are
        skipped), coloured by the first sample's kind; false when nothing was added */
    bool createInstrumentFromSamples (const juce::StringArray& files, juce::Point<float> position);

    /** "Import samples": each file becomes a sound of the instrument's kit with a pad of its own, on a grid
        around the position, until the kit is full; true when at least one sample got a pad */
    bool importSamples (const juce::String& instrumentId, const juce::StringArray& files, juce::Point<float> position);

    /** "Add instrument" from an instrument file: the new id, or an empty text when nothing was added */
    juce::String addInstrumentFromFile (const juce::File& file, juce::Point<float> position, bool autoPlace,
                                        float scaleX = 1.0f, float scaleY = 1.0f);

    /** "Remove instrument": the instrument leaves with every send and choke aimed at it; false for an id that
        no instrument of our PLUGIN has */
    bool removeInstrument (const juce::String& instrumentId);

    /** Every instrument id of the whole session map, ordered */
    std::set<juce::String> collectMapSoundSourceIds() const;

    /** Message thread: the roll source in force; setRollSource writes it, hands it to the dice pool and tells
        the editor, unless it equals the current one */
    RollSource getRollSource() const                               { return rollSource; }
    void setRollSource (const RollSource& source);
    juce::ChangeBroadcaster& getRollSourceBroadcaster()            { return rollSourceBroadcaster; }
    tavo::DicePool& getDicePool()                                  { return dicePool; }

    /** "Roll sounds": replaces the instrument by a random library one of its kind when the source says so, else
        gives its sounds new samples (or another of its kits); the id that now stands there. While the dice pool's
        thread brings its snapshot up to date, new samples wait for it and then follow as an undo step of their own. */
    juce::String rollSounds (const juce::String& instrumentId);

    /** "Roll sounds" without the library: new samples in folder mode, another kit preset in saved-kits mode */
    void rollInstrument (const juce::String& instrumentId);

    /** "Roll sounds" in folder mode: each sound that has a sample or a wanted type gets a sample of its kind */
    void rollKitSounds (const juce::String& instrumentId);

    /** "Browse instrument": the next (+1), previous (-1) or a random (0) library instrument of the same type
        takes the instrument's place, slot, stacking place, output bus and chokes. Its id, or an empty text when
        nothing was replaced (then nothing changed). */
    juce::String browseInstrument (const juce::String& instrumentId, int step);

    /** The file of a stored sample path; an embedded sample missing from "Session Samples" is written again */
    juce::File resolveSampleFile (const juce::String& samplePath);

    /** The widgetId of the pad of ours that the newest note-on played, once per note-on and caller counter */
    std::optional<int> pollLastPlayedPad (int& counter);

    /** "Group pads": moves the pads into the first pad's instrument with copies of their sounds; instruments
        left without pads go. The receiving instrument's id, or an empty text when nothing was done. */
    juce::String groupPads (const juce::Array<int>& widgetIds);

private:
    // The steps of the commands above, without transactions of their own: they record in the caller's
    juce::String insertInstrumentFromFile (const juce::File& file, juce::Point<float> position, bool autoPlace,
                                           float scaleX, float scaleY);
    bool removeInstrumentGroup (const juce::String& instrumentId);
    void rollInstrumentSounds (const juce::String& instrumentId);
    bool rollSamplesOfKit (const juce::String& instrumentId, bool choosePresetAfter = false);
    juce::String replaceByLibraryInstrument (const juce::String& instrumentId, int step);
    /** False only when the instrument went and the session took its replacement back: the room's map would grow
        larger than peers accept */
    bool replaceByFactoryInstrument (const juce::String& instrumentId, const juce::String& type);
    void addGeneratedInstruments();
    void lessonCueChanged (const juce::ValueTree& node);
    void chooseRandomKitPreset (const juce::String& instrumentId);
    void runPendingRolls();

    // Sample rolls that wait for the dice pool's thread to bring its snapshot up to date, so that the library is
    // never walked on the message thread; each runs as an undo step of its own once the snapshot is fresh
    struct PendingRoll
    {
        juce::String instrumentId;
        bool choosePresetAfter = false;
        juce::ValueTree soundSource;      // the instrument asked for: another that takes its id later is not rolled
    };

    static constexpr int pendingRollPollMs = 20;
    std::vector<PendingRoll> pendingRolls;
    TimedCallback pendingRollRunner { [this] { runPendingRolls(); } };

public:
    //==============================================================================
    // Editing the playground: our own PLUGIN of the session map and the edit scope around every command.
    // Message thread.

    /** True when the PLUGIN's peerUuid is this instance's uuid */
    bool isOwnPlugin (const juce::ValueTree& plugin) const;

    /** Our PLUGIN under MAP > TOUCHFIELD, or an invalid tree while the session has not added it */
    juce::ValueTree getOwnPlugin() const;

    /** True when the nearest PLUGIN above the node (the node itself not counted) is ours */
    bool belongsToOwnPlugin (const juce::ValueTree& node) const;

    /** Calls the visitor with every SOUND_SOURCE that has an id inside our PLUGIN, depth-first in child order */
    void withOwnPlugin (const std::function<void (juce::ValueTree)>& visit);

    /** "inst_" and the smallest number from 1 that no SOUND_SOURCE of the whole room uses as its id */
    juce::String makeUniqueInstrumentId();

    /** Runs the edit as one named undoable step: it starts a transaction of that name, holds a SessionEditScope
        around the edit (so the session rebuilds once, when the outermost edit ends) and ends the transaction,
        so that later changes never join it. An edit that changes nothing leaves no transaction. */
    void performSessionEdit (const juce::String& transactionName, const std::function<void()>& edit);

    /** Message thread, after the map changed: drops the undo history once the map holds another node for our PLUGIN
        than the one its steps were recorded on */
    void forgetUndoOfReplacedPlugin();

    /** True when the instrument fits into the gesture notes and controllers that our PLUGIN has left;
        otherwise tells the user what is short and answers false. */
    bool checkGestureBudget (const juce::ValueTree& group, const juce::String& instrumentName);

    //==============================================================================
    // Stacking: pads inside an instrument, instruments inside our PLUGIN. None of these names a transaction:
    // their callers do.

    enum class ZOrderMove { toFront = 0, forward = 1, backward = 2, toBack = 3 };

    /** The zOrder for a pad about to be added to the group: the front, or the pending pad index (the pads
        behind and in front of it are renumbered around it). Consumes pendingPadZIndex. */
    int bringPadToFront (const juce::ValueTree& group);

    /** Our instruments' ids, back-most first */
    juce::StringArray getZOrderIds() const;

    /** Moves an instrument to an index of the instrument order (clamped) and numbers every instrument's zOrder
        by its index; true when anything changed */
    bool setZOrderIndex (const juce::String& instrumentId, int index);

    bool moveInZOrder (const juce::String& instrumentId, ZOrderMove move);

    /** Puts a newly added instrument at pendingInstrumentZIndex (consumed), else in front */
    bool placeInstrumentInZOrder (const juce::String& instrumentId);

    bool hasDistinctZOrders() const;

    /** Numbers our instruments' zOrder by their place in the instrument order, unless they are distinct
        already; no undo (a repair, not an edit) */
    void normalizeZOrders();

    // One-shot stacking hints that the editor sets just before it adds an instrument or a pad; -1: none
    int pendingInstrumentZIndex = -1;
    int pendingPadZIndex = -1;

    //==============================================================================
    // Quantize settings: a grid for the playground (our PLUGIN), for each instrument and for each pad, the lower
    // level overriding the one above, plus the playground's speed and force-off. Every setter is one named undo
    // step that also rewrites the pads' QUANTIZER nodes; without the PLUGIN, instrument or pad it does nothing.

    /** Our PLUGIN's grid; 16 when it has none */
    int getPlaygroundQuantizeGrid() const;

    /** -1, 0 or +1 */
    int getQuantizeSpeed() const;

    bool isQuantizeForcedOff() const;

    /** The instrument's own grid; -1 when it follows the playground or is not found */
    int getInstrumentQuantizeGrid (const juce::String& instrumentId) const;

    /** The grid of the instrument's first pad with that widgetId; -1 when it follows or is not found */
    int getPadQuantizeGrid (const juce::String& instrumentId, int widgetId) const;

    /** "Playground quantize": a grid, or -2 to force quantizing off (the grid stays for later) */
    void setPlaygroundQuantize (int grid);

    /** "Quantize speed": -1, 0 or +1 (others are clamped); the same speed again changes nothing */
    void setQuantizeSpeed (int speed);

    /** "Instrument quantize": a grid, or -1 to follow the playground */
    void setInstrumentQuantize (const juce::String& instrumentId, int grid);

    /** "Pad quantize": a grid, or -1 to follow the instrument */
    void setPadQuantize (const juce::String& instrumentId, int widgetId, int grid);

    /** Rewrites the QUANTIZER nodes of one instrument's pads, inside the caller's transaction */
    void applyInstrumentQuantizers (const juce::String& instrumentId);

    /** Rewrites the QUANTIZER nodes of every pad of our PLUGIN, inside the caller's transaction */
    void applyAllQuantizers();

    //==============================================================================
    // Kit edits: the editor changes an instrument's kit and sounds through these, so that afterwards every pad
    // note has a sound of its own, sounds no pad plays any more leave the kit, new sounds take over the cuts of
    // those they replace and the quantizers follow.

    /** Runs the kit edit, then brings the instrument's sounds, cuts and quantizers in line with its pads; inside
        the caller's transaction */
    void runInstrumentKitEdit (const juce::String& instrumentId, const std::function<void()>& kitEdit);

    /** runInstrumentKitEdit as one named undo step */
    void performSessionEditWith (const juce::String& instrumentId, const juce::String& transactionName,
                                 const std::function<void()>& kitEdit);

    /** "Switch kit": puts the instrument's kit preset of that name on its sounds; false when there is none */
    bool switchKitPreset (const juce::String& instrumentId, const juce::String& presetName);

    //==============================================================================
    // Chokes between our instruments, and the listing of instrument files. Message thread.

    /** "Choke instrument": the choker silences the target whenever it starts a note, or stops doing so. False,
        with the map and the undo history untouched, when nothing would change (an instrument with itself, an id
        that is not ours, a choke already so); false too when the session took the choke back. */
    bool setInstrumentChoke (const juce::String& chokerId, const juce::String& targetId, bool on);

    bool doesInstrumentChoke (const juce::String& chokerId, const juce::String& targetId);

    /** The instruments of a folder's instrument files, sorted by path; only new or changed files are read.
        Files that are no instrument are left out and, when skipped is given, added to it. Any thread. */
    PlaygroundModel::InstrumentList listInstrumentFiles (const juce::File& folder, juce::Array<juce::File>* skipped = nullptr);

    //==============================================================================
    /** The device lists that other peers reported, by peer */
    std::map<juce::Uuid, std::vector<gd_touchfield::ExternalDevice>> getExternalDevices() const;

    /** Message thread: moves the peer to the room and records the room it took in "lastRoom.txt" */
    void saveLastRoom (int room);

    juce::ValueTree& getStateTree()                               { return parameterState.state; }
    juce::UndoManager& getUndoManager()                           { return undoManager; }

    /** Message thread: takes back (or does again) one step of the undo history as one session edit, so that the
        session rebuilds once for the whole step and not once for each change it holds. False when there was
        nothing to undo (or redo). */
    bool undo();
    bool redo();
    const MidiActivity& getMidiActivity() const                   { return midiActivity; }
    const MidiNoteTracker& getNoteTracker() const                 { return noteTracker; }
    std::shared_ptr<Settings> getSettings() const                 { return getSharedSettings(); }

    /** The start line of the diagnostics log for this instance */
    juce::String makeStartLine() const;

    /** Shows the operating system's "Assets Error" alert; tests replace it to see it called. */
    static std::function<void (const juce::String& title, const juce::String& text)> showAssetsError;

    //==============================================================================
    // Processor services: the instance's part of the diagnostic report, the one-shot export, the preset
    // controller's view of the playground, the length check of samples and the framing of device viewports.

    /** What the editor's drag-out exporter asks for: a note (0..127) played at a velocity (0..127) and held
        for a number of samples before its release */
    struct OneShotNote
    {
        int note = 60;
        int velocity = 127;
        int lengthSamples = 0;
    };

    static constexpr const char* oneShotExportFileName = "tavo-one-shot-export.wav";
    static constexpr int exportReleaseBlockSize = 256;
    static constexpr double exportMaxReleaseSeconds = 5.0;   // a sound that never dies away, at any host rate
    static constexpr float exportSilenceRms = 3.1623e-5f;    // 10^-4.5, about -90 dBFS
    static constexpr int exportGatePollMs = 10;
    static constexpr int exportGateTimeoutMs = 500;          // a host that stopped calling processBlock

    /** Message thread: plays the note on every instrument into a 24-bit stereo WAV file in the temporary folder,
        away from the live output, which fades out for the time it takes. The written file's full path, or an
        empty text when the host did not hand over the engines in time or nothing could be written. */
    juce::String exportOneShot (const OneShotNote& note);

    /** The session's report entries, then "tavo/plugin.txt" and "tavo/settings.xml": (name in the report, text) */
    std::vector<std::pair<juce::String, juce::String>> makeDiagnosticReportEntries();

    /** The peer's entries, the session's and the instance's. */
    void writeDiagnosticReport (gd_networking::DiagnosticReport& report) override;

    /** Message thread: builds a diagnostic report and asks the user where to save it (the editor's menu). */
    void chooseAndSaveDiagnosticReport();

    static constexpr double maxSampleSeconds = 300.0;

    /** Message thread: false, after telling the user, for an audio file longer than five minutes; a file that
        can't be read passes (loading it decides). */
    bool checkSampleLength (const juce::File& file);

    /** The frame of the given aspect ratio around a rectangle with a margin of two steps, its size a whole
        number of steps, centred on the rectangle */
    static juce::Rectangle<float> fitViewportFrame (juce::Rectangle<float> area, float aspectRatio, float step);

    /** Deletes the files last changed more than 30 days ago in the subfolders of "Session Samples" and "Dice
        Picks", and the subfolders they leave empty; once per process, on a thread of its own */
    static void pruneOldSampleFiles();

    /** The SURFACE of the playground: tempo, quantize settings and every instrument in its file form */
    juce::ValueTree getSurfaceState();

    /** Replaces the playground by a SURFACE's instruments, with fresh ids, as the undoable step "Load preset"
        when asked to. Any thread: off the message thread it queues itself there. */
    void loadPreset (const juce::ValueTree& surface, bool undoable);

    juce::ValueTree prepareStateForSaving (juce::ValueTree& preset) override;
    bool restoreEmbeddedSamples (juce::ValueTree& preset) override;

    /** Removes every child of our PLUGIN, last first; an instrument goes with everything that points at it */
    void clearPluginNode (juce::ValueTree plugin);

    //==============================================================================
    // Starting and renewing the playground, and the onboarding lesson. Message thread.

    /** Tells the room ("/neonStartup"), then renews the instruments of a playground that has some; an empty one
        gets a random factory preset that holds instruments (never "EMPTY"), as an unsaved variation whose
        instruments are renewed shortly after, or four generated instruments when no preset will do. */
    void startPlayground();

    /** "Generate": with instruments, each is replaced by a factory instrument of its type and pad count (or only
        gets new sounds, when the roll source keeps instruments); without, a kick, snare, hat and perc come in.
        A replacement that does not fit the gesture budgets leaves the old instrument and says so. */
    void generatePlayground (bool nameTheEdit);

    /** A factory instrument of the type at random; with a pad count, one with a single pad for a single pad and
        one with several for several. An empty File when none matches. */
    juce::File pickFactoryInstrument (const juce::String& type, int padCount);

    /** Records the slot (or, without one, the pads' own bounds) of our instrument of that id */
    void placeInstrumentById (const juce::ValueTree& plugin, const juce::String& instrumentId,
                              std::optional<juce::Rectangle<float>> slot);

    /** "Clear playground": every child of our PLUGIN goes, as one undo step; nothing happens when it has none */
    void clearPlayground();

    /** True when our playground is missing or empty, or shows the factory "WELCOME" preset unchanged */
    bool isWelcomeUntouched();

    /** Puts the onboarding lesson on the playground, unless the user has work there; without our PLUGIN yet it
        waits for it (lessonPending) */
    void startOnboardingLesson();

    /** Takes the finished lesson's widgets, step pads and the SENDs left aiming at nothing away */
    void finishOnboardingLesson();

    /** A lesson asked for before our PLUGIN was in the map; it starts when the PLUGIN comes */
    std::atomic<bool> lessonPending { false };

    /** Set when the lesson's last step marked it complete */
    std::atomic<bool> lessonFinished { false };

    /** Called when startPlayground begins; the editor's main layer sets it */
    std::function<void()> onPlaygroundStart;

    /** True while a load's own map changes must not mark the preset as changed */
    bool suppressDirty = false;

private:
    class OneShotRenderer;
    bool waitForLiveRunning (bool shouldRun);
    bool resumeLiveAudio();
    void renderOffline (OneShotRenderer& renderer, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void silenceEnginesForExport();

public:

    //==============================================================================
    // What the settings room reads: the update check, and the session-rooms flag as this instance last took it
    // (polling the watcher takes a change of the flag file at once, as its timer would)
    const VersionChecker& getVersionChecker() const noexcept                  { return versionChecker; }
    gd_networking::SessionRooms::Watcher& getSessionRoomsWatcher() noexcept    { return roomsWatcher; }

    /** The once-a-second look at the update check for the notice: it runs until the check has ended */
    bool isWaitingForUpdateCheck() const noexcept                             { return juce::Timer::isTimerRunning(); }

    /** Whether the parameter state's own timer runs: it would copy parameter values into the state tree, and the
        instance offers none, so it stays stopped */
    bool isParameterStateTicking() const noexcept;

    //==============================================================================
    // Callbacks that the editor installs; an empty one is skipped
    std::function<void (const juce::String&)> onUserMessage;
    std::function<void()> onCueChanged;
    std::function<void()> onInstrumentLibraryChanged;
    std::function<void()> onRollSourceChanged;
    std::function<void()> onUpdateAvailable;

    //==============================================================================
    // The host's state chunk, the instrument library, instrument visibility and the devices' viewports. Message
    // thread, but for setStateInformation and the listings.

    /** The host's chunk as a tree: plain UTF-8 XML text, or the binary-wrapped XML of older chunks; an invalid tree
        for anything else. A negative size reads up to the first zero byte. */
    static juce::ValueTree parseStateChunk (const void* data, int sizeInBytes);

    /** The "TAVO" tree that getStateInformation writes */
    juce::ValueTree makeHostState();

    /** Applies a chunk's tree: samples, session, preset part, known devices, tempo and preset selection */
    void restoreHostState (const juce::ValueTree& restored);

    /** Appends EMBEDDED_SAMPLES with the samples of our PLUGIN inside the tree, when it has any */
    void collectSessionSamples (juce::ValueTree& state);

    /** True once a host handed us a state: no start-up preset may then replace what it restores */
    bool wasHostStateReceived() const noexcept                    { return hostStateReceived.load(); }

    /** Set by the editor: the first map load starts with the "WELCOME" preset */
    std::atomic<bool> loadWelcomeRequested { false };

    using InstrumentList = PlaygroundModel::InstrumentList;
    static constexpr juce::int64 instrumentListLifetimeMs = 5000;
    static constexpr juce::int64 trashLifetimeMs = 30LL * 24 * 60 * 60 * 1000;

    /** User instruments, then the factory instruments whose name no user instrument has; cached for 5000 ms while
        neither folder changes. Any thread. */
    InstrumentList getLibraryInstruments();

    /** 0 the library, 1 the factory folder, 2 the user folder. Any thread. */
    InstrumentList listInstruments (int source);

    /** Drops the cached library listing and tells the library browser */
    void invalidateInstrumentList();

    /** Writes our instrument of that id to the file, with portable sample paths; true when written */
    bool writeInstrumentFile (const juce::String& instrumentId, const juce::File& target);

    /** Saves an instrument that came from a file or was written to one back into "User Instruments": over the
        file it came from, else under a name no other file has (a factory instrument as "Name mod") */
    bool saveInstrumentToLibrary (const juce::String& instrumentId);

    /** The file in "User Instruments" that a factory instrument is saved to, renaming it "Name mod n" when the
        factory has its name */
    juce::File makeUserCopyTarget (const juce::String& instrumentId);

    /** Moves a user instrument file to "Deleted Instruments" as the undoable step "Delete instrument" */
    bool deleteInstrumentFile (const juce::File& file);

    /** The instrument as it is now becomes the baseline of isInstrumentModified; a file given is the one it came
        from or was written to, the only one a save may overwrite */
    void rememberInstrumentFingerprint (const juce::String& instrumentId, const juce::File& sourceFile = {});
    bool isInstrumentModified (const juce::String& instrumentId);

    juce::var getInstrumentOutputBus (const juce::String& instrumentId);

    /** Sets outputBus with undo when it differs as a number; the caller names the transaction */
    void setInstrumentOutputBus (const juce::String& instrumentId, const juce::var& value);

    bool hasFactoryInstrumentNamed (const juce::String& name);
    static juce::File userInstrumentFile (const juce::String& name);
    static juce::File getFactoryInstrumentsFolder();
    static juce::File getDeletedInstrumentsFolder();

    /** An instrument is hidden when it has pads and every one has visible = false */
    bool isInstrumentHidden (const juce::String& instrumentId);

    /** "Hide instrument" or "Show instrument", one undo step */
    void setInstrumentHidden (const juce::String& instrumentId, bool hide);

    struct DeviceInfo
    {
        juce::Uuid peerUuid;
        juce::String name;
        float aspect = 0.0f;
        bool connected = false;
        bool usb = false;
        juce::String via;
    };

    /** Companion apps we see, and the devices other peers report */
    std::vector<DeviceInfo> getConnectedDevices();

    /** KNOWN_DEVICES, with the connected devices recorded in it first */
    std::vector<DeviceInfo> getKnownDevices();
    void forgetDevice (const juce::Uuid& peerUuid);

    /** The union of every pad of the touch field; 0, 0, 1, 1 without pads */
    juce::Rectangle<float> getTouchFieldBounds();

    /** Creates or updates the device's VIEWPORT, without undo; an empty name keeps the old one */
    void setDeviceViewport (const juce::Uuid& peerUuid, juce::Rectangle<float> area, const juce::String& name, bool automatic);

    /** Fits the automatic viewports of the connected devices around the pads at each device's aspect ratio */
    void updateDeviceViewports (bool force);

    /** Whether the message-thread upkeep runs: the device layouter (every second, while a device is
        connected) and the collector of replaced kits (while an engine holds one to free). An idle instance
        runs neither. */
    bool isLayingOutDevices() const     { return deviceLayouter.isTimerRunning(); }
    bool isCollectingKits() const       { return kitCollector.isTimerRunning(); }

    /** The editing overlay's snap step, process-wide: 0 while snapping is off */
    static inline std::atomic<float> snapGridStep { 0.025f };

private:
    std::atomic<bool> hostStateReceived { false };
    juce::CriticalSection pendingRestoreLock;
    std::optional<juce::MemoryBlock> pendingRestore;
    int pendingRestoreCount = 0;

    // Host states handed over that restoreHostState has not finished with yet
    std::atomic<int> restoresInFlight { 0 };

    // Set on the step into an offline render: its first block waits for what a project load still brings
    std::atomic<bool> offlineRenderStarting { false };

    /** The render thread, at the first block of an offline render: waits (at most `offlineLoadWaitMs`) while a
        host state is on its way to the engines or a kit is being loaded. */
    void waitForRestoreBeforeOfflineRender();
    bool isRestoreOnItsWay();

    // A save from a host thread waits this long for the message thread to write the state there
    static constexpr int hostSaveWaitMs = 3000;
    juce::CriticalSection lastHostStateLock;
    std::optional<juce::MemoryBlock> lastHostState;    // the newest chunk written on the message thread

    /** Writes the host's chunk from the trees as they are now: message thread */
    juce::MemoryBlock makeHostStateChunk();

    // Guards the scan cache and the cached library listing: listings may come from any thread. Recursive: the
    // library listing scans through listInstrumentFiles.
    juce::CriticalSection instrumentListLock;
    PlaygroundModel::InstrumentScanCache instrumentScanCache;     // one for every folder listed
    InstrumentList cachedLibraryList;
    bool cachedLibraryListValid = false;
    juce::int64 cachedUserFolderTime = 0, cachedFactoryFolderTime = 0;
    double cachedLibraryListBuiltMs = 0.0;

    struct InstrumentBaseline
    {
        juce::String fingerprint;
        juce::File sourceFile;
        juce::String sourceVersion;   // the source file's identity, time and size when it was read or written
        juce::ValueTree soundSource;  // the instrument it was taken of
    };

    std::map<juce::String, InstrumentBaseline> instrumentFingerprints;

    // The baselines of removed instruments whose id a new instrument took: each still holds for its own
    // instrument, should an undo bring that back
    std::vector<InstrumentBaseline> setAsideBaselines;
    const InstrumentBaseline* findInstrumentBaseline (const juce::String& instrumentId, const juce::ValueTree& soundSource) const;
    juce::ValueTree findOwnSoundSource (const juce::String& instrumentId);

    /** "Name mod", "Name mod 2"...: the name a factory instrument is saved to the user's instruments under when
        the factory has its name and the user no file of it; empty when it keeps its name */
    juce::String findUserCopyName (const juce::ValueTree& soundSource);

private:
    class ExternalDevicesDepartureListener;

    void processFixedBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& blockMidi) override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void timerCallback() override;
    void swapInLoadedKits();

    void publishLevels();
    void startLevelPublisher();
    void audioThreadWoke() override;
    static bool engineSounds (const NBSamplerEngine&) noexcept;
    void roomsSwitched (bool enabled);
    void checkAssets();
    void startDiagnostics();
    void installLocalisedStrings();
    void handleWindowMessage (int action);
    void handleExternalDevices (const gd_touchfield::ExternalDevicesMessage& message, const juce::Uuid& sender);
    void forgetExternalDevicesOf (const juce::Uuid& peer);
    void layOutDevicesWhileConnected();
    void layOutDevices();
    void updateBusFirstChannels();
    void collectRetiredKits();
    void collectRetiredKitsSoon();
    void adoptLoadedKits();
    void loadEngineKit (NBSamplerEngine& engine, const juce::ValueTree& kit);
    void repairPlayground();
    void applyMixSettings (const juce::ValueTree& soundSource, NBSamplerEngine& engine);
    void deleteInstrumentEngine (const juce::String& instrumentId);

    //==============================================================================
    juce::PluginHostType hostType;

    // Written on the message thread, read by the socket threads when a peer asks who we are
    mutable std::mutex peerContextLock;
    gd_networking::PeerContext peerContext;

    // The host's last word on our track, from whichever thread it told it; applied on the message thread
    struct TrackPropertiesUpdater final : juce::AsyncUpdater
    {
        explicit TrackPropertiesUpdater (PluginProcessor& o) : owner (o) {}
        void handleAsyncUpdate() override   { owner.applyTrackProperties(); }
        PluginProcessor& owner;
        juce::CriticalSection lock;
        TrackProperties properties;
    };

    TrackPropertiesUpdater trackPropertiesUpdater { *this };
    void applyTrackProperties();

    juce::MidiBuffer engineMidi;
    InstrumentBusMixer busMixer;
    std::atomic<bool> allToFirstBus { false };

    TimedCallback levelPublisher;          // runs while an instrument sounds, and once more to publish the silence
    std::atomic<bool> levelsPublishing { false };
    bool wasSounding = false;              // message thread
    TimedCallback deviceLayouter;          // runs while a device is connected
    TimedCallback kitCollector;            // runs while an engine holds a kit or modulation set to free
    gd_networking::SessionRooms::Watcher roomsWatcher;

    // Notes reach the engines with their offset into the host block and play one fixed block later, to the sample
    SampleTimeline timeline { fixedBlockSize };

    // Keyed by instrument id; only the message thread changes the map, under the session's sound-source lock,
    // which the audio thread only tries
    std::unordered_map<juce::String, std::unique_ptr<NBSamplerEngine>> instrumentEngines;
    std::unordered_map<juce::String, std::unique_ptr<EngineSoundSource>> engineSoundSources;
    std::unique_ptr<SessionMapWatcher> sessionMapWatcher;
    class LessonCueWatcher;
    std::unique_ptr<LessonCueWatcher> lessonCueWatcher;
    class PeerStructureWatcher;
    std::unique_ptr<PeerStructureWatcher> peerStructureWatcher;
    class PlaygroundChangeWatcher;
    std::unique_ptr<PlaygroundChangeWatcher> playgroundChangeWatcher;
    bool repairPending = false;
    int instrumentRefreshCount = 0;

    // Preparing the engines (the host may do it from a thread of its own) and freeing their retired kits
    // take turns; the audio thread never takes it
    std::mutex engineUpkeepLock;

    // Made by the first audition after the first prepareToPlay, on the message thread under engineUpkeepLock,
    // and kept from then on: most instances never audition. The audio thread reaches it only once previewReady,
    // which is set after it is made.
    std::unique_ptr<NBSamplerEngine> previewEngine;
    std::atomic<bool> previewReady { false };
    bool preparedToPlay = false;           // under engineUpkeepLock

    /** The preview engine, made and prepared when there is none yet and the host has prepared us; nullptr
        before the first prepareToPlay. Message thread, with engineUpkeepLock held. */
    NBSamplerEngine* makePreviewEngine();
    bool singleSamplePreview = false;
    PreviewNoteQuantizer previewQuantizer;

    // Set by reset; the audio thread silences the engines at its next block
    std::atomic<bool> silenceRequested { false };

    /** Audio thread: silences every engine and the preview, and what the last fixed block left for this block;
        with the engines' table busy, the request waits for the next block. */
    void silenceForReset() noexcept;

    // Decodes and builds the engines' kits; a built kit is swapped in on the message thread (swapInLoadedKits).
    // The updater is a member of its own rather than a base: the session's base takes over a megabyte, and a
    // base that far into the object is more than the undefined-behaviour checker's type check accepts
    struct KitSwapper final : juce::AsyncUpdater
    {
        explicit KitSwapper (PluginProcessor& o) : owner (o) {}
        void handleAsyncUpdate() override   { owner.swapInLoadedKits(); }
        PluginProcessor& owner;
    };

    static constexpr int loadPollMs = 10;
    KitSwapper kitSwapper { *this };
    KitLoader kitLoader { [this] { kitSwapper.triggerAsyncUpdate(); } };

    juce::UndoManager undoManager { undoUnitsToKeep, undoTransactionsToKeep };
    juce::ValueTree undoHistoryPlugin;     // our PLUGIN in the map as the undo history knows it; message thread
    juce::AudioProcessorValueTreeState parameterState;

    tavo::SampleIndex sampleIndex;
    tavo::SampleTypes sampleTypes;
    RollSource rollSource;
    tavo::DicePool dicePool;
    juce::ChangeBroadcaster rollSourceBroadcaster;
    VersionChecker versionChecker;
    MidiNoteTracker noteTracker;
    LiveGate liveGate;
    // Written by whichever thread the host prepares on; read there, on the audio thread and on the message thread
    // when an engine is made, an export renders or the report is written
    std::atomic<double> currentSampleRate { 44100.0 };
    std::atomic<int> currentBlockSize { 0 };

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
    bool placeInRoom = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
