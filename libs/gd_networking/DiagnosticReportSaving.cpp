/*
 * Takes a diagnostic report from the user's request to a ZIP on disk. The report is built first,
 * then an asynchronous file dialog opens, and its callback writes the ZIP and passes the outcome
 * to the result callback. Control returns to the caller while the dialog is still open, so what
 * the callback needs travels in its captures.
 */
#include <gd_networking/DiagnosticReport.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/Peer.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gd_networking
{

namespace
{
    void showReportResultBox (const juce::String& title, const juce::String& message, bool isError)
    {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (isError ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon)
                                 .withTitle (title)
                                 .withMessage (message)
                                 .withButton ("OK");

        // The look-and-feel decides whether the box is the system's own
        juce::AlertWindow::showAsync (options, std::function<void (int)>());
    }
}

void Diagnostics::chooseAndSaveReport (Peer& peer, ReportResultCallback onResult)
{
    if (onResult == nullptr)
        onResult = showReportResultBox;

    // Built before the dialog opens, so the text entries show the state at the request, however
    // long the user takes to choose. Log entries are only file references, read at the write, so
    // they can hold later lines. The callback captures the report and not the peer, which
    // therefore needn't outlive the dialog.
    auto report = buildDiagnosticReport (peer);
    const auto proposed = proposedReportFile (peer.getPeerVersion().name, juce::Time::getCurrentTime());

    auto chooser = std::make_shared<juce::FileChooser> ("Save diagnostic report", proposed, "*.zip");
    constexpr auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting;

    // The callback keeps the chooser and the report alive until it has run
    chooser->launchAsync (flags, [chooser, report, onResult] (const juce::FileChooser& c) mutable
    {
        // The chooser is still inside its own call here: it goes once that has returned
        juce::MessageManager::callAsync ([keep = std::move (chooser)] {});

        auto file = c.getResult();

        if (file == juce::File())
            return;

        // A name typed without an extension gets one: "notes" becomes "notes.zip".
        file = file.withFileExtension (".zip");

        if (! writeReportZip (*report, file))
        {
            onResult ("Diagnostic report", "The report couldn't be written to " + file.getFullPathName() + ".", true);
            return;
        }

        // Logged after the ZIP is written, so the saved report doesn't contain this line.
        if (Diagnostics::isEnabled())
            Diagnostics::log ("Diagnostic report saved: " + file.getFileName());

        file.revealToUser();
        onResult ("Diagnostic report saved",
                  "Saved as \"" + file.getFileName() + "\".\n\n"
                  "Please email it to the GLIMMERDOVE team, with a few words on what you were doing and what went wrong.",
                  false);
    });
}

} // namespace gd_networking
