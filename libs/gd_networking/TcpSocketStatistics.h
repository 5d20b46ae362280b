#pragma once

#include <gd_networking/Address.h>

#include <array>
#include <functional>
#include <atomic>
#include <mutex>
#include <vector>

namespace gd_networking
{

/** Running timing figures of a TcpSocket since it was made, plus the most recent slow
    operations. Samples are recorded on the manager thread; the text may be asked for from
    any thread. */
class TcpSocketStatistics
{
public:
    enum Row
    {
        connectRow = 0,
        writeRow = 1,
        readRow = 2,
        queueLatencyRow = 3,
        loopPassRow = 4
    };

    struct Stall
    {
        juce::int64 timeMs = 0;  // wall clock, ms since 1970
        int row = 0;
        juce::String host;
        int port = 0;
        double durationMs = 0.0;
        bool ok = true;
    };

    static constexpr double stallThresholdMs = 100.0;
    static constexpr int stallRingSize = 200;

    /** The wall clock: ms since 1970. Replaceable so that texts can be compared with a
        golden file. */
    using WallClock = std::function<juce::int64()>;

    explicit TcpSocketStatistics (WallClock clock = {});

    /** A connect, write, read or queue-latency sample about the given peer. */
    void record (int row, const Address& address, double durationMs, bool ok);

    /** One pass of the manager loop; never a stall. */
    void recordLoopPass (double durationMs);

    /** The figures as a table, then the recent stalls oldest first. Any thread. */
    juce::String getText() const;

    std::vector<Stall> getRecentStalls() const;

private:
    struct RowCounters
    {
        std::atomic<juce::uint64> count { 0 };
        std::atomic<juce::uint64> failed { 0 };
        std::atomic<juce::uint64> totalMicros { 0 };
        std::atomic<juce::uint64> maxMicros { 0 };
    };

    void addSample (int row, double durationMs, bool ok);

    WallClock wallClock;
    std::array<RowCounters, 5> rows;
    std::atomic<juce::uint64> stallCount { 0 };
    juce::int64 since = 0;

    mutable std::mutex ringLock;
    std::vector<Stall> ring;
    int nextIndex = 0;
    int held = 0;
    juce::uint64 pushed = 0;

    JUCE_DECLARE_NON_COPYABLE (TcpSocketStatistics)
};

} // namespace gd_networking
