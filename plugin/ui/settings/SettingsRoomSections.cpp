// The SETTINGS page's sections: UPDATES, DISPLAY, SESSION, HELP, DIAGNOSTICS and CREDITS.

#include "SettingsRoom.h"

#include <core/Constants.h>
#include <gd_networking/SessionRooms.h>
#include <tavoui/Fonts.h>
#include <tavoui/Layout.h>
#include <tavoui/Modal.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

namespace
{
    // The build methods write under these names and the refresh methods read them back. Renaming
    // one loses the user's saved choice, and the switch returns to its default of on.
    const juce::Identifier checkForUpdatesKey { "checkForUpdates" };
    const juce::Identifier enableOpenGLKey { "enableOpenGL" };

    // The scale and gamma rows can share one id because JUCE applies a radio group among buttons
    // with the same parent, and each row places its buttons in its own group frame.
    constexpr int choiceRadioGroup = 379422;
    // Stored floats may differ slightly from the listed ones, so equality is too strict. The
    // closest choices are 0.1 apart, so at most one can match: 1.004 selects 1.0, while 1.05
    // selects nothing.
    constexpr float choiceMatchTolerance = 0.01f;
    constexpr int releaseNotesHeightPx = 180;
    constexpr int releaseNotesBorderPx = 8;

    const juce::String makerWebsite { "https://glimmerdove.com" };
    const juce::String makerWebsiteLabel { "GLIMMERDOVE.COM" };
    // UTF-8 said outright: the framework reads a plain literal byte by byte, and the "ø" would show as two letters
    const juce::String creditsText { juce::CharPointer_UTF8 ("Made by Ada Quill, Bram Okafor and Lin Sørvik, "
                                                             "with Teo Marchetti on sound.") };

    const juce::String roomsOnText { "Rooms are independent sessions on one network: TAVOs and devices only play with "
                                     "those in their own room. Pick this TAVO's room with ROOM, at the top." };
    const juce::String roomsOffText { "Every TAVO, device and GLIMMERDOVE app on the network plays in one session. "
                                      "Turn rooms on to run several independent sessions on one network." };
    const juce::String logOnText { "TAVO keeps a log on this computer. When something goes wrong, save a report and "
                                   "email it to us: nothing is ever sent automatically. Turning this off deletes the log." };
    const juce::String logOffText { "No log is kept. A report can still be saved, with only what TAVO knows right now." };


    // The parts are compared as numbers, so 1.10.0 counts as newer than 1.9.0, which a comparison
    // of text would get wrong.
    struct Version
    {
        int major = 0, minor = 0, patch = 0;

        // A missing part reads as an empty string and becomes 0, so "1.4" gives 1, 4, 0. Text
        // after the digits is ignored, but a part that starts with a letter gives 0.
        static Version parse (const juce::String& text)
        {
            const auto parts = juce::StringArray::fromTokens (text, ".", "");
            return { parts[0].getIntValue(), parts[1].getIntValue(), parts[2].getIntValue() };
        }

        bool isNewerThan (const Version& o) const
        {
            // The first part that differs decides: 2.0.0 beats 1.9.9 on major alone. Equal
            // versions are not newer.
            return std::tie (major, minor, patch) > std::tie (o.major, o.minor, o.patch);
        }
    };
}

//==============================================================================
juce::String SettingsRoom::formatReleaseNotes (const VersionChecker::ReleaseNotes& releases, const juce::String& buildVersion)
{
    // Lines from the releases newer than the build are merged under three headings, so a user who
    // skipped versions sees what each of them brought. With build 1.2.0 and releases 1.4.0, 1.3.0
    // and 1.2.0, the first two contribute. Within a heading the order follows the list of
    // releases.
    const auto build = Version::parse (buildVersion);
    juce::String added, fixed, notes;

    // Empty lines are dropped so that they leave no bare dash. A list that gets no lines stays
    // empty, and its heading is then left out below.
    const auto collect = [] (juce::String& list, const juce::StringArray& lines)
    {
        for (const auto& line : lines)
            if (line.isNotEmpty())
                list << "  - " << line << "\n";
    };

    for (const auto& release : releases)
    {
        if (! Version { release.major, release.minor, release.patch }.isNewerThan (build))
            continue;

        collect (added, release.newFeatures);
        collect (fixed, release.fixes);
        collect (notes, release.notes);
    }

    juce::String text;

    if (added.isNotEmpty())
        text << "New\n" << added << "\n";

    if (fixed.isNotEmpty())
        text << "Fixed\n" << fixed << "\n";

    if (notes.isNotEmpty())
        text << "Notes\n" << notes;

    // Trimming removes the blank line that a section leaves when no other follows. With nothing
    // newer than the build the result is empty.
    return text.trimEnd();
}

juce::String SettingsRoom::levelText (double x)
{
    // Rounding matters because 100 times a fraction may land just beside the whole number; 0.62
    // gives "LEVEL  62%".
    return "LEVEL  " + juce::String (juce::roundToInt (100.0 * x)) + "%";
}

// The link must start with https in lower case and name exactly the given host, apart from the
// case of A to Z. For the host "shop", the authority "SHOP:8443" passes, while "my.shop" and
// "shop.other" fail on length. An empty host refuses every link.
bool SettingsRoom::isAllowedDownloadLink (const juce::String& link, const juce::String& host)
{
    const juce::String scheme ("https://");

    if (host.isEmpty() || ! link.startsWith (scheme))
        return false;

    // No white space, control characters, user names or back slashes: the host is what a browser would see
    for (auto c : link)
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '@')
            return false;

    const auto rest = link.substring (scheme.length());
    // The authority ends at the first slash, question mark or hash, or at the end of the link.
    // From "shop:443/x?y" this takes "shop:443", and the next step drops the port, so the port
    // plays no part in the decision.
    const auto hostEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = hostEnd < 0 ? rest : rest.substring (0, hostEnd);
    const auto linkHost = authority.upToFirstOccurrenceOf (":", false, false);

    // Letter by letter, folding only A to Z: the framework folds through the C library, which under the user's
    // locale takes a dotless i for an I (another host to a browser) or, in Turkish, an i for a dotted I
    const auto foldAscii = [] (juce::juce_wchar c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };

    // Equal lengths let the loop below walk both strings together while testing for the end of
    // just one.
    if (linkHost.length() != host.length())
        return false;

    for (auto a = linkHost.getCharPointer(), b = host.getCharPointer(); ! a.isEmpty(); ++a, ++b)
        if (foldAscii (*a) != foldAscii (*b))
            return false;

    return true;
}

// The first release in the list supplies the link; versions are not compared here. Without a
// checker or a release the click does nothing.
void SettingsRoom::openDownloadPage()
{
    if (services.updateCheck == nullptr)
        return;

    const auto releases = services.updateCheck->getReleases();

    if (releases.isEmpty())
        return;

    const auto link = releases.getFirst().urlWin.toString (true);

    // The link comes from the release data, so it is checked before it goes to the system's
    // opener. A refusal is written to the log and shows no alert.
    if (! isAllowedDownloadLink (link, services.downloadHost))
    {
        gd_networking::Diagnostics::log ("Update: refused to open the release link "
                                         + gd_networking::Diagnostics::receivedText (link)
                                         + " (only https on " + services.downloadHost + ")");
        return;
    }

    openLink ("Download", link);
}

void SettingsRoom::openLink (const juce::String& title, const juce::String& link)
{
    // A desktop with no opener, or one that would not run, opens nothing: the user is told where the link leads
    if (! services.open || ! services.open (link))
        tavoui::Modal::alert (*this, title, "It wouldn't open from here. It is at " + link);
}

//==============================================================================
void SettingsRoom::buildUpdatesSection()
{
    // This lays out the widgets and connects them. refreshUpdates() supplies the status text and
    // decides whether the download row and the notes show.
    addSection (settingsColumn, updatesBody, updatesHeader, "UPDATES", settingsAccordion, {});
    placeText (updatesBody, updateStatus);
    tavoui::FrameRef (&downloadButton).role (2);
    downloadButton.onClick = [this] { openDownloadPage(); };
    placeActionRow (updatesBody, downloadRow, { &downloadButton });

    releaseNotes.setMultiLine (true, true);
    releaseNotes.setReadOnly (true);
    releaseNotes.setCaretVisible (false);
    releaseNotes.setFont (tavoui::font (2, false));
    releaseNotes.setBorder ({ releaseNotesBorderPx, releaseNotesBorderPx, releaseNotesBorderPx, releaseNotesBorderPx });
    releaseNotes.setColour (juce::TextEditor::backgroundColourId, paletteColour (1));
    releaseNotes.setColour (juce::TextEditor::textColourId, paletteColour (7));
    // The focused outline is transparent too, otherwise a click into the notes would draw a border
    // around them.
    releaseNotes.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    releaseNotes.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // The height is fixed, so long notes scroll inside the box and do not stretch the section.
    tavoui::place (updatesBody, releaseNotes).width (tavoui::fillSize).height (tavoui::fixedSize (releaseNotesHeightPx));

    placeSwitch (updatesBody, updateSwitch);
    updateSwitch.onChange = [this] (bool on) { settings.setProperty (checkForUpdatesKey, on, nullptr); };
}

// The download row and notes show when the checker has a result and that result is a newer
// version. In the other case both are hidden and the button loses the version number from an
// earlier call. The method can run again whenever the checker's state changes.
void SettingsRoom::refreshUpdates()
{
    const auto* check = services.updateCheck;
    const auto version = getVersionString();

    if (check != nullptr && check->hasResult() && check->isNewerVersionAvailable())
    {
        const auto latest = check->getLatestVersionText();
        updateStatus.setText ("TAVO " + latest + " is out (this is v" + version + ").", 6);
        downloadButton.setButtonText ("DOWNLOAD " + latest);
        downloadRow.setVisible (true);
        releaseNotes.setVisible (true);
        // The false argument keeps the editor from sending a text change message for text set by
        // the program.
        releaseNotes.setText (formatReleaseNotes (check->getReleases(), version), false);
    }
    else
    {
        // A check that got no answer knows nothing of newer releases: it must not read as being up to date
        const auto failed = check != nullptr && check->hasFailed();
        updateStatus.setText (failed ? "TAVO v" + version + ". The update server could not be reached."
                                     : "TAVO v" + version + " is up to date.", 7);
        downloadButton.setButtonText ("DOWNLOAD");
        downloadRow.setVisible (false);
        releaseNotes.setVisible (false);
    }

    // A setting that was never saved reads as on.
    updateSwitch.setOn ((bool) settings.getProperty (checkForUpdatesKey, true));

    // Hiding rows and changing text alter the section's height, so a visible room is laid out
    // again. A hidden one skips the work.
    if (isVisible())
        layoutRoom();
}

//==============================================================================
void SettingsRoom::buildChoiceRow (tavoui::Frame& row, Prose& label, tavoui::Frame& group,
                                   juce::OwnedArray<juce::TextButton>& buttons, const juce::String& rowTitle,
                                   const juce::StringArray& texts, const std::vector<float>& values,
                                   std::function<void (float)> SettingsRoom::* chosen)
{
    using namespace tavoui;
    // texts and values run in parallel: entry i of one belongs to entry i of the other, so values
    // must be at least as long. chosen points to the member that holds the callback, not to a
    // copy, so a callback assigned after the row was built is still found at click time.
    frame (row);
    place (displayBody, row).row().gap (2).flush (true).align (Align::start, Align::centre)
                            .width (fillSize).height (fixedSize (28));
    label.text = rowTitle;
    label.justification = juce::Justification::centredLeft;
    place (row, label).width (fixedSize (90)).height (fixedSize (28));
    frame (group);
    place (row, group).row().gap (0).align (Align::start, Align::centre).width (fitSize).height (fixedSize (28));
    group.onPaint = [] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (paletteColour (0));
        g.fillRoundedRectangle (area.toFloat(), 6.0f);
    };

    for (int i = 0; i < texts.size(); ++i)
    {
        // The array owns the button and keeps the order of values, which refreshDisplay() relies
        // on. The button holds its own click handler, so the pointer captured there lives as long
        // as the handler.
        auto* button = buttons.add (new juce::TextButton (texts[i]));
        button->setRadioGroupId (choiceRadioGroup);
        // A JUCE button does not change its toggle state on a click by default, and the radio
        // group works on that state.
        button->setClickingTogglesState (true);
        FrameRef (button).role (7);
        const auto value = values[(size_t) i];
        button->onClick = [this, button, chosen, value]
        {
            // Only the choice clicked on: the one the radio group turns off hears a click as well
            if (! button->getToggleState())
                return;

            if (const auto& callback = this->*chosen)
                callback (value);
        };
        place (group, *button).width (fixedSize (40)).height (fixedSize (22));
    }
}

void SettingsRoom::buildDisplaySection()
{
    using namespace tavoui;
    // The OpenGL choice is written to the settings here. Scale and gamma leave through
    // onScaleChosen and onGammaChosen instead, and come back through getScale and getGamma in
    // refreshDisplay().
    addSection (settingsColumn, displayBody, displayHeader, "DISPLAY", settingsAccordion, {});

    placeSwitch (displayBody, openGLSwitch);
    openGLSwitch.onChange = [this] (bool on) { settings.setProperty (enableOpenGLKey, on, nullptr); };

    // The values must be filled before the rows are built and must match the labels by position:
    // "75" stands for 0.75. A new choice needs an entry in both lists.
    scaleValues = { 0.5f, 0.75f, 1.0f, 1.25f };
    gammaValues = { 0.8f, 0.9f, 1.0f, 1.1f, 1.2f, 1.3f, 1.4f };
    buildChoiceRow (scaleRow, scaleLabel, scaleGroup, scaleChoices, "UI scale", { "50", "75", "100", "125" },
                    scaleValues, &SettingsRoom::onScaleChosen);
    buildChoiceRow (gammaRow, gammaLabel, gammaGroup, gammaChoices, "Gamma",
                    { "0.8", "0.9", "1.0", "1.1", "1.2", "1.3", "1.4" }, gammaValues, &SettingsRoom::onGammaChosen);

    // Sample widgets to judge scale and gamma by; none of them changes a setting
    framedPanel (previewPanel).row().align (Align::start, Align::centre);
    place (displayBody, previewPanel).width (fillSize).height (fitSize);

    levelLabel.font = tavoui::font (3, false);
    levelLabel.justification = juce::Justification::centredRight;
    levelLabel.text = levelText (0.62);
    place (previewPanel, levelLabel).width (fixedSize (76)).height (fixedSize (28));

    previewKnob.setRange (0.0f, 1.0f, 0.5f, {}, {}, 0.0);
    previewKnob.setDialStyle (30.0f, 2.5f, juce::Colour (0xffe5669b));
    // The dial starts at the 0.62 the label already shows. Setting it sends no notification, so
    // the two starting values have to be kept equal by hand.
    previewKnob.getDial().setValue (0.62, juce::dontSendNotification);
    previewKnob.onValueChange = [this] (double value) { levelLabel.setText (levelText (value), 7); };
    place (previewPanel, previewKnob).width (fixedSize (34)).height (fixedSize (34));

    FrameRef (&previewButton).role (1);
    place (previewPanel, previewButton).width (fitSize).minWidth (88).height (fixedSize (28));
    FrameRef (&previewOn).role (2);
    place (previewPanel, previewOn).width (fitSize).minWidth (56).height (fixedSize (28));

    previewSegments.labels = { "GESTURE", "CHOKES" };
    previewSegments.outlined = true;
    // The handler moves the selection itself, which is all this sample does.
    previewSegments.onSelect = [this] (int index) { previewSegments.setSelected (index); };
    place (previewPanel, previewSegments).width (fitSize).height (fixedSize (22));

    previewSwitch.setOn (true);
    place (previewPanel, previewSwitch).width (fitSize).height (fixedSize (24));
}

// A missing getter counts as 1.0, which selects "100" for scale and "1.0" for gamma.
void SettingsRoom::refreshDisplay()
{
    openGLSwitch.setOn ((bool) settings.getProperty (enableOpenGLKey, true));
    const auto scale = getScale ? getScale() : 1.0f;
    const auto gamma = getGamma ? getGamma() : 1.0f;

    const auto show = [] (juce::OwnedArray<juce::TextButton>& buttons, const std::vector<float>& values, float current)
    {
        // The buttons change without notification, so showing the current value does not run the
        // choice callbacks. A current value of 0.75 is 0.25 away from 0.5 and 1.0 and lights just
        // its own button. If nothing is within the tolerance, the whole row is off.
        for (int i = 0; i < buttons.size(); ++i)
            buttons[i]->setToggleState (std::abs (values[(size_t) i] - current) < choiceMatchTolerance,
                                        juce::dontSendNotification);
    };

    show (scaleChoices, scaleValues, scale);
    show (gammaChoices, gammaValues, gamma);
}

//==============================================================================
void SettingsRoom::buildSessionSection()
{
    addSection (settingsColumn, sessionBody, sessionHeader, "SESSION", settingsAccordion, {});
    placeSwitch (sessionBody, sessionSwitch);
    placeText (sessionBody, sessionText);

    sessionSwitch.onChange = [this] (bool on)
    {
        // The flag is stored before the processor is told, because the processor reads the stored
        // state.
        gd_networking::SessionRooms::setEnabled (on);

        // The processor takes the flag as the file now reads, and tells its listeners when it changed
        if (services.sessionRoomsMayHaveChanged)
            services.sessionRoomsMayHaveChanged();

        // The section is filled from the state read back, so the switch shows what took effect and
        // not merely what was clicked.
        refreshSession();
    };
}

bool SettingsRoom::areRoomsEnabled() const
{
    // The service's answer takes precedence when its callback is set; otherwise the stored flag is
    // read directly.
    return services.areSessionRoomsEnabled ? services.areSessionRoomsEnabled() : gd_networking::SessionRooms::isEnabled();
}

// This picks up a change made outside this section. While the state matches what is shown it
// touches no widget and starts no layout, so it suits repeated calls.
void SettingsRoom::refreshRoomsSection()
{
    if (areRoomsEnabled() != roomsShownEnabled)
        refreshSession();
}

void SettingsRoom::refreshSession()
{
    const auto on = areRoomsEnabled();
    // Remembered so that refreshRoomsSection() can tell whether the section is out of date.
    roomsShownEnabled = on;
    sessionSwitch.setOn (on);
    sessionText.setText (on ? roomsOnText : roomsOffText, 7);

    if (isVisible())
        layoutRoom();
}

//==============================================================================
void SettingsRoom::buildHelpSection()
{
    // helpButtons owns the four buttons; the local pointers serve to connect and place them.
    addSection (settingsColumn, helpBody, helpHeader, "HELP", settingsAccordion, {});

    auto* guide = helpButtons.add (new juce::TextButton ("USER GUIDE"));
    auto* tour = helpButtons.add (new juce::TextButton ("QUICK TOUR"));
    auto* topicsButton = helpButtons.add (new juce::TextButton ("HELP TOPICS"));
    auto* website = helpButtons.add (new juce::TextButton (makerWebsiteLabel));

    guide->onClick = [this] { openUserGuide(); };
    tour->onClick = [this]
    {
        // The room closes before the tour starts, so it does not cover what the tour points at.
        close();

        if (onStartQuickTour)
            onStartQuickTour();
    };
    topicsButton->onClick = [this] { showHelp(); };
    // This link is a constant of the program, so it goes straight to openLink() without the host
    // check that release links get.
    website->onClick = [this] { openLink ("Website", makerWebsite); };

    placeActionRow (helpBody, helpRow, { guide, tour, topicsButton, website });
}

//==============================================================================
void SettingsRoom::buildDiagnosticsSection()
{
    addSection (settingsColumn, diagnosticsBody, diagnosticsHeader, "DIAGNOSTICS", settingsAccordion, {});
    placeSwitch (diagnosticsBody, logSwitch);
    placeText (diagnosticsBody, diagnosticsText);
    placeActionRow (diagnosticsBody, diagnosticsRow, { &reportButton });

    logSwitch.onChange = [this] (bool on)
    {
        gd_networking::Diagnostics::setEnabled (on);
        // The switch and its text are filled from Diagnostics::isEnabled(), so they follow the
        // state it reports after the change.
        refreshDiagnostics();
    };

    reportButton.onClick = [this]
    {
        if (! services.saveDiagnosticReport)
            return;

        // The answer may come after the room has been destroyed. The SafePointer then reads null,
        // where a captured this would dangle.
        juce::Component::SafePointer<SettingsRoom> room (this);
        services.saveDiagnosticReport ([room] (const juce::String& reportTitle, const juce::String& message, bool)
        {
            // An answer with neither a title nor a message has nothing to tell the user, so no
            // alert opens.
            if (room != nullptr && (reportTitle.isNotEmpty() || message.isNotEmpty()))
                tavoui::Modal::alert (*room, reportTitle, message);
        });
    };
}

void SettingsRoom::refreshDiagnostics()
{
    const auto on = gd_networking::Diagnostics::isEnabled();
    logSwitch.setOn (on);
    // The text changes with the switch because it says what turning the log off does, or what a
    // report still holds without one.
    diagnosticsText.setText (on ? logOnText : logOffText, 7);

    if (isVisible())
        layoutRoom();
}

//==============================================================================
void SettingsRoom::buildCreditsSection()
{
    // These texts are constant, so the section is filled once here and has no refresh method.
    addSection (settingsColumn, creditsBody, creditsHeader, "CREDITS", settingsAccordion, {});
    creditsTitle.setText ("A plugin by GLIMMERDOVE:", 6);
    creditsLine.setText (creditsText, 7);
    placeText (creditsBody, creditsTitle);
    placeText (creditsBody, creditsLine);
}
