#include "FingerloomDaemonApplication.h"

#include <gd_networking/Diagnostics.h>
#include <tavoui/PanelDrawing.h>

#include <iostream>

namespace
{
    const juce::Colour menuBackground (0xff18181a);
    constexpr float menuCorner = 6.0f;
    constexpr juce::uint8 menuOutlineAlpha = 0x10;
    constexpr int themeReadTimeoutMs = 1000;
}

//==============================================================================
void BridgeLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto area = juce::Rectangle<int> (width, height).toFloat();
    g.setColour (menuBackground);
    g.fillRoundedRectangle (area, menuCorner);
    g.setColour (juce::Colours::white.withAlpha (menuOutlineAlpha));
    tavoui::strokeRoundedRectInside (g, area, menuCorner, 1.0f);
}

//==============================================================================
juce::PopupMenu TrayMenu::build (MainComponent* mainComponent)
{
    juce::PopupMenu menu;

    if (mainComponent != nullptr && mainComponent->areSessionRoomsEnabled())
    {
        juce::PopupMenu rooms;

        for (int id = firstRoomId; id <= lastRoomId; ++id)
        {
            const auto room = id - firstRoomId + 1;
            rooms.addItem (id, mainComponent->roomMenuLabel (room), true, room == mainComponent->getRoom());
        }

        menu.addSubMenu ("Room " + juce::String (mainComponent->getRoom()), rooms);
        menu.addSeparator();
    }

    menu.addItem (diagnosticsLogId, "Keep a diagnostics log", true, gd_networking::Diagnostics::isEnabled());
    menu.addItem (saveReportId, "Save diagnostic report...", mainComponent != nullptr);
    menu.addSeparator();
    menu.addItem (quitId, "Quit");
    return menu;
}

void TrayMenu::handleResult (int itemId, MainComponent* mainComponent, const std::function<void()>& quit)
{
    if (itemId == quitId)
    {
        if (quit)
            quit();
    }
    else if (itemId == diagnosticsLogId)
    {
        gd_networking::Diagnostics::setEnabled (! gd_networking::Diagnostics::isEnabled());
    }
    else if (itemId == saveReportId)
    {
        if (mainComponent != nullptr)
            gd_networking::Diagnostics::chooseAndSaveReport (*mainComponent, nullptr);
    }
    else if (itemId >= firstRoomId && itemId <= lastRoomId)
    {
        if (mainComponent != nullptr)
            mainComponent->setRoom (itemId - firstRoomId + 1);
    }
}

//==============================================================================
bool DesktopTheme::isLightScheme (const juce::String& colourSchemeSetting)
{
    return colourSchemeSetting.trim().unquoted() == "prefer-light";
}

bool DesktopTheme::isSystemLightTheme()
{
    juce::ChildProcess reader;

    if (! reader.start (juce::StringArray { "gsettings", "get", "org.gnome.desktop.interface", "color-scheme" },
                        juce::ChildProcess::wantStdOut))
        return false;

    // Its end is waited for before its output is read: the read waits for the output to close, which a tool
    // that hangs never does, and held the message thread for as long as it hung
    if (! reader.waitForProcessToFinish (themeReadTimeoutMs))
    {
        reader.kill();
        reader.waitForProcessToFinish (themeReadTimeoutMs);     // reaped, not left as a zombie
        return false;
    }

    return reader.getExitCode() == 0 && isLightScheme (reader.readAllProcessOutput());
}

//==============================================================================
FingerloomDaemonApplication::MainWindow::MainWindow (const juce::String& name, juce::Colour background)
    : DocumentWindow (name, background, DocumentWindow::allButtons, false)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());

    // Added to the desktop only once complete: added at construction, the window came up mapped
    addToDesktop();
}

//==============================================================================
FingerloomDaemonApplication::TaskbarIcon::TaskbarIcon (std::function<MainComponent*()> getMain, std::function<void()> toggle,
                                                       std::function<void()> quitApp, std::function<bool()> isLight,
                                                       std::function<bool()> trayStarted)
    : getMainComponent (std::move (getMain)), toggleWindow (std::move (toggle)), quit (std::move (quitApp)),
      readLightTheme (std::move (isLight)), hasTrayStarted (std::move (trayStarted)), sourceImage (makeSourceImage())
{
    updateIcon();
    setIconTooltip ("GLIMMERDOVE");
    themeTimer.startTimer (themeIntervalMs);
}

FingerloomDaemonApplication::TaskbarIcon::~TaskbarIcon()
{
    themeTimer.stopTimer();
    stopTimer();
    masterReference.clear();
}

juce::Image FingerloomDaemonApplication::TaskbarIcon::makeSourceImage()
{
    // A five-pin MIDI socket: its shape is all the alpha channel carries
    juce::Image image (juce::Image::ARGB, sourceSize, sourceSize, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);

    const auto centre = juce::Point<float> (sourceSize, sourceSize) * 0.5f;
    juce::Path ring;
    ring.addEllipse (juce::Rectangle<float> (440.0f, 440.0f).withCentre (centre));
    g.strokePath (ring, juce::PathStrokeType (48.0f));

    g.fillRect (juce::Rectangle<float> (80.0f, 44.0f).withCentre (centre.translated (0.0f, -170.0f)));

    for (const auto angle : { -90.0f, -45.0f, 0.0f, 45.0f, 90.0f })
    {
        const auto radians = juce::degreesToRadians (angle + 90.0f);
        const auto pin = centre + juce::Point<float> (-std::cos (radians), std::sin (radians)) * 120.0f;
        g.fillEllipse (juce::Rectangle<float> (64.0f, 64.0f).withCentre (pin));
    }

    return image;
}

juce::Image FingerloomDaemonApplication::TaskbarIcon::makeIconImage (const juce::Image& source, double displayScale, bool light)
{
    const auto size = std::max (baseIconSize, juce::roundToInt (baseIconSize * displayScale));
    auto image = source.convertedToFormat (juce::Image::ARGB);

    // Halved step by step: one large step would skip most of the source's pixels
    while (image.getWidth() > 2 * size)
        image = image.rescaled (image.getWidth() / 2, image.getHeight() / 2, juce::Graphics::highResamplingQuality);

    if (image.getWidth() != size || image.getHeight() != size)
        image = image.rescaled (size, size, juce::Graphics::highResamplingQuality);

    image = image.createCopy();
    const auto tint = light ? juce::Colours::black : juce::Colours::white;
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            pixels.setPixelColour (x, y, tint.withAlpha (pixels.getPixelColour (x, y).getAlpha()));

    return image;
}

void FingerloomDaemonApplication::TaskbarIcon::updateIcon()
{
    lightTheme = readLightTheme != nullptr && readLightTheme();

    auto scale = 1.0;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = display->scale;

    workingImage = makeIconImage (sourceImage, scale, lightTheme);
    setIconImage (workingImage, workingImage);
}

void FingerloomDaemonApplication::TaskbarIcon::ThemeTimer::timerCallback()
{
    const auto light = owner.readLightTheme != nullptr && owner.readLightTheme();

    // The framework asks only the notification area there is when the image is handed over to dock the icon: one
    // that started after us (the bridge started with the session, before the desktop's panel) or started again
    // never heard of it, and with the window hidden the icon is the only way to reach the bridge
    const auto trayStarted = owner.hasTrayStarted != nullptr && owner.hasTrayStarted();

    if (light != owner.lightTheme || trayStarted)
        owner.updateIcon();
}

void FingerloomDaemonApplication::TaskbarIcon::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        startTimer (menuDelayMs);
    else if (toggleWindow != nullptr)
        toggleWindow();
}

void FingerloomDaemonApplication::TaskbarIcon::timerCallback()
{
    stopTimer();
    showTrayMenu();
}

void FingerloomDaemonApplication::TaskbarIcon::showTrayMenu()
{
    TrayMenu::build (getMainComponent()).showMenuAsync (juce::PopupMenu::Options(),
        [weak = juce::WeakReference<TaskbarIcon> (this)] (int itemId)
        {
            if (auto* self = weak.get())
                TrayMenu::handleResult (itemId, self->getMainComponent(), self->quit);
        });
}

//==============================================================================
void FingerloomDaemonApplication::initialise (const juce::String& commandLine)
{
    if (commandLine.contains (removePortOption))
    {
        // The port is a JACK port of the running bridge's own client and ends with it: with no bridge running
        // there is nothing to remove. A running bridge is left alone and the caller told why.
        if (instanceChannel.isAnotherInstanceRunning())
        {
            std::cerr << "GLIMMERDOVE is running: its MIDI port \"" << VirtualMidiPort::portName
                      << "\" goes when it quits. Quit it first (tray menu: Quit)." << std::endl;
            setApplicationReturnValue (1);
        }

        quit();
        return;
    }

    if (! instanceChannel.becomePrimary())
    {
        if (! instanceChannel.sendToPrimary (commandLine))
        {
            std::cerr << "GLIMMERDOVE is running but didn't answer." << std::endl;
            setApplicationReturnValue (1);
        }

        quit();
        return;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    mainWindow = std::make_unique<MainWindow> (getApplicationName(),
                                               lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId));

    taskbarIcon = std::make_unique<TaskbarIcon> ([this] { return getMainComponent(); },
                                                 [this]
                                                 {
                                                     if (mainWindow == nullptr)
                                                         return;

                                                     if (mainWindow->isVisible())
                                                         mainWindow->setVisible (false);
                                                     else
                                                         showMainWindow();
                                                 },
                                                 [this] { systemRequestedQuit(); });

    instanceChannel.startListening ([this] (const juce::String& otherCommandLine) { anotherInstanceStarted (otherCommandLine); });
}

void FingerloomDaemonApplication::shutdown()
{
    taskbarIcon.reset();
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void FingerloomDaemonApplication::anotherInstanceStarted (const juce::String&)
{
    showMainWindow();
}

void FingerloomDaemonApplication::showMainWindow()
{
    if (mainWindow == nullptr)
        return;

    mainWindow->setVisible (true);
    mainWindow->toFront (true);
}

MainComponent* FingerloomDaemonApplication::getMainComponent() const
{
    return mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr;
}
