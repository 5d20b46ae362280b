#pragma once

#include "TubeLogo.h"

#include <gd_networking/Diagnostics.h>
#include <gd_touchfield/TouchField.h>
#include <model/Settings.h>
#include <model/VersionChecker.h>
#include <tavoui/Clickable.h>
#include <tavoui/Frame.h>
#include <tavoui/Knob.h>
#include <tavoui/Scroller.h>
#include <tavoui/SegmentBar.h>
#include <tavoui/Switch.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PluginProcessor;

/** A drawable parsed from SVG text in memory (its first length bytes, or all of it for a negative length); null
    when the text does not parse */
std::unique_ptr<juce::Drawable> makeDrawableFromSvg (const char* text, int length);

/** The product wordmark, drawn white */
std::unique_ptr<juce::Drawable> makeWordmarkDrawable();

/** The full-window page the editor lays over everything for settings and help: a column of collapsible sections
    (SETTINGS: UPDATES, DISPLAY, SESSION, HELP, DIAGNOSTICS, CREDITS; or HELP: one per tour topic and the user
    guide) beside a lit backdrop on which the tube logo floats. Built once by the editor, hidden; message thread,
    except the logo's hover input, which the OpenGL thread reads under the logo's lock. */
class SettingsRoom final : public tavoui::Frame
{
public:
    /** What the room reads and calls outside itself; the editor fills it from the processor (servicesFor), tests
        from their own fixtures. */
    struct Services
    {
        /** The update check; none makes the room say the build is up to date */
        const VersionChecker* updateCheck = nullptr;

        /** The processor's cached session-rooms flag, and the re-read of the flag file that updates it (and calls
            the processor's callback on a change) */
        std::function<bool()> areSessionRoomsEnabled;
        std::function<void()> sessionRoomsMayHaveChanged;

        std::function<void (gd_networking::Diagnostics::ReportResultCallback)> saveDiagnosticReport;
        std::function<juce::File()> getFactoryLibraryFolder;

        /** Hands a file path or a web address, as one argument, to the desktop's opener; false when it could not
            be started */
        std::function<bool (const juce::String&)> open;

        /** The one host release links may name (https only) */
        juce::String downloadHost;

        std::function<juce::Time()> now;

        /** Attaches or detaches the backdrop's OpenGL renderer, and tells whether one is attached */
        std::function<void (gd_touchfield::TouchField&, bool)> setBackdropRenderer;
        std::function<bool (const gd_touchfield::TouchField&)> hasBackdropRenderer;

        /** The time-of-day look the backdrop is frozen at (the touch field's sun clock and sky table) */
        std::function<gd_touchfield::PadLightingParams (const gd_touchfield::PadLightingParams&, float, juce::int64)> timeOfDayLook;
    };

    static Services servicesFor (PluginProcessor& processor);

    /** The desktop's opener ("xdg-open") started on its own with the target as its one argument, no shell; true
        once it runs, false when it is missing or could not be run */
    static bool openWithDesktop (const juce::String& target);

    SettingsRoom (gd_touchfield::SystemicProcessor& session, Services services);
    explicit SettingsRoom (PluginProcessor& processor);
    ~SettingsRoom() override;

    //==============================================================================
    // The editor's side
    std::function<void()> onVisibilityChanged;
    std::function<void()> onClosed;
    std::function<void()> onStartQuickTour;
    std::function<void (int)> onStartTour;
    std::function<bool (int)> isTourDone;
    std::function<void (float)> onScaleChosen;
    std::function<void (float)> onGammaChosen;
    std::function<float()> getScale;
    std::function<float()> getGamma;
    std::function<void (const juce::String&)> showNotice;

    /** 2 opens UPDATES; 0 keeps the open section, or opens UPDATES when none is */
    void showSettings (int openSection);
    void showHelp();
    void close();

    /** Lights the backdrop with the look frozen at 00:30 today (on), or takes its renderer away */
    void applyBackdropLighting (bool on, const gd_touchfield::PadLightingParams& look);

    void openUserGuide();
    void openDownloadPage();

    /** The SESSION texts follow the session-rooms flag when it changed since they were shown */
    void refreshRoomsSection();

    //==============================================================================
    /** A text block: one ellipsised line when vertically centred, else wrapped */
    class Prose final : public tavoui::Frame,
                        public juce::SettableTooltipClient
    {
    public:
        Prose();
        void setText (const juce::String& text, int paletteIndex);
        void mouseDoubleClick (const juce::MouseEvent&) override;

        juce::TextLayout makeLayout (float width) const;

        juce::String text;
        juce::Font font;
        int paletteIndex = 7;
        juce::Justification justification { juce::Justification::topLeft };
        std::function<void()> onDoubleClick;
    };

    struct Section
    {
        tavoui::Frame* body = nullptr;
        tavoui::Clickable* header = nullptr;
    };

    struct Accordion
    {
        std::vector<Section> sections;
        tavoui::Frame* open = nullptr;

        int openIndex() const;
    };

    /** One help topic of the HELP page */
    struct TopicEntry
    {
        tavoui::Clickable header;
        tavoui::Frame body, buttonRow;
        Prose description;
        std::vector<std::unique_ptr<tavoui::Frame>> steps;
        std::unique_ptr<tavoui::Frame> codes;
        juce::TextButton tourButton;
    };

    //==============================================================================
    static juce::String formatReleaseNotes (const VersionChecker::ReleaseNotes& releases, const juce::String& buildVersion);
    static juce::String levelText (double x);
    static juce::Colour paletteColour (int index);
    static bool isAllowedDownloadLink (const juce::String& link, const juce::String& host);

    static constexpr int minimumLeftColumnPx = 400;
    static constexpr float backdropShare = 0.34f;
    static constexpr int backdropGapPx = 16;
    static constexpr int minimumLogoAreaPx = 120;
    static constexpr float logoFill = 0.6f;
    static constexpr float backdropExposureFactor = 2.8f;

    //==============================================================================
    // What tests look at
    bool isHelpMode() const noexcept                            { return helpMode; }
    const Accordion& getSettingsAccordion() const noexcept      { return settingsAccordion; }
    const Accordion& getHelpAccordion() const noexcept          { return helpAccordion; }
    int getOpenTopicIndex() const;
    tavoui::Frame& getLeftColumn() noexcept                     { return leftColumn; }
    gd_touchfield::TouchField& getBackdrop() noexcept           { return backdrop; }
    LogoStage& getLogoStage() noexcept                          { return logoStage; }
    bool isLogoShown() const noexcept                           { return logoShown; }
    Prose& getUpdateStatus() noexcept                           { return updateStatus; }
    juce::TextButton& getDownloadButton() noexcept              { return downloadButton; }
    tavoui::Frame& getDownloadRow() noexcept                    { return downloadRow; }
    juce::TextEditor& getReleaseNotes() noexcept                { return releaseNotes; }
    tavoui::Switch& getUpdateSwitch() noexcept                  { return updateSwitch; }
    tavoui::Switch& getOpenGLSwitch() noexcept                  { return openGLSwitch; }
    tavoui::Switch& getSessionSwitch() noexcept                 { return sessionSwitch; }
    Prose& getSessionText() noexcept                            { return sessionText; }
    tavoui::Switch& getLogSwitch() noexcept                     { return logSwitch; }
    juce::OwnedArray<juce::TextButton>& getScaleChoices() noexcept  { return scaleChoices; }
    juce::OwnedArray<juce::TextButton>& getGammaChoices() noexcept  { return gammaChoices; }
    std::vector<std::unique_ptr<TopicEntry>>& getTopics() noexcept  { return topics; }
    juce::TextButton& getUserGuideButton() noexcept             { return userGuideButton; }
    juce::TextButton& getCloseButton() noexcept                 { return closeButton; }
    juce::TextButton& getBackButton() noexcept                  { return backButton; }
    Prose& getVersionLabel() noexcept                           { return versionLabel; }
    Prose& getCreditsLine() noexcept                            { return creditsLine; }
    juce::TextButton& getHelpButton (int index) noexcept        { return *helpButtons[index]; }

    // juce::Component
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void parentSizeChanged() override;

private:
    struct HoverWatch final : juce::MouseListener
    {
        std::function<void (const juce::MouseEvent&)> callback;
        void mouseMove (const juce::MouseEvent& e) override   { callback (e); }
        void mouseEnter (const juce::MouseEvent& e) override  { callback (e); }
        void mouseExit (const juce::MouseEvent& e) override   { callback (e); }
        void mouseDrag (const juce::MouseEvent& e) override   { callback (e); }
    };

    void build();
    void layoutRoom();
    /** Shows the room over the whole editor with the help's column (help) or the settings' column, at its top */
    void showColumn (bool help);
    void fitLeftColumn();
    void fitLogo();
    void hoverMoved (const juce::MouseEvent& e);
    void refreshAccordion (Accordion& accordion);
    void openSection (Accordion& accordion, int index);
    void addSection (tavoui::Frame& parent, tavoui::Frame& body, tavoui::Clickable& header, const juce::String& title,
                     Accordion& accordion, std::function<bool()> isDone);
    void placeActionRow (tavoui::Frame& parent, tavoui::Frame& row, std::initializer_list<juce::Button*> buttons);
    void paintRules (juce::Graphics& g, juce::Component& painter);
    void paintBrandFooter (juce::Graphics& g, juce::Rectangle<int> area);
    void placeText (tavoui::Frame& parent, Prose& prose);
    void placeSwitch (tavoui::Frame& parent, tavoui::Switch& s);
    bool isRendered() const;

    /** Opens the link with the desktop's opener, or says it would not open and where it leads */
    void openLink (const juce::String& title, const juce::String& link);

    // Sections
    void buildUpdatesSection();
    void buildDisplaySection();
    void buildChoiceRow (tavoui::Frame& row, Prose& label, tavoui::Frame& group, juce::OwnedArray<juce::TextButton>& buttons,
                         const juce::String& title, const juce::StringArray& texts, const std::vector<float>& values,
                         std::function<void (float)> SettingsRoom::* chosen);
    void buildSessionSection();
    void buildHelpSection();
    void buildDiagnosticsSection();
    void buildCreditsSection();
    void refreshUpdates();
    void refreshDisplay();
    void refreshSession();
    bool areRoomsEnabled() const;
    bool roomsShownEnabled = false;
    void refreshDiagnostics();

    // Help page
    void buildHelpPage();
    void refreshTourButtons();

    std::shared_ptr<Settings> sharedSettings;
    juce::ValueTree settings;
    Services services;

    LogoStage logoStage;
    HoverWatch hoverWatch;
    gd_touchfield::TouchField backdrop;
    bool logoShown = false;

    tavoui::Frame rootColumn, overlay, headerRow, headerSpacer, title, headerFiller, bodyRow, bodySpacer, leftColumn,
                  settingsColumn, brandFooter, rightFiller, rightFillerInner, rightSpacer, helpColumn;
    tavoui::Scroller scroller;
    Accordion settingsAccordion, helpAccordion;
    bool helpMode = false;

    Prose versionLabel;
    juce::TextButton closeButton { "CLOSE" }, backButton { "< SETTINGS" };
    std::unique_ptr<juce::Drawable> wordmark, makerLogo;

    // UPDATES
    tavoui::Clickable updatesHeader;
    tavoui::Frame updatesBody, downloadRow;
    Prose updateStatus;
    juce::TextButton downloadButton { "DOWNLOAD" };
    juce::TextEditor releaseNotes;
    tavoui::Switch updateSwitch { "Check for updates every day" };

    // DISPLAY
    tavoui::Clickable displayHeader;
    tavoui::Frame displayBody, scaleRow, scaleGroup, gammaRow, gammaGroup, previewPanel;
    Prose scaleLabel, gammaLabel, levelLabel;
    tavoui::Switch openGLSwitch { "Draw the play surface with OpenGL" };
    juce::OwnedArray<juce::TextButton> scaleChoices, gammaChoices;
    std::vector<float> scaleValues, gammaValues;
    Knob previewKnob;
    juce::TextButton previewButton { "BUTTON" }, previewOn { "ON" };
    tavo::ux::SegmentBar previewSegments;
    tavoui::Switch previewSwitch;

    // SESSION
    tavoui::Clickable sessionHeader;
    tavoui::Frame sessionBody;
    tavoui::Switch sessionSwitch { "Enable session rooms" };
    Prose sessionText;

    // HELP
    tavoui::Clickable helpHeader;
    tavoui::Frame helpBody, helpRow;
    juce::OwnedArray<juce::TextButton> helpButtons;

    // DIAGNOSTICS
    tavoui::Clickable diagnosticsHeader;
    tavoui::Frame diagnosticsBody, diagnosticsRow;
    tavoui::Switch logSwitch { "Keep a diagnostics log" };
    Prose diagnosticsText;
    juce::TextButton reportButton { "SAVE DIAGNOSTIC REPORT" };

    // CREDITS
    tavoui::Clickable creditsHeader;
    tavoui::Frame creditsBody;
    Prose creditsTitle, creditsLine;

    // The HELP page
    std::vector<std::unique_ptr<TopicEntry>> topics;
    tavoui::Clickable guideHeader;
    tavoui::Frame guideBody, guideRow;
    Prose guideText;
    juce::TextButton userGuideButton { "OPEN THE USER GUIDE" };
    juce::Image appCodeImages[2];

    std::vector<std::unique_ptr<juce::ChildProcess>> openers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsRoom)
};
