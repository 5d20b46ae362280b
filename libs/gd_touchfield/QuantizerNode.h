#pragma once

#include "PipelineNode.h"

#include <array>
#include <atomic>
#include <optional>
#include <vector>

namespace gd_touchfield
{

/** Moves the notes (and, when asked, the controllers) of the output buffer onto the next line of a musical
    grid taken from the host's tempo and position, holding them across blocks until their sample comes. A
    note-off keeps the length its note was played with, or goes to the grid line after the next.
*/
class QuantizerNode : public PipelineNode
{
public:
    QuantizerNode (SystemicProcessor& owner, const juce::ValueTree& mapNode);

    void prepare (double sampleRate, int blockSize) override;
    void process (juce::MidiBuffer& gestureBuffer, juce::MidiBuffer& outputBuffer, int numSamples, juce::AudioPlayHead*) override;
    bool isAtRest() const noexcept override;

    /** A replaced quantizer's waiting events and its note table: this one releases them on time. */
    void takeOver (PipelineNode& replaced) override;
    void markOwedNotes (std::bitset<16 * 128>& notes) const override;

private:
    struct KeyState
    {
        int pendingOn = 0;
        int pendingOff = 0;         // waiting note-offs that end a note of the table
        int strayOff = 0;           // a waiting note-off of a note the table never had: it ends none of its notes
        int sounding = 0;
        double onDelay = 0.0;       // samples the last note-on of the key was moved by
        juce::int64 onAt = 0;       // the sample, counted from the node's start, its waiting note-on plays at
        double onArrival = 0.0;     // the host's quarter-note position its waiting note-on came at
        double onLine = 0.0;        // the quarter-note position of the line it waits for
        double onBpm = 0.0;         // and the tempo its sample was reckoned at
        int movedInPass = 0;        // the pass of followHostTime that moved its waiting note-on
        int movedBy = 0;            // and by how many samples
        double movedLinesBy = 0.0;  // and by how many quarter notes its line, when the host went back
    };

    /** The line, in quarter notes, that each event of a buffer of waiting events waits for, at the event's index in
        the buffer. A note-on's line is kept with its key, and a note-off that keeps the length its note was played
        with waits for none.
    */
    using WaitingLines = std::vector<std::optional<double>>;

    struct Grid
    {
        double ppq, bpm, stepsPerBeat;
    };

    std::optional<Grid> readGrid (juce::AudioPlayHead* playHead) const;
    void quantize (const juce::MidiMessageMetadata& event, const Grid& grid);
    void release (int numSamples);

    /** The host went back to before a waiting note-on came, as a loop does at its end or a seek: the line the note
        waits for lies in time that will not come again. It waits for the next line from here instead. Or the
        tempo changed while it waits: its line comes sooner or later than the sample it was given. Either way the
        other waiting events of its key move with it: its note-off keeps the note's played length, or waits for
        its own line. At a new tempo every other event that waits for a line is placed again on that line; when
        the host went back, what was left of its wait, in quarter notes, is kept.
    */
    void followHostTime (const Grid& grid);

    /** The host prepared at another rate: what waits keeps its time, in samples scaled by the ratio of the rates. */
    void keepWaitingTimes (double ratio);

    /** Without a grid: the event plays at once, unless it would end its note before the note begins. */
    void pass (const juce::MidiMessageMetadata& event);

    /** Adds an event to pending or next pending, and the line it waits for beside it in pendingLines or nextLines. */
    bool addWaiting (juce::MidiBuffer& buffer, WaitingLines& lines, const juce::uint8* data, int numBytes, int position,
                     std::optional<double> line) noexcept;

    /** The same for a copy that keeps the order of its samples (every block's release, a new sample rate), where
        each event goes last: no second walk of the buffer to find the place of its line. */
    bool appendWaiting (juce::MidiBuffer& buffer, WaitingLines& lines, const juce::uint8* data, int numBytes, int position,
                        std::optional<double> line) noexcept;

    // "/set-attribute" writes these from any thread; process reads them at its next event
    std::atomic<int> grid;
    std::atomic<bool> quantizeCc, quantizeNoteOff;

    double sampleRate = 44100.0;
    juce::int64 elapsed = 0;        // samples of the blocks run, which onAt counts from
    int movePass = 0;

    // Audio thread only, sized once: nothing here allocates while it plays
    juce::MidiBuffer due, pending, nextPending;
    WaitingLines pendingLines, nextLines;       // reserved for the most events the buffers hold
    double linesBpm = 0.0;                      // the tempo the samples of the waiting lines were reckoned at
    std::optional<double> lastPpq;              // the host's position at the start of the last block with a grid
    juce::int64 lastPpqAt = 0;                  // and the sample, counted as elapsed is, it was at
    int pendingControllerBytes = 0;             // what the controllers in pending take of it
    std::array<KeyState, 16 * 128> keys {};     // channel x 128 + note number
};

} // namespace gd_touchfield
