#pragma once

#include "BalancedPanner.h"
#include "InstrumentMixSettings.h"
#include "NBSamplerSound.h"
#include "SamplerEnvelope.h"
#include "StereoStateVariableFilter.h"

#include <atomic>

/** One playing voice: sample playback with pitch, four envelopes, a state-variable filter, gain and pan.

    Rendered on the audio thread; nothing in startNote, stopNote or renderNextBlock allocates or locks. A choke
    is asked for explicitly (choke, chokeWithFade), never read from a note-off velocity.
*/
class NBSamplerVoice : public juce::SynthesiserVoice
{
public:
    NBSamplerVoice();

    /** Sets the output rate and sizes the scratch buffer. Called by the engine before rendering. */
    void prepare (double sampleRate, int blockSize);

    void setMixSettings (const InstrumentMixSettings* settings) noexcept     { mixSettings = settings; }

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Fades the voice out over its sound's choke fade time. Follow it with a tail-off stop. */
    void choke() noexcept;

    /** Fades the voice out over the given time, whatever its sound's own choke fade. */
    void chokeWithFade (float fadeSeconds) noexcept;

    /** The level meter's sums since the last reading; taking them resets them. Audio thread. */
    struct MeterReading
    {
        float sumOfSquares = 0.0f;
        int zeroCrossings = 0;
        int numSamples = 0;
        int note = -1;
    };

    MeterReading takeMeterReading() noexcept;

    /** Display values, written by the audio thread and read by the editor without a lock. */
    struct EnvelopeDisplay
    {
        std::atomic<int> stage { -1 };
        std::atomic<float> progress { 0.0f };
        std::atomic<float> level { 0.0f };
    };

    std::atomic<float> playPositionFraction { 0.0f };
    std::atomic<float> startPositionFraction { -1.0f };
    std::atomic<int> displayNote { -1 };
    std::atomic<juce::int64> noteOnOrder { 0 };
    EnvelopeDisplay ampDisplay, pitchDisplay, filterDisplay;

    /** Readings for tests and the editor. */
    double getPosition() const noexcept         { return position; }
    float getPlayedNote() const noexcept        { return playedNote; }

    /** The end fade that keeps a sample from clicking when it runs out. */
    static constexpr double endFadeSeconds = 0.006;

    /** Off: every block takes the per-sample path, which the block-wise one must match. On by default; the
        differential tests compare the two.
    */
    void setFastPathEnabled (bool shouldBeEnabled) noexcept     { fastPathEnabled = shouldBeEnabled; }

private:
    /** What a block reads: the sample, its play range and loop in frames of the decoded window, the velocity. */
    struct SourceBlock
    {
        const float* left = nullptr;
        const float* right = nullptr;
        double end = 0.0;
        int endFrame = 0;
        int numFrames = 0;      // frames of the decoded window, all of which may be read
        double loopStart = 0.0;
        double loopLength = 0.0;
        bool wraps = false;
        double fadeLength = 1.0;
        float loopStartLeft = 0.0f;
        float loopStartRight = 0.0f;
        float gainLeft = 0.0f;
        float gainRight = 0.0f;
    };

    /** Where a block goes straight into the output, and the level and pan gains it takes on the way. */
    struct MixTarget
    {
        float* left = nullptr;
        float* right = nullptr;
        float leftGain = 1.0f;
        float rightGain = 1.0f;
    };

    /** The choke and amplitude envelopes over a block: each along one straight piece (its first value and its
        change per sample) when it stays on one, else left to step sample by sample. */
    struct EnvelopeLines
    {
        bool chokeAlongLine = false;
        bool ampAlongLine = false;
        float chokeFirst = 0.0f, chokeSlope = 0.0f;
        float ampFirst = 0.0f, ampSlope = 0.0f;
    };

    /** What the meter takes from a block on the way into the output: the sum of squares and, when the block
        was played in one pass, the left channel's signs (bit i set where sample i is not below zero) and its
        last sample. */
    struct MeterTaken
    {
        float sumOfSquares = 0.0f;
        bool hasSigns = false;
        juce::uint32 positive = 0;
        float lastLeft = 0.0f;
    };

    /** What a block reads from the sound and the instrument's mix settings, in the order they are read. */
    struct BlockInputs
    {
        float trimStart = 0.0f, lengthRatio = 0.0f, loop = 0.0f;
        float pitchEnvAmount = 0.0f, rootNote = 0.0f;
        float cutoff = 0.0f, keyTracking = 0.0f, filterEnvAmount = 0.0f, resonance = 0.0f;
        float gainDb = 0.0f, sampleGainDb = 0.0f, pan = 0.0f, volumeDb = 0.0f;
        bool audible = true;

        bool operator== (const BlockInputs& other) const noexcept;
        bool hasSameMixAs (const BlockInputs& other) const noexcept;
    };

    BlockInputs readBlockInputs (const NBSamplerSound& sound) const noexcept;
    void readMixInputs (BlockInputs& inputs) const noexcept;
    void updateBlockValues (const NBSamplerSound& sound, const BlockInputs& inputs, int numSamples) noexcept;
    void stopNow() noexcept;
    float computeGainTarget (const BlockInputs& inputs) noexcept;
    void renderChunk (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples);
    int renderSourcePerSample (const SourceBlock& block, int numSamples, float pitchEnvAmount) noexcept;
    int renderSourceBlockwise (const SourceBlock& block, int numSamples, const MixTarget& target, MeterTaken& meter,
                               const EnvelopeLines& lines) noexcept;
    EnvelopeLines takeEnvelopeLines (int numSamples) noexcept;
    bool playSteadyBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, const EnvelopeLines& lines) noexcept;
    void updateLevelAndPan (const BlockInputs& inputs) noexcept;
    int fillEnvelopeGains (float* gains, int numSamples, bool chokeAlongLine, float chokeFirst, float chokeSlope,
                           bool ampAlongLine, float ampFirst, float ampSlope) noexcept;
    void mixIntoOutput (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) noexcept;
    /** Adds the block to the meter: what was taken on the way when given, the rest from the scratch. */
    void measureBlock (int numSamples, const MeterTaken* taken) noexcept;
    /** Adds a block whose sum and left signs were all taken on the way to the meter. */
    void addTakenToMeter (int numSamples, const MeterTaken& taken) noexcept;
    void updateFilter (const BlockInputs& inputs, int numSamples) noexcept;
    void publishDisplay() noexcept;
    void applyGain (float* left, float* right, int numSamples) noexcept;

    const InstrumentMixSettings* mixSettings = nullptr;
    NBSamplerSound* playingSound = nullptr;

    double outputRate = 44100.0;
    float playedNote = 60.0f;
    float noteFrequency = 261.63f;
    double rateRatio = 1.0;
    double position = 0.0;
    double increment = 0.0;
    float velocityLeft = 0.0f;
    float velocityRight = 0.0f;

    SamplerEnvelope ampEnvelope, chokeEnvelope, pitchEnvelope, filterEnvelope;

    float nyquist = 22050.0f;
    float smoothedLogCutoff = 0.0f;
    float smoothedResonance = 1.0f;
    bool firstBlock = true;

    // Per-block values that rarely change, kept so that their powers, logarithms and tangents are taken only
    // when they do.
    float cachedPitchSemitones = 0.0f;
    double cachedPitchRatio = 1.0;
    float cachedTargetCutoff = -1.0f;
    float cachedTargetLogCutoff = 0.0f;
    int cachedSmoothingSamples = -1;
    float cachedSmoothingCoefficient = 0.0f;
    float appliedLogCutoff = 0.0f;
    float appliedResonance = -1.0f;
    bool filterSettled = false;

    SourceBlock source;
    bool sourceIsCurrent = false;
    float sourceTrimStart = 0.0f;
    float sourceLengthRatio = 0.0f;
    bool sourceLoops = false;
    double displayScale = 1.0;

    bool fastPathEnabled = true;

    float lastGainDb = 0.0f;
    float lastGainLinear = 1.0f;

    // The last block's inputs, and whether after it level, pan, pitch and filter were settled: then a block
    // with the same inputs finds nothing to work out again.
    BlockInputs lastInputs;
    bool settled = false;

    // The sound's values stamp, read before its values for the last block.
    juce::uint32 lastValuesStamp = 0;

    StereoStateVariableFilter filter;
    juce::SmoothedValue<float> gain { 0.0f };
    BalancedPanner panner;
    bool filterBypassed = true;

    float meterSumOfSquares = 0.0f;
    int meterZeroCrossings = 0;
    int meterSamples = 0;
    int meterNote = -1;
    float lastMeterSample = 0.0f;

    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NBSamplerVoice)
};
