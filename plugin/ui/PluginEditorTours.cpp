// The guided tours: the help tours of the settings room, the first-run demo and its two closing steps

#include "PluginEditor.h"

#include <core/ApplicationFolders.h>
#include <core/Identifiers.h>
#include <core/PluginProcessor.h>
#include <model/FactoryPresets.h>
#include <model/Settings.h>

#include <tavoui/Tour.h>

namespace
{
    // What a step points at, by its kind
    enum TourTarget
    {
        noTarget = 0,
        diceButton = 1,
        instrumentsSchematic = 2,
        firstSchematicRow = 3,
        firstCardPart = 4,
        lastCardPart = 8,
        lockSwitch = 9,
        playgroundQuantize = 10,
        playSurface = 11,
        samplesLibrary = 12,
        instrumentsLibrary = 13,
        devicesColumn = 14,
        devicesSurface = 15,
        routeSwitch = 16,
        library = 17,
        pageHost = 18,
        inspectorPanel = 19,
        helpButton = 20
    };

    // How a step ends
    enum TourAdvance
    {
        withNext = 0,
        onTargetClick = 1,
        onUnlock = 2,
        onInstrumentOpen = 3,
        onDeviceConnected = 4,
        onDawRec = 5
    };

    juce::StringArray doneTourNames (const Settings& settings)
    {
        juce::StringArray names;
        names.addTokens (settings.tree.getProperty (StateIds::helpToursDone).toString(), tourNameSeparator, {});
        names.removeEmptyStrings();
        return names;
    }
}

//==============================================================================
void PluginEditor::TourClickWatch::mouseDown (const juce::MouseEvent& event)
{
    if (targets == nullptr || event.originalComponent == nullptr)
        return;

    for (auto* target : targets())
        if (target != nullptr && (target == event.originalComponent || target->isParentOf (event.originalComponent)))
            clicked = true;
}

//==============================================================================
bool PluginEditor::isHelpTourDone (int tour) const
{
    const auto& tours = tavoui::tourCatalogue();

    if (tour < 0 || tour >= (int) tours.size())
        return false;

    return doneTourNames (*settings).contains (tours[(size_t) tour].title);
}

void PluginEditor::markTourDone (const juce::String& name)
{
    auto names = doneTourNames (*settings);

    if (names.contains (name))
        return;

    names.add (name);
    settings->tree.setProperty (StateIds::helpToursDone, names.joinIntoString (tourNameSeparator), nullptr);
    settings->save();
}

bool PluginEditor::isKnownDeviceConnected()
{
    const auto devices = processor.getKnownDevices();
    return std::any_of (devices.begin(), devices.end(), [] (const PluginProcessor::DeviceInfo& d) { return d.connected; });
}

juce::Array<juce::Component*> PluginEditor::tourTargets (int kind)
{
    switch (kind)
    {
        case lockSwitch:        return { &mainLayer.getModeSwitch() };
        case playSurface:
        case devicesSurface:    return { &mainLayer.getTouchField() };
        case devicesColumn:     return { &mainLayer.getInspectorHead(), &mainLayer.getDevicesPanel() };
        case routeSwitch:       return { &mainLayer.getRouteSwitch() };
        case helpButton:        return { &mainLayer.getHelpButton() };
        default:                break;
    }

    // The instrument inspector, its schematic and cards and the library are not part of this editor: their steps
    // show without a target
    return {};
}

tavoui::OnboardingOverlay::Step PluginEditor::makeTourStep (const tavoui::Tour& tour, const tavoui::TourStep& source)
{
    tavoui::OnboardingOverlay::Step step;
    step.title = source.title.isNotEmpty() ? source.title : tour.title;
    step.text = source.text;
    step.note = source.note;
    step.showAppCodes = source.showAppCodes;
    step.showSkip = true;

    const auto kind = source.target;
    const auto weak = juce::WeakReference<PluginEditor> (this);

    if (kind != noTarget)
    {
        step.targetComponents = [weak, kind]
        {
            return weak != nullptr ? weak->tourTargets (kind) : juce::Array<juce::Component*>();
        };

        // No schematic row nor card to point at: an empty area
        if (kind == firstSchematicRow)
            step.targetBoundsFor = [] (juce::Component&) { return juce::Rectangle<int>(); };
    }

    const auto closesDevices = kind == playgroundQuantize || kind == inspectorPanel || kind == helpButton;
    const auto opensDevices = kind == devicesColumn || kind == devicesSurface;
    const auto clickTargets = step.targetComponents;

    step.onEnter = [weak, closesDevices, opensDevices, clickTargets] (tavoui::OnboardingOverlay&)
    {
        if (weak == nullptr)
            return;

        auto& layer = weak->mainLayer;

        if (closesDevices && layer.isDevicesMode())
            layer.setDevicesMode (false);

        if (opensDevices && ! layer.isDevicesMode())
            layer.setDevicesMode (true);

        weak->tourClickWatch.targets = clickTargets;
        weak->tourClickWatch.clicked = false;
    };

    if (source.wait != withNext)
    {
        // A gated step ends by itself once it is done; its target takes clicks through the hole meanwhile
        step.autoAdvance = 1;
        step.targetClickable = true;

        switch (source.wait)
        {
            case onTargetClick:
                step.isDone = [weak] { return weak != nullptr && weak->tourClickWatch.clicked; };
                break;
            case onUnlock:
                step.isDone = [weak] { return weak != nullptr && weak->mainLayer.getEditOverlay().getMode() == 1; };
                break;
            case onDeviceConnected:
                step.isDone = [weak] { return weak != nullptr && weak->isKnownDeviceConnected(); };
                break;
            case onDawRec:
                step.isDone = [weak] { return weak != nullptr && weak->processor.getConnectionMode() == 1; };
                break;
            case onInstrumentOpen:
            default:
                step.isDone = [] { return false; };     // no instrument inspector to open one in: Skip ends it
                break;
        }
    }

    return step;
}

void PluginEditor::startHelpTour (int tour, bool force)
{
    const auto& tours = tavoui::tourCatalogue();

    if (tour < 0 || tour >= (int) tours.size())
        return;

    if (settingsRoom.isVisible())
        settingsRoom.close();

    const auto& chosen = tours[(size_t) tour];
    std::vector<tavoui::OnboardingOverlay::Step> steps;

    for (const auto& s : chosen.steps)
        steps.push_back (makeTourStep (chosen, s));

    const auto name = chosen.title;
    showTour (force, [this, name] { markTourDone (name); },
              [steps] (tavoui::OnboardingOverlay& overlay) { overlay.start (steps); });
}

void PluginEditor::showTour (bool force, std::function<void()> onFinish,
                             std::function<void (tavoui::OnboardingOverlay&)> setup)
{
    onboarding.reset();

    tavoui::OnboardingOverlay::Context context;
    context.condition = [this] { return isKnownDeviceConnected(); };
    onboarding = std::make_unique<tavoui::OnboardingOverlay> (context);
    auto* overlay = onboarding.get();

    onboarding->onClosed = [this, force, overlay]
    {
        if (force)
        {
            settings->tree.setProperty (StateIds::onboardingCompleted, true, nullptr);
            settings->save();
        }

        juce::Desktop::getInstance().removeGlobalMouseListener (&tourClickWatch);
        updateSurfaces (isWindowOpen());

        juce::MessageManager::callAsync ([weak = juce::WeakReference<PluginEditor> (this), overlay]
        {
            if (weak != nullptr && weak->onboarding.get() == overlay)
            {
                weak->onboarding.reset();
                weak->updateSurfaces (weak->isWindowOpen());
            }
        });
    };

    onboarding->onFinished = std::move (onFinish);

    onboarding->setAlwaysOnTop (true);
    addAndMakeVisible (*onboarding);
    onboarding->setBounds (getLocalBounds());
    juce::Desktop::getInstance().addGlobalMouseListener (&tourClickWatch);

    setup (*onboarding);
    updateSurfaces (isWindowOpen());
}

void PluginEditor::startDemoIfFirstRun (bool force)
{
    if ((bool) settings->tree.getProperty (StateIds::onboardingCompleted, false))
        return;

    if (onboarding != nullptr)
        return;

    if (! force && (isWindowOpen() || settingsRoom.isVisible()))
        return;

    // An empty playground gets the demo's map; a missing preset file is skipped
    if (const auto own = processor.findOwnPlugin(); own.isValid() && own.getNumChildren() == 0)
        FactoryPresets::selectFactoryPreset (processor, FactoryPresets::welcomePresetName);

    startHelpTour (0, true);
}

void PluginEditor::showDemoEndIfPending (bool force)
{
    if (! force && (isWindowOpen() || settingsRoom.isVisible()))
        return;

    if (! processor.lessonFinished.exchange (false))
        return;

    showTour (false, nullptr, [] (tavoui::OnboardingOverlay& overlay)
    {
        std::vector<tavoui::OnboardingOverlay::Step> steps (2);

        steps[0].title = "Make it your own";
        steps[0].text = "That's the demo! To build your own kit, drag instruments from the browser onto the map, one at a time.";
        steps[0].targetKind = 2;     // the overlay's library panel
        steps[0].showSkip = false;

        // Without a dice in this editor to click, the last step ends with its button rather than wait for one
        steps[1].title = "Start fresh";
        steps[1].text = "Or let TAVO roll one for you: click on the dice for a new, random kit, then play it straight from your device.";
        steps[1].targetKind = 3;     // the overlay's dice button
        steps[1].showSkip = false;

        overlay.start (steps);
    });
}
