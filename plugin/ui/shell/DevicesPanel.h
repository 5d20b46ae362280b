#pragma once

#include "ViewportOverlay.h"

#include <tavoui/Frame.h>
#include <tavoui/Measurable.h>
#include <tavoui/Scroller.h>

#include <functional>
#include <set>
#include <vector>

/** The DEVICES page: every companion device this instance has met, how each one is connected (Wi-Fi, a USB cable,
    or relayed by a GLIMMERDOVE bridge), and which one's frame the viewport overlay edits. Offline devices can be
    forgotten; with nothing connected an install card tells how to get the app. In DAW REC a box at the top names
    the MIDI channel to record this instance on. Refreshes go on while the page is hidden, so connection tracking
    and the DAW REC notices keep working. Message thread only.
*/
class DevicesPanel final : public juce::Component,
                           private juce::Timer
{
public:
    using DeviceInfo = PluginProcessor::DeviceInfo;

    static constexpr int timerIntervalMs = 33;
    static constexpr int refreshEveryTicks = 15;

    DevicesPanel (PluginProcessor& processor, ViewportOverlay& overlay);
    ~DevicesPanel() override;

    std::function<void()> onClose;
    std::function<void (const juce::String&)> onNotice;
    bool shown = false;

    void refresh();
    void selectDevice (const juce::Uuid& device);
    void rebuildRows();
    void forgetDevice (const juce::Uuid& device);
    void showForgetMenu (const juce::Uuid& device, juce::Point<int> screenPoint);

    juce::String dawRecInstruction() const;

    const std::vector<DeviceInfo>& getDevices() const noexcept    { return devices; }
    const juce::Uuid& getSelected() const noexcept                 { return selected; }
    bool isInstallShown() const noexcept                           { return installShown; }
    juce::String signature;

    //==============================================================================
    class Row final : public juce::Component,
                      public juce::SettableTooltipClient,
                      public tavoui::Measurable
    {
    public:
        Row (DevicesPanel& panel, DeviceInfo device, bool selected);

        static juce::String statusText (const DeviceInfo& device);

        juce::Point<int> measure (tavoui::SizeHint hint) override;
        void resized() override;
        void paint (juce::Graphics&) override;
        void mouseEnter (const juce::MouseEvent&) override     { repaint(); }
        void mouseExit (const juce::MouseEvent&) override      { repaint(); }
        void mouseDown (const juce::MouseEvent&) override;

        const DeviceInfo& getDevice() const noexcept           { return device; }
        bool isSelected() const noexcept                       { return selected; }
        juce::TextButton& getForgetButton() noexcept           { return forgetButton; }

    private:
        bool forgetVisible() const noexcept                    { return selected && ! device.connected; }

        DevicesPanel& panel;
        const DeviceInfo device;
        const bool selected;
        juce::TextButton forgetButton { "FORGET" };
    };

    /** How to get the app: two scan codes, each above its store's badge, and two lines of text */
    class Install final : public juce::Component,
                          public tavoui::Measurable
    {
    public:
        struct Layout
        {
            juce::Rectangle<int> firstText, codes[2], badges[2], wifiIcon, secondText;
            int height = 0;
        };

        static constexpr const char* firstText = "Install the free Glimmerdove Fingerloom app on your phone or tablet";
        static constexpr const char* secondText = "Then put the device on the same Wi-Fi as this computer.";

        static Layout layoutFor (int width);

        juce::Point<int> measure (tavoui::SizeHint hint) override;
        void paint (juce::Graphics&) override;
    };

    const juce::OwnedArray<Row>& getRows() const noexcept      { return rows; }
    juce::TextButton& getConnectButton() noexcept              { return connectButton; }
    juce::TextButton& getCloseButton() noexcept                { return closeButton; }
    Install& getInstallCard() noexcept                         { return installCard; }
    juce::Component& getDawRecBox() noexcept                   { return dawRecBox; }
    juce::Component& getHintLine() noexcept                    { return hintLine; }

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void timerCallback() override;
    void updateDawRecNotice();
    juce::int64 ownChannel() const;
    bool isDawRec() const;
    void fitScroller();
    void paintDawRecLine (juce::Graphics& g, juce::Rectangle<int> area) const;
    void paintHint (juce::Graphics& g, juce::Rectangle<int> area) const;

    PluginProcessor& processor;
    ViewportOverlay& overlay;

    std::vector<DeviceInfo> devices;
    juce::Uuid selected { juce::Uuid::null() };
    bool installShown = false;
    std::set<juce::String> connectedSet;
    std::vector<juce::String> connectionOrder;
    bool initialised = false;

    bool noticeArmed = false;
    bool lastWasDawRec = false;
    juce::int64 lastChannel = -1;     // pluginId + 1, wide: a pluginId at the last int has one beyond it
    int ticks = 0;

    tavoui::Frame dawRecBox, dawRecLine, devicesBox, innerColumn, titleLine, hintLine, listColumn;
    tavoui::Scroller scroller;
    juce::TextButton closeButton { "CLOSE" };
    juce::TextButton connectButton { "CONNECT A DEVICE" };
    Install installCard;
    juce::OwnedArray<Row> rows;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DevicesPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DevicesPanel)
};
