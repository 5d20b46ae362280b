#include <gd_networking/Diagnostics.h>

namespace gd_networking
{

struct Diagnostics::State
{
    std::mutex lock;  // guards everything below but enabled, and every file write
    juce::String appName;
    juce::File logsFolder;
    bool initialised = false;
    juce::File currentLog;
    juce::int64 bytesWritten = 0;
    bool full = false;
    std::atomic<int> enabled { -1 };  // -1 not decided (on), 0 off, 1 on
    std::function<juce::int64()> clock;

    juce::int64 nowMs() const
    {
        return clock ? clock() : juce::Time::currentTimeMillis();
    }

    juce::File settingFile() const
    {
        return logsFolder.getChildFile (appName + " diagnostics setting.txt");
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

    void pruneLocked()
    {
        const auto logs = findLogFilesLocked();
        const auto now = nowMs();

        for (int i = 0; i < logs.size(); ++i)
        {
            const auto written = logs[i].getLastModificationTime().toMilliseconds();
            const auto tooOld = written <= 0 || now - written > maxLogAgeMs;

            if (i >= keptLogCount || tooOld)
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
};

Diagnostics::State& Diagnostics::instance()
{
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
    std::lock_guard<std::mutex> guard (s.lock);

    if (s.initialised)
        return;

    s.appName = appName;
    s.logsFolder = logsFolder;
    s.initialised = true;
    s.logsFolder.createDirectory();

    const auto setting = s.settingFile().loadFileAsString().trim();
    s.enabled = setting == "enabled" ? 1 : (setting == "disabled" ? 0 : -1);

    s.pruneLocked();
}

bool Diagnostics::setEnabled (bool shouldBeEnabled)
{
    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);

    s.enabled = shouldBeEnabled ? 1 : 0;

    if (! s.initialised)
        return true;

    const auto written = replaceFileContent (s.settingFile(), shouldBeEnabled ? "enabled" : "disabled");

    if (! shouldBeEnabled)
    {
        for (const auto& f : s.findLogFilesLocked())
            f.deleteFile();

        s.currentLog = juce::File();
        s.bytesWritten = 0;
        s.full = false;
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

    if (s.enabled.load() == 0)
        return;

    std::lock_guard<std::mutex> guard (s.lock);

    if (! s.initialised || s.full)
        return;

    const auto now = s.nowMs();
    const auto stamp = formatTimestamp (now);

    if (s.currentLog == juce::File())
    {
        s.logsFolder.createDirectory();
        const auto baseName = s.appName + " " + juce::Time (now).formatted ("%Y-%m-%d %H-%M-%S");
        s.currentLog = s.logsFolder.getNonexistentChildFile (baseName, ".log", false);
        s.bytesWritten = 0;

        const auto header = s.appName + " diagnostics log, started " + stamp + "\n"
                          + juce::SystemStats::getOperatingSystemName() + ", Linux (Desktop)\n\n";

        if (s.append (header))
            s.bytesWritten += (juce::int64) header.getNumBytesAsUTF8();
    }

    auto line = stamp + "  " + text.trimEnd() + "\n";

    if ((juce::int64) line.getNumBytesAsUTF8() + s.bytesWritten > maxLogBytes)
    {
        line = stamp + "  (log full: nothing more is written until the next launch)\n";
        s.full = true;
    }

    if (s.append (line))
        s.bytesWritten += (juce::int64) line.getNumBytesAsUTF8();
}

juce::Array<juce::File> Diagnostics::findLogFiles()
{
    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);
    return s.findLogFilesLocked();
}

juce::File Diagnostics::getCurrentLogFile()
{
    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);
    return s.currentLog;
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
    auto& s = instance();
    std::lock_guard<std::mutex> guard (s.lock);
    s.appName = {};
    s.logsFolder = juce::File();
    s.initialised = false;
    s.currentLog = juce::File();
    s.bytesWritten = 0;
    s.full = false;
    s.enabled = -1;
    s.clock = std::move (clock);
}

} // namespace gd_networking
