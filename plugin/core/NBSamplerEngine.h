#pragma once

#include "AudioThreadHandoff.h"
#include "InstrumentMixSettings.h"
#include "Macros.h"
#include "NBSynthesiser.h"
#include "SampleTimeline.h"
#include "SoundParameterTable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <concurrentqueue/concurrentqueue.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace gd_networking { class OSCMessage; }
class KitLoader;

/** The sampler of one instrument: its kit's sounds and voices, the note queue from the network threads,
    macros, level meters and the list of recently started notes.

    Threads: notes, chokes and macro values may come from any thread and never block. Kit and macro changes
    are built on the message thread, or a kit on a loader's thread (`rebuildAsync`), and reach the audio
    thread by an atomic swap; the replaced kit is freed on the message thread (a built kit that a newer load
    overtook, on the loader's). `render` and `updateLevelMeter` run on the audio thread and neither wait nor
    allocate.

    Loading: while a kit asked for is not yet swapped in, the kit before it goes on sounding, and the notes
    it has no sound for wait (at most `heldNoteCapacity`, the newest kept; of a note struck again only its
    last strike) to play at the start of the first render with the new kit. So a note sent right after a load
    sounds once the kit is there.

    Timing: a queued note carries its offset into the host block it arrived in, and plays at that block's
    start on the timeline, plus the timeline's latency, plus the offset: to the sample, also when a note-on
    and its note-off fall into one render. An engine without a timeline of its owner keeps its own, on which
    every render follows the one before and a note plays at its offset into the next render.
*/
class NBSamplerEngine
{
public:
    /** The timeline must outlive the engine; none gives the engine its own. */
    explicit NBSamplerEngine (const SampleTimeline* timeline = nullptr);
    ~NBSamplerEngine();

    //==============================================================================
    // Any thread

    /** Queues a note-on or note-off ("/note-on", "/note-off") at an offset into the current host block (see
        Timing above). Other messages are dropped. The queue grows as needed, so a call may allocate: the
        audio thread uses queueNoteWithoutAllocating.
    */
    void queueNote (const juce::MidiMessage& message, int samplePosition);

    /** Queues a note-on or note-off as queueNote does, but into fixed storage, so that the audio thread can
        play notes without allocating. False when the event is no note, or when `directNoteCapacity` events
        are waiting already: then it is dropped, and counted in `droppedDirectNotes`.
    */
    bool queueNoteWithoutAllocating (const juce::MidiMessage& message, int samplePosition) noexcept;

    /** Fades every sounding voice of the instrument out over 6 ms at the next render ("/choke"). */
    void requestChoke() noexcept;

    /** The same at an offset into the current host block, on the sample where a note queued with that offset
        plays: into the fixed storage of queueNoteWithoutAllocating, in order with its notes. False when that
        storage is full.
    */
    bool queueChokeWithoutAllocating (int samplePosition) noexcept;

    /** Sets macro 1 to 8 to a value clamped to 0..1 ("/set-sampler-macro"); other macro numbers are ignored. */
    void setMacroValue (int macroIndex, float value) noexcept;

    /** Acts on "/set-sampler-macro" and "/choke"; false for any other or an invalid message. */
    bool handleSamplerMessage (const gd_networking::OSCMessage& message);

    float getMacroValue (int macroIndex) const noexcept;

    //==============================================================================
    // Message thread (or the host's preparing thread): one caller at a time.

    void prepare (double newSampleRate, int newBlockSize);

    /** Builds new voices and sounds from a KIT node; false (and no change) when the node is not a KIT. */
    bool rebuild (const juce::ValueTree& kit, const juce::File& baseFolder);

    /** Builds new voices and sounds from a KIT node on the loader's thread and returns at once: the kit is
        swapped in by adoptLoadedKit once built, unless something newer was asked for since. False (and no
        change) when the node is not a KIT.
    */
    bool rebuildAsync (const juce::ValueTree& kit, const juce::File& baseFolder, KitLoader& loader);

    /** Hands the kit that the loader built to the audio thread, when it is still the one asked for last; a
        stale one is dropped. True when a kit was swapped in.
    */
    bool adoptLoadedKit();

    /** Any thread: whether a kit asked for (by any rebuild or clearKit) is not yet handed to the audio thread. */
    bool isLoadPending() const noexcept;

    /** Applies a changed KIT without rebuilding when only sound parameters and cut lists changed; false when
        the caller must rebuild, as always while a load is pending.
    */
    bool updateKitInPlace (const juce::ValueTree& newKit);

    void clearKit();

    /** Whether the kit loaded last is this node or an equivalent tree. */
    bool isLoadedKit (const juce::ValueTree& kit) const;

    /** MIDI note to voice group; sounds take the group of their lowest note. */
    void setVoiceGroups (const std::map<int, int>& newVoiceGroups);

    /** Adopts the instrument's MACROS node: its mappings and the values that changed. */
    void setMacros (const juce::ValueTree& macrosNode);

    /** The notes started since the last call, oldest first (one reader). */
    std::vector<int> takeTriggeredNotes();

    /** Frees kits the audio thread has let go of; the owner calls it now and then on the message thread. */
    void collectGarbage();

    /** Whether collectGarbage has work now or to come: a kit or modulation set handed over and not yet
        taken by the audio thread, or one it let go of and not yet freed. */
    bool hasGarbageToCollect() const noexcept;

    /** Called on the handing thread each time a kit or modulation set is handed to the audio thread, so
        that the owner collects what it replaces. */
    std::function<void()> onHandOver;

    /** Turns a stored sample path into a file; the processor installs its own resolver. */
    std::function<juce::File (const juce::String& samplePath, const juce::File& baseFolder)> resolveSamplePath;

    /** The sounds of the kit published last, by kit child index (nullptr where a child made no sound). */
    std::vector<NBSamplerSound*> getSoundsByChild() const;

    /** The voices of the kit published last, for display values; message thread. */
    int getNumVoices() const;
    const NBSamplerVoice* getVoice (int index) const;
    bool isNoteStealingEnabled() const;

    //==============================================================================
    // Audio thread

    /** Renders the instrument into the buffer, whose first sample lies at `blockTime` on the timeline: queued
        notes that fall due in it start at their own sample, later ones wait. Voices render in sub-blocks of
        at most 32 samples. Events already in the MIDI buffer are played too, at their positions.
    */
    void render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, juce::int64 blockTime);

    /** Renders the block that follows the last one on the engine's own timeline. */
    void render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    /** Renders only the events of the MIDI buffer: queued notes stay queued, those waiting for their sample keep
        waiting. The one-shot export plays its note so while the room's notes go on arriving. */
    void renderWithoutQueuedNotes (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    /** Ends every voice at once, and drops every queued note and every note waiting for its sample: the engine
        starts from silence. Called by whoever renders the engine, while the output is not heard. */
    void silenceAndForgetNotes();

    void updateLevelMeter (const juce::AudioBuffer<float>& buffer, int numSamples, double rate) noexcept;

    /** Puts the instrument's meter and every note's meter at rest, published as silence. Called while nothing
        renders the engine. */
    void resetMeters() noexcept;

    //==============================================================================
    // Read by other threads without calls

    std::atomic<int> outputBus { 0 };
    InstrumentMixSettings mixSettings;
    std::atomic<float> levelPublished { 0.0f };
    std::array<std::atomic<float>, 128> noteLevelPublished {};
    std::array<std::atomic<float>, 128> noteFrequency {};

    static constexpr int numMacros = MacroLimits::numMacros;
    static constexpr int maxVoices = 48;
    static constexpr int defaultVoices = 16;
    static constexpr int subBlockSize = 32;
    static constexpr float chokeFadeSeconds = NBSynthesiser::chokeFadeSeconds;

    /** Events one render takes from the queue; more wait for the next render (32 samples later). As many as
        the started-notes list holds, so that a reader polling every render misses none.
    */
    static constexpr int maxQueuedNotesPerRender = 64;

    /** Events of the MIDI handed to one render that it plays; those beyond are dropped. */
    static constexpr int maxMidiEventsPerRender = 64;

    /** Events queueNoteWithoutAllocating holds until a render takes them; a power of two. */
    static constexpr int directNoteCapacity = 4096;

    /** Notes taken from the queues that wait for their sample; while it is full, the queues keep the rest. */
    static constexpr int waitingNoteCapacity = 256;

    /** Notes held while a load is pending; when full, the oldest goes. */
    static constexpr int heldNoteCapacity = 32;

    /** Events queueNoteWithoutAllocating refused because its storage was full. */
    std::atomic<int> droppedDirectNotes { 0 };

private:
    struct Kit;
    struct ModulationEntry;
    struct Modulations;

    struct QueuedNote
    {
        juce::MidiMessage message;
        juce::int64 time = 0;
    };

    struct TimedNote
    {
        std::array<juce::uint8, 3> bytes {};
        int numBytes = 0;
        juce::int64 time = 0;
    };

    // One slot of the direct note storage: a bounded queue any number of threads may feed and take from,
    // each slot's sequence number telling whether it is free to write or ready to read.
    struct DirectNoteSlot
    {
        std::atomic<size_t> sequence { 0 };
        TimedNote note;
    };

    // What a build on another thread needs of the engine, copied when the build is asked for
    struct BuildSettings
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
        const InstrumentMixSettings* mixSettings = nullptr;
        std::function<juce::File (const juce::String&, const juce::File&)> resolveSamplePath;
    };

    // The newest kit a loader built, shared with the loader's jobs so that it outlives the engine if need be
    struct LoadedKitSlot
    {
        std::mutex lock;
        std::unique_ptr<Kit> built;
    };

    bool queueDirectEvent (const juce::uint8* bytes, int numBytes, int samplePosition) noexcept;
    juce::int64 placeAfterItsNoteOn (const juce::uint8* bytes, int numBytes, int samplePosition) noexcept;
    bool takeDirectNote (TimedNote& note) noexcept;
    void holdNotesWithoutSound (const Kit* kit) noexcept;
    void releaseHeldNotes() noexcept;
    void forgetHeldNotes() noexcept;
    void takeDueNotes (juce::int64 blockTime, int numSamples, int& numEvents) noexcept;
    void renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, juce::int64 blockTime,
                      bool takeQueuedNotes);

    BuildSettings makeBuildSettings() const;
    static std::unique_ptr<Kit> makeKit (const juce::ValueTree& processedKit, const juce::File& baseFolder,
                                         const BuildSettings& settings, const std::function<bool()>& shouldStop);
    void publishKit (std::unique_ptr<Kit> kit);
    void assignVoiceGroups (Kit& kit) const;
    void rebuildModulations();
    void applyModulations (Modulations& modulations) noexcept;
    void runMeterPass (NBSynthesiser& synthesiser, int numSamples) noexcept;

    double sampleRate = 44100.0;
    int blockSize = 512;
    juce::File kitBaseFolder;

    juce::ValueTree loadedKit;
    juce::ValueTree macros;
    std::map<int, int> voiceGroups;

    void handedOver();

    AudioThreadHandoff<Kit> kits;

    // Every rebuild and clear asks for a kit of a new generation; one built for an older one is stale. The audio
    // thread compares the kit it plays with the newest asked for to know whether a load is pending.
    std::atomic<juce::uint32> requestedGeneration { 0 }, publishedGeneration { 0 };
    std::shared_ptr<LoadedKitSlot> loadedKitSlot;
    AudioThreadHandoff<Modulations> modulationSets;
    Modulations* appliedModulations = nullptr;
    // Every (kit child, parameter) a macro has moved since the kit was built, with the sound it belongs to.
    std::map<std::pair<int, juce::String>, NBSamplerSound::Ptr> everModulated;

    std::array<std::atomic<float>, numMacros> macroValues {};
    std::atomic<juce::uint32> macroGeneration { 0 };
    juce::uint32 appliedMacroGeneration = 0;

    std::atomic<bool> chokeRequested { false };
    moodycamel::ConcurrentQueue<QueuedNote> noteQueue;
    std::unique_ptr<DirectNoteSlot[]> directNotes;
    std::atomic<size_t> directNoteWritePosition { 0 }, directNoteReadPosition { 0 };

    // The latest sample a note-on of each channel and note was queued to start at, so that a note-off queued
    // after it, whose offset names an earlier sample, does not play first and leave the note sounding. Any
    // thread that queues.
    std::array<std::atomic<juce::int64>, 16 * 128> lastNoteOnTimes;

    juce::MidiBuffer engineMidi, spareMidi;

    SampleTimeline ownTimeline;
    const SampleTimeline& timeline;

    // Audio thread only: notes taken from the queues, in arrival order, that wait for their sample
    std::array<TimedNote, waitingNoteCapacity> waitingNotes {};
    int numWaitingNotes = 0;

    // Audio thread only: notes held while a load is pending, in arrival order, and the notes they start
    std::array<TimedNote, heldNoteCapacity> heldNotes {};
    int numHeldNotes = 0;
    std::array<bool, 128> heldNoteNumbers {};

    // Audio thread only
    float level = 0.0f;
    std::array<float, 128> noteLevel {}, noteCrossings {}, noteSamples {};
    std::array<float, 128> blockSums {}, blockCrossings {}, blockCounts {};
    std::array<bool, 128> meteredNotes {};
    std::array<int, 128> meteredNoteList {};
    int numMeteredNotes = 0;
    // The coefficients hold for one length of block at one rate: a new rate from the host makes them anew
    int meterCoefficientsSamples = 0;
    double meterCoefficientsRate = 0.0;
    float meterCountCoefficient = 0.0f, meterUpCoefficient = 0.0f, meterDownCoefficient = 0.0f;

    static constexpr int startedNotesCapacity = 64;
    juce::AbstractFifo startedNotesFifo { startedNotesCapacity + 1 };
    std::array<juce::uint8, startedNotesCapacity + 1> startedNotes {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NBSamplerEngine)
};
