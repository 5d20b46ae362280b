#include <gd_networking/DiagnosticReport.h>

#include <gd_networking/Diagnostics.h>
#include <gd_networking/Peer.h>

#include <cstdio>

#if JUCE_LINUX
 #include <langinfo.h>
 #include <locale.h>
#endif

namespace gd_networking
{

namespace
{
    constexpr int reportZipCompressionLevel = 9;

    /** The user's language and region as their locale names them, for example en-US. Read from a locale object
        of its own: the framework's reading switches the whole process to the user's locale and leaves it there,
        and the process may be a host that writes its numbers in the "C" locale. */
    juce::String userLanguageAndRegion()
    {
       #if JUCE_LINUX
        const auto user = ::newlocale (LC_ALL_MASK, "", (locale_t) 0);

        // A locale that cannot be had: what the process works in, as the framework reads it then
        const auto read = [user] (nl_item item)
        {
            return juce::String::fromUTF8 (user != (locale_t) 0 ? ::nl_langinfo_l (item, user) : ::nl_langinfo (item));
        };

        const auto text = read (_NL_IDENTIFICATION_LANGUAGE) + "-" + read (_NL_IDENTIFICATION_TERRITORY);

        if (user != (locale_t) 0)
            ::freelocale (user);

        return text;
       #else
        return juce::SystemStats::getUserLanguage() + "-" + juce::SystemStats::getUserRegion();
       #endif
    }

    juce::String reportSystemInformation()
    {
        using S = juce::SystemStats;
        juce::String text;
        text << "OS: " << S::getOperatingSystemName() << (S::isOperatingSystem64Bit() ? " (64-bit)" : " (32-bit)") << "\n";
        text << "Device: " << S::getDeviceDescription() << " " << S::getDeviceManufacturer() << "\n";
        text << "Computer name: " << S::getComputerName() << "\n";
        text << "CPU: " << S::getCpuVendor() << " " << S::getCpuModel() << ", " << S::getNumPhysicalCpus() << " physical / "
             << S::getNumCpus() << " logical cores, " << S::getCpuSpeedInMegahertz() << " MHz\n";
        // Whole megabytes plus one, as reports from every platform show it (this platform's figure is truncated)
        text << "Memory: " << S::getMemorySizeInMegabytes() + 1 << " MB\n";
        text << "Language: " << userLanguageAndRegion() << "\n";
        text << "JUCE: " << S::getJUCEVersion() << "\n";
        return text;
    }
}

//==============================================================================
void DiagnosticReport::setText (const juce::String& path, const juce::String& text)
{
    entries[path] = Entry { text, {} };
}

void DiagnosticReport::setFile (const juce::String& path, const juce::File& file)
{
    entries[path] = Entry { {}, file };
}

//==============================================================================
juce::String peerDisplayName (const juce::String& name, const PeerContext& context)
{
    auto text = name.isEmpty() ? juce::String ("Unnamed peer") : name;

    if (context.trackName.isNotEmpty())
        text << " (" << context.trackName << ")";

    return text;
}

juce::String describePeer (const juce::String& name, const PeerContext& context, const PeerAddress& address)
{
    auto text = peerDisplayName (name, context);
    const auto daw = context.knownDawName();

    if (daw.isNotEmpty())
        text << " in " << daw;

    if (context.hostName.isNotEmpty())
        text << " on " << context.hostName;
    else if (address.host.isNotEmpty())
        text << " on " << address.host;

    return text;
}

//==============================================================================
juce::String formatUtcOffset (int offsetSeconds)
{
    if (offsetSeconds == 0)
        return "Z";

    // The sign is the offset's own, so half an hour west reads -00:30, not +00:30
    const auto magnitude = std::abs (offsetSeconds);
    char text[16] = {};
    std::snprintf (text, sizeof (text), "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
    return text;
}

juce::String makeReportSummary (Peer& peer, const DiagnosticReport& report, juce::Time now)
{
    const auto version = peer.getPeerVersion();
    const auto enabled = Diagnostics::isEnabled();

    juce::String text;
    text << "GLIMMERDOVE diagnostic report\n\n";
    text << "Created: " << now.toString (true, true, true, true) << " (UTC" << formatUtcOffset (now.getUTCOffsetSeconds()) << ")\n";
    text << "App: " << version.name << " v" << version.getVersion().toString() << "\n";
    text << "Peer: " << peer.getUuid().toString().toLowerCase() << ", room " << peer.getRoom() << "\n";
    text << "Diagnostics collection: " << (enabled ? "on" : "off") << " (this build's default: on)\n\n";
    text << reportSystemInformation() << "\n" << "Contents:\n";

    for (const auto& [path, entry] : report.getEntries())
        if (path != "report.txt")
            text << "  " << path << "\n";

    if (! enabled)
        text << "\nDiagnostics collection is off: no logs, only what the app knew when the report was made.\n";

    return text;
}

DiagnosticReport::Ptr buildDiagnosticReport (Peer& peer)
{
    DiagnosticReport::Ptr report (new DiagnosticReport());
    peer.writeDiagnosticReport (*report);

    // findLogFiles lists under the log's lock, so the list never meets a pruning or the deletion that
    // switching logging off performs
    for (const auto& log : Diagnostics::findLogFiles())
        report->setFile ("logs/" + log.getFileName(), log);

    report->setText ("report.txt", makeReportSummary (peer, *report, juce::Time::getCurrentTime()));
    return report;
}

//==============================================================================
bool writeReportZip (const DiagnosticReport& report, const juce::File& target)
{
    juce::ZipFile::Builder builder;
    const auto now = juce::Time::getCurrentTime();

    for (const auto& [path, entry] : report.getEntries())
    {
        if (entry.file == juce::File())
        {
            builder.addEntry (new juce::MemoryInputStream (entry.text.toRawUTF8(), entry.text.getNumBytesAsUTF8(), true),
                              reportZipCompressionLevel, path, now);
            continue;
        }

        // Opened now, so a log pruned or deleted between here and the write is still read whole; one that is
        // gone already is left out
        if (! entry.file.existsAsFile())
            continue;

        auto stream = std::make_unique<juce::FileInputStream> (entry.file);

        if (stream->openedOk())
            builder.addEntry (stream.release(), reportZipCompressionLevel, path, entry.file.getLastModificationTime());
    }

    // A temporary file beside the target, moved over it once complete: a failure leaves the old file as it was
    // and no half-written report behind
    const juce::TemporaryFile temporary (target);
    bool written = false;
    juce::int64 reportBytes = 0;

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return false;

        written = builder.writeToStream (out, nullptr);
        out.flush();
        reportBytes = out.getPosition();
        written = written && out.getStatus().wasOk();
    }

    // The stream counts what it was given, not what reached the disk: a last write cut short by a full disk
    // leaves no failure behind, only a file shorter than the stream's end
    return written && temporary.getFile().getSize() == reportBytes && temporary.overwriteTargetFileWithTemporary();
}

juce::File proposedReportFile (const juce::String& programName, juce::Time now)
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    const auto name = programName + " diagnostics " + now.formatted ("%Y-%m-%d %H-%M") + ".zip";
    return desktop == juce::File() ? juce::File::getCurrentWorkingDirectory().getChildFile (name) : desktop.getChildFile (name);
}

} // namespace gd_networking
