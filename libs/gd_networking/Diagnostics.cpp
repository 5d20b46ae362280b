#include <gd_networking/Diagnostics.h>

#include <condition_variable>
#include <deque>
#include <thread>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

namespace gd_networking
{

struct Diagnostics::State
{
    struct QueuedLine
    {
        juce::int64 ms;
        juce::String text;
    };

    std::mutex lock;  // guards the file state below and every file write; taken by the log's thread, never while queueing
    juce::String appName;
    juce::File logsFolder;
    std::atomic<bool> initialised { false };    // written under lock
    juce::File currentLog;
    int currentLogHold = -1;   // a shared lock on the current log for as long as this launch writes it
    juce::int64 bytesWritten = 0;
    bool full = false;
    juce::Time settingTime;   // of the setting file when it was last read or written here
    std::atomic<int> enabled { -1 };  // -1 not decided (on), 0 off, 1 on

    std::mutex queueLock;  // guards everything below
    std::function<juce::int64()> clock;
    std::deque<QueuedLine> queue;
    juce::int64 queuedBytes = 0;
    juce::int64 queuedCount = 0;        // lines ever queued
    juce::int64 writtenCount = 0;       // of those, handled by the log's thread
    juce::int64 dropsToNote = 0;        // dropped and not yet mentioned in the log
    std::atomic<juce::int64> droppedLines { 0 };
    bool held = false;
    bool stopping = false;
    bool writerStopped = false;         // the program is ending: lines are written by whoever logs them
    bool writerStarted = false;
    std::thread writer;                 // started once, under queueLock, by the first line; joined by stopWriter
    std::condition_variable lineQueued, linesWritten;

    juce::int64 nowMs() const
    {
        return clock ? clock() : juce::Time::currentTimeMillis();
    }

    // No folder, no file: a child of no folder would lie in the file system's root
    juce::File settingFile() const
    {
        return logsFolder == juce::File() ? juce::File() : logsFolder.getChildFile (appName + " diagnostics setting.txt");
    }

    juce::Array<juce::File> findLogFilesLocked() const
    {
        juce::Array<juce::File> result;

        if (! initialised || ! logsFolder.isDirectory())
            return result;

        result = logsFolder.findChildFiles (juce::File::findFiles, false, appName + " \?\?\?\?-\?\?-\?\? \?\?-\?\?-\?\?*.log");

        std::sort (result.begin(), result.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName() > b.getFileName(); });
        return result;
    }

    /** Every launch of the program shares the logs folder, and each one prunes it when it starts: the log another
        launch still writes is held by it, and stays, however many launches started since. Deleted, the rest of that
        launch went into a file of the same name without its beginning, the lines that name its version and peer. */
    static bool isHeldByAnotherLaunch (const juce::File& log)
    {
       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        const auto fd = ::open (log.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return false;

        const auto held = ::flock (fd, LOCK_EX | LOCK_NB) != 0;
        ::close (fd);
        return held;
       #else
        juce::ignoreUnused (log);
        return false;
       #endif
    }

    /** Under lock: takes the shared lock on the log this launch has just named, making the file when needed */
    void holdCurrentLogLocked()
    {
        releaseCurrentLogLocked();

       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        currentLogHold = ::open (currentLog.getFullPathName().toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);

        // Another launch's pruning holds a log only for as long as it takes to look at it
        if (currentLogHold >= 0 && ::flock (currentLogHold, LOCK_SH) != 0)
            releaseCurrentLogLocked();
       #endif
    }

    void releaseCurrentLogLocked()
    {
       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        if (currentLogHold >= 0)
            ::close (currentLogHold);
       #endif

        currentLogHold = -1;
    }

    void pruneLocked (juce::int64 now)
    {
        const auto logs = findLogFilesLocked();

        for (int i = 0; i < logs.size(); ++i)
        {
            const auto written = logs[i].getLastModificationTime().toMilliseconds();
            const auto tooOld = written <= 0 || now - written > maxLogAgeMs;

            if ((i >= keptLogCount || tooOld) && ! isHeldByAnotherLaunch (logs[i]))
                logs[i].deleteFile();
        }
    }

    bool append (const juce::String& text)
    {
        juce::FileOutputStream out (currentLog);

        if (out.failedToOpen())
            return false;

        const auto ok = out.writeText (text, false, false, nullptr);
        out.flush();
        return ok && out.getStatus().wasOk();
    }

    /** Under lock: every launch of the program shares the setting file, and one that switched logging off there
        deleted the logs of them all. Read again whenever it changed, so that this launch stops too, rather than
        writing its log afresh after the user said no log is to be kept. */
    void followSettingLocked()
    {
        const auto time = settingFile().getLastModificationTime();

        if (time == settingTime)
            return;

        settingTime = time;

        if (settingFile().loadFileAsString().trim() == "disabled")
            switchOffLocked();
    }

    /** Under lock: no line is written from here on, and the next log of the launch is a new one */
    void switchOffLocked()
    {
        enabled = 0;
        releaseCurrentLogLocked();
        currentLog = juce::File();
        bytesWritten = 0;
        full = false;
    }

    /** Writes lines to the log of this launch, under lock; one open, append and close for all of them. */
    void writeLocked (const std::deque<QueuedLine>& lines, juce::int64 dropped)
    {
        if (enabled.load() == 0 || ! initialised || full || (lines.empty() && dropped == 0) || logsFolder == juce::File())
            return;

        followSettingLocked();

        if (enabled.load() == 0)
            return;

        const auto firstMs = lines.empty() ? nowMs() : lines.front().ms;

        // A folder removed while the program runs, by the user clearing it, is made again with a new log in it:
        // appending to the old log's name would fail for every line to the end of the launch
        if (currentLog != juce::File() && ! logsFolder.isDirectory())
        {
            releaseCurrentLogLocked();
            currentLog = juce::File();
        }

        if (currentLog == juce::File())
        {
            logsFolder.createDirectory();
            const auto baseName = appName + " " + juce::Time (firstMs).formatted ("%Y-%m-%d %H-%M-%S");
            currentLog = logsFolder.getNonexistentChildFile (baseName, ".log", false);
            holdCurrentLogLocked();
            bytesWritten = 0;

            const auto header = appName + " diagnostics log, started " + formatTimestamp (firstMs) + "\n"
                              + juce::SystemStats::getOperatingSystemName() + ", Linux (Desktop)\n\n";

            if (append (header))
                bytesWritten += (juce::int64) header.getNumBytesAsUTF8();
        }

        juce::String chunk;
        juce::int64 chunkBytes = 0;

        const auto add = [&] (juce::int64 ms, const juce::String& text)
        {
            if (full)
                return;

            const auto stamp = formatTimestamp (ms);
            auto line = stamp + "  " + text.trimEnd() + "\n";
            auto bytes = (juce::int64) line.getNumBytesAsUTF8();

            if (bytes + bytesWritten + chunkBytes > maxLogBytes)
            {
                line = stamp + "  (log full: nothing more is written until the next launch)\n";
                bytes = (juce::int64) line.getNumBytesAsUTF8();
                full = true;
            }

            chunk << line;
            chunkBytes += bytes;
        };

        for (const auto& line : lines)
            add (line.ms, line.text);

        // Lines are dropped only while the queue is full, so they were logged after every line written here
        if (dropped > 0)
            add (lines.empty() ? firstMs : lines.back().ms,
                 "Diagnostics: " + juce::String (dropped) + " lines lost: they came faster than the log could write them");

        if (chunk.isNotEmpty() && append (chunk))
            bytesWritten += chunkBytes;
    }

    void runWriter()
    {
        juce::Thread::setCurrentThreadName ("Diagnostics log");

        for (;;)
        {
            std::deque<QueuedLine> batch;
            juce::int64 dropped = 0;

            {
                std::unique_lock<std::mutex> guard (queueLock);
                lineQueued.wait (guard, [this] { return stopping || (! held && (! queue.empty() || dropsToNote > 0)); });

                if (stopping && queue.empty() && dropsToNote == 0)
                    return;

                batch.swap (queue);
                queuedBytes = 0;
                dropped = std::exchange (dropsToNote, 0);
            }

            {
                const std::lock_guard<std::mutex> guard (lock);
                writeLocked (batch, dropped);
            }

            {
                const std::lock_guard<std::mutex> guard (queueLock);
                writtenCount += (juce::int64) batch.size();
            }

            linesWritten.notify_all();
        }
    }

    ~State()
    {
        stopWriter();
        releaseCurrentLogLocked();
    }

    /** Writes what is queued and ends the log's thread; later lines are written by the threads that log them. */
    void stopWriter()
    {
        bool started = false;

        {
            const std::lock_guard<std::mutex> guard (queueLock);
            stopping = true;
            writerStopped = true;
            started = writerStarted;
        }

        lineQueued.notify_all();
        linesWritten.notify_all();

        // Nobody starts the thread again once writerStopped is set, so it is joined here alone
        if (started && writer.joinable())
            writer.join();
    }
};

Diagnostics::State& Diagnostics::instance()
{
    // Ends when the program, or the library holding it, is unloaded: its end writes every queued line and stops
    // the log's thread. A static object rather than a never-freed one, so that a host unloading the plug-in
    // leaves nothing of it behind.
    static State state;
    return state;
}

bool Diagnostics::isEnabled() noexcept
{
    return instance().enabled.load() != 0;
}

void Diagnostics::initialise (const juce::String& appName, const juce::File& logsFolder)
{
    auto& s = instance();
    juce::int64 now = 0;

    {
        const std::lock_guard<std::mutex> guard (s.queueLock);
        now = s.nowMs();
    }

    std::lock_guard<std::mutex> guard (s.lock);

    if (s.initialised)
        return;

    s.appName = appName;
    s.logsFolder = logsFolder;
    s.initialised = true;
    s.logsFolder.createDirectory();

    s.settingTime = s.settingFile().getLastModificationTime();
    const auto setting = s.settingFile().loadFileAsString().trim();
    s.enabled = setting == "enabled" ? 1 : (setting == "disabled" ? 0 : -1);

    s.pruneLocked (now);
}

bool Diagnostics::setEnabled (bool shouldBeEnabled)
{
    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);

    s.enabled = shouldBeEnabled ? 1 : 0;

    if (! s.initialised)
        return true;

    const auto written = replaceFileContent (s.settingFile(), shouldBeEnabled ? "enabled" : "disabled");
    s.settingTime = s.settingFile().getLastModificationTime();

    if (! shouldBeEnabled)
    {
        {
            // What waits to be written would only start a new log after the old ones are gone
            const std::lock_guard<std::mutex> queueGuard (s.queueLock);
            s.writtenCount += (juce::int64) s.queue.size();
            s.queue.clear();
            s.queuedBytes = 0;
            s.dropsToNote = 0;
        }

        s.linesWritten.notify_all();

        for (const auto& f : s.findLogFilesLocked())
            f.deleteFile();

        s.switchOffLocked();
    }

    return written;
}

bool Diagnostics::replaceFileContent (const juce::File& file, const juce::String& text)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile());

        if (out.failedToOpen())
            return false;

        if (! out.writeText (text, false, false, nullptr))
            return false;

        out.flush();

        if (! out.getStatus().wasOk())
            return false;
    }

    // One attempt, no retries: the temporary file is deleted with temp when the move fails.
    return temp.getFile().replaceFileIn (file);
}

juce::String Diagnostics::receivedText (const juce::String& text)
{
    const auto escape = [] (juce::juce_wchar c) -> juce::String
    {
        switch (c)
        {
            case '\\': return "\\\\";
            case '\n':  return "\\n";
            case '\r':  return "\\r";
            case '\t':  return "\\t";
            default:    break;
        }

        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return "\\x" + juce::String::toHexString ((int) c).paddedLeft ('0', 2);

        if (c == 0x2028 || c == 0x2029)
            return "\\u" + juce::String::toHexString ((int) c);

        return juce::String::charToString (c);
    };

    juce::String result;
    int length = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto piece = escape (*p);

        if (length + piece.length() > maxReceivedTextLength)
            return result + receivedTextCutMark;

        result << piece;
        length += piece.length();
    }

    return result;
}

void Diagnostics::log (const juce::String& text)
{
    auto& s = instance();

    if (s.enabled.load() == 0 || ! s.initialised.load())
        return;

    std::unique_lock<std::mutex> queueGuard (s.queueLock);
    const auto now = s.nowMs();

    if (s.writerStopped)
    {
        // The program is ending and the log's thread is gone: the line is written here
        queueGuard.unlock();
        const std::lock_guard<std::mutex> guard (s.lock);
        s.writeLocked ({ { now, text } }, 0);
        return;
    }

    const auto bytes = (juce::int64) text.getNumBytesAsUTF8();

    if ((int) s.queue.size() >= maxQueuedLines || s.queuedBytes + bytes > maxQueuedBytes)
    {
        ++s.dropsToNote;
        s.droppedLines.fetch_add (1);
        return;
    }

    try
    {
        if (! s.writerStarted)
        {
            s.writer = std::thread ([&s] { s.runWriter(); });
            s.writerStarted = true;
        }

        s.queue.push_back ({ now, text });
    }
    catch (...)
    {
        // Out of memory or no thread to be had: the line is lost like one that finds the queue full
        ++s.dropsToNote;
        s.droppedLines.fetch_add (1);
        return;
    }

    s.queuedBytes += bytes;
    ++s.queuedCount;
    queueGuard.unlock();
    s.lineQueued.notify_one();
}

void Diagnostics::flush()
{
    auto& s = instance();
    std::unique_lock<std::mutex> queueGuard (s.queueLock);
    const auto target = s.queuedCount;
    s.linesWritten.wait (queueGuard, [&] { return s.writtenCount >= target || s.held || ! s.writerStarted || s.writerStopped; });
}

juce::int64 Diagnostics::getDroppedLineCount() noexcept
{
    return instance().droppedLines.load();
}

void Diagnostics::holdWritesForTesting (bool shouldHold)
{
    auto& s = instance();

    {
        const std::lock_guard<std::mutex> queueGuard (s.queueLock);
        s.held = shouldHold;
    }

    s.lineQueued.notify_all();
    s.linesWritten.notify_all();
}

juce::Array<juce::File> Diagnostics::findLogFiles()
{
    flush();
    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);
    return s.findLogFilesLocked();
}

juce::File Diagnostics::getCurrentLogFile()
{
    flush();
    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);
    return s.currentLog;
}

bool Diagnostics::isInitialised() noexcept
{
    return instance().initialised.load();
}

juce::File Diagnostics::getLogsFolder()
{
    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);
    return s.logsFolder;
}

juce::String Diagnostics::formatTimestamp (juce::int64 msSince1970)
{
    const juce::Time t (msSince1970);
    return t.formatted ("%Y-%m-%d %H:%M:%S.") + juce::String (t.getMilliseconds()).paddedLeft ('0', 3);
}

void Diagnostics::resetForTesting (std::function<juce::int64()> clock)
{
    holdWritesForTesting (false);
    flush();

    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);
    s.appName = {};
    s.logsFolder = juce::File();
    s.initialised = false;
    s.releaseCurrentLogLocked();
    s.currentLog = juce::File();
    s.bytesWritten = 0;
    s.full = false;
    s.enabled = -1;
    s.settingTime = juce::Time();

    const std::lock_guard<std::mutex> queueGuard (s.queueLock);
    s.clock = std::move (clock);
    s.droppedLines = 0;
    s.dropsToNote = 0;
}

} // namespace gd_networking
