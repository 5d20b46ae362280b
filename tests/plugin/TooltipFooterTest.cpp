// The editor's footer line, which follows the tooltip under the pointer and shows notices and status texts in its
// place: driven by mouse events through a window's peer on the test display, as the system's would come, and painted
// into images.

#include <TestSupport.h>
#include <tavoui/Theme.h>
#include <ui/shell/TooltipFooter.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace footer_test
{
    constexpr int windowWaitMs = 2000;
    // Away from the screen's centre, where a fresh display has its pointer, and from the places other tests leave it
    const juce::Point<int> windowPlace { 1150, 750 };
    // A tick is due at most one interval after a change; the rest is room for a loaded test machine
    constexpr int tickWaitMs = TooltipFooter::tickIntervalMs + 100;

    bool hasDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    }

    /** A control with a tooltip of its own, as the editor's controls are */
    struct Tipped final : juce::Component, juce::SettableTooltipClient {};

    /** A top-level window at a fixed place on the display, with the mouse played through its peer */
    class PointerWindow final : public juce::Component
    {
    public:
        explicit PointerWindow (juce::Rectangle<int> screenBounds)
        {
            setOpaque (true);
            setBounds (screenBounds);
            addToDesktop (0);
            setVisible (true);
            tavo_test::runMessageLoopUntil ([this] { return getPeer() != nullptr && isShowing(); }, windowWaitMs);
            tavo_test::runMessageLoopFor (50);
        }

        void paint (juce::Graphics& g) override    { g.fillAll (juce::Colours::black); }

        /** Window pixels; with the buttons held a press or a drag, without them a move or a release */
        void mouse (juce::Point<float> at, juce::ModifierKeys mods = {})
        {
            time += 20;
            juce::ModifierKeys::currentModifiers = mods;

            if (auto* peer = getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, time);

            tavo_test::runMessageLoopFor (10);
        }

        void hold (juce::Point<float> at)      { mouse (at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)); }

    private:
        juce::int64 time = juce::Time::currentTimeMillis();
    };

    juce::Image paintedImage (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }

    int colourDistance (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue())
             + std::abs (a.getAlpha() - b.getAlpha());
    }

    /** Where the image differs from the background, and the pixel that differs most: the core of a glyph */
    struct Ink
    {
        juce::Rectangle<int> area;
        juce::Colour strongest;
    };

    Ink findInk (const juce::Image& image, juce::Colour background)
    {
        Ink ink;
        int most = 0;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = data.getPixelColour (x, y);
                const auto d = colourDistance (pixel, background);

                if (d == 0)
                    continue;

                ink.area = ink.area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.area.getUnion ({ x, y, 1, 1 });

                if (d > most)
                {
                    most = d;
                    ink.strongest = pixel;
                }
            }

        return ink;
    }

    /** Which of the footer's two text colours a glyph was drawn in */
    int inkPaletteIndex (juce::Colour ink)
    {
        const auto& palette = tavoui::palette;
        return colourDistance (ink, palette[10]) < colourDistance (ink, palette[6]) ? 10 : 6;
    }

    /** The footer under a parent and a child with tooltips, as the main layer stacks its controls over it */
    struct TooltipFooterWindowTest : ::testing::Test
    {
        void SetUp() override
        {
            if (! hasDisplay())
                GTEST_SKIP() << "needs a display";

            window = std::make_unique<PointerWindow> (juce::Rectangle<int> (400, 200).withPosition (windowPlace));
            window->addAndMakeVisible (parent);
            parent.setBounds (0, 0, 400, 168);
            parent.addAndMakeVisible (child);
            child.setBounds (20, 20, 100, 40);
            window->addAndMakeVisible (footer);
            footer.setBounds (0, 168, 400, 32);
            ASSERT_NE (window->getPeer(), nullptr);
        }

        void TearDown() override
        {
            window.reset();
        }

        bool shows (const juce::String& text, bool fromProvider)
        {
            return tavo_test::runMessageLoopUntil ([&] { return footer.getPaintedText() == text && footer.isFromProvider() == fromProvider; }, tickWaitMs);
        }

        const juce::Point<float> overChild { 70.0f, 40.0f };

        Tipped parent, child;
        TooltipFooter footer;
        std::unique_ptr<PointerWindow> window;
    };

    /** A footer alone, on a clock the test winds, with the fallback text of the main layer */
    struct FooterOnClock
    {
        FooterOnClock()
        {
            footer.clock = [this] { return now; };
            footer.textProvider = [this] { ++ticks; return fallback; };
            footer.setSize (400, 32);
        }

        /** Runs the message loop until the footer has ticked once at the clock's present time */
        bool tick()
        {
            const auto before = ticks;
            return tavo_test::runMessageLoopUntil ([&] { return ticks > before; }, tickWaitMs);
        }

        const juce::String fallback { "23 notes, 4 controllers" };
        juce::uint32 now = 0;
        int ticks = 0;
        TooltipFooter footer;
    };
}

using namespace footer_test;

//==============================================================================
TEST_F (TooltipFooterWindowTest, showsTheTooltipOfTheControlUnderThePointerWithinATick)
{
    child.setTooltip ("Pad volume");
    parent.setTooltip ("Play surface");
    footer.textProvider = [] { return juce::String ("23 notes"); };
    window->mouse ({ 300.0f, 100.0f });
    ASSERT_TRUE (shows ("Play surface", false));

    window->mouse (overChild);
    EXPECT_TRUE (shows ("Pad volume", false));
    EXPECT_EQ (footer.getTextColour(), tavoui::palette[6]);
}

TEST_F (TooltipFooterWindowTest, takesTheNearestTooltipUpTheParentsElseTheFallbackElseNothing)
{
    struct Case { const char* childTip; const char* parentTip; bool provider; bool warns; const char* text; bool fromProvider; int paletteIndex; };

    // In turn, with the pointer on the child: each row changes what the previous one left
    const Case cases[] {
        { "Pad volume", "Play surface", true,  false, "Pad volume",   false, 6 },
        { "",           "Play surface", true,  false, "Play surface", false, 6 },
        { "",           "",             true,  false, "23 notes",     true,  6 },
        { "",           "",             true,  true,  "23 notes",     true,  10 },
        { "Pad volume", "",             true,  true,  "Pad volume",   false, 6 },
        { "",           "",             false, true,  "",             false, 6 },
    };

    window->mouse (overChild);
    auto warns = false;
    footer.warningTest = [&] { return warns; };

    for (const auto& c : cases)
    {
        child.setTooltip (c.childTip);
        parent.setTooltip (c.parentTip);
        warns = c.warns;
        footer.textProvider = c.provider ? std::function<juce::String()> ([] { return juce::String ("23 notes"); }) : nullptr;

        EXPECT_TRUE (shows (c.text, c.fromProvider)) << "child \"" << c.childTip << "\", parent \"" << c.parentTip << "\": shows \""
                                                     << footer.getPaintedText() << "\"";
        EXPECT_EQ (footer.getTextColour(), tavoui::palette[(size_t) c.paletteIndex]) << "\"" << c.text << "\"";
    }
}

TEST_F (TooltipFooterWindowTest, takesNoClickThatWouldReachTheControlsUnderIt)
{
    struct PressCounter final : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override   { ++presses; }
        int presses = 0;
    } counter;

    window->addMouseListener (&counter, false);
    window->hold ({ 200.0f, 184.0f });
    window->mouse ({ 200.0f, 184.0f });
    window->removeMouseListener (&counter);

    EXPECT_EQ (counter.presses, 1);
    EXPECT_EQ (window->getComponentAt (200, 184), window.get());
}

//==============================================================================
TEST (TooltipFooterTest, noticeAndFlashTextTakeTheLineForTheirTimeOneAfterTheOther)
{
    struct Case { juce::uint32 start; int noticeAt, flashAt, lookAt; const char* shown; int paletteIndex; };
    const char* notice = "Sample missing: kick.wav";
    const char* flash = "Kit saved";
    const char* fallback = "23 notes, 4 controllers";

    // Times in ms from the start; -1 for a text never shown
    const Case cases[] {
        { 1000,        0,    0,   100, notice,   10 },    // a notice over a pending flash text
        { 1000,        0,    0,  5999, notice,   10 },
        { 1000,        0, 5500,  6100, flash,    6 },     // the flash text outlives the notice and comes back
        { 1000,        0,    0,  6100, fallback, 6 },
        { 1000,       -1,    0,  1199, flash,    6 },
        { 1000,       -1,    0,  1300, fallback, 6 },
        { 0xfffff000u, 0,   -1,   100, notice,   10 },    // the counter wraps before the notice's end
        { 0xfffff000u, 0,   -1,  5000, notice,   10 },
        { 0xfffff000u, 0,   -1,  6100, fallback, 6 },
    };

    for (const auto& c : cases)
    {
        FooterOnClock f;

        for (int at = 0; at <= c.lookAt; ++at)
        {
            f.now = c.start + (juce::uint32) at;

            if (at == c.noticeAt)
                f.footer.showNotice (notice);

            if (at == c.flashAt)
                f.footer.flash (flash);
        }

        ASSERT_TRUE (f.tick());
        EXPECT_EQ (f.footer.getPaintedText(), juce::String (c.shown)) << "start " << c.start << ", at " << c.lookAt << " ms";
        EXPECT_EQ (f.footer.getTextColour(), tavoui::palette[(size_t) c.paletteIndex]) << "start " << c.start << ", at " << c.lookAt << " ms";
    }
}

TEST (TooltipFooterTest, paintsTheWarningColourAsTheTestAnswersAtPaintTime)
{
    FooterOnClock f;
    auto warns = false;
    f.footer.warningTest = [&] { return warns; };
    ASSERT_TRUE (f.tick());

    EXPECT_EQ (inkPaletteIndex (findInk (paintedImage (f.footer), tavoui::palette[0]).strongest), 6);

    // No tick between the answer and the paint
    warns = true;
    EXPECT_EQ (inkPaletteIndex (findInk (paintedImage (f.footer), tavoui::palette[0]).strongest), 10);
}

TEST (TooltipFooterTest, paintsTheTextBetweenTheInsetsAndNothingInAFooterNarrowerThanThem)
{
    struct Case { int width; bool withText; };

    for (const auto& c : { Case { 400, true }, Case { 120, true }, Case { 48, false }, Case { 47, false }, Case { 10, false } })
    {
        FooterOnClock f;
        f.footer.setSize (c.width, 32);
        f.footer.showNotice ("Sample missing: a very long name of a snare that does not fit in a narrow footer.wav");

        const auto ink = findInk (paintedImage (f.footer), tavoui::palette[0]);

        if (! c.withText)
        {
            EXPECT_TRUE (ink.area.isEmpty()) << c.width << " px: ink at " << ink.area.toString();
            continue;
        }

        EXPECT_EQ (inkPaletteIndex (ink.strongest), 10) << c.width << " px";
        EXPECT_GE (ink.area.getX(), TooltipFooter::textInsetPx) << c.width << " px";
        EXPECT_LE (ink.area.getRight(), c.width - TooltipFooter::textInsetPx) << c.width << " px";
        EXPECT_GT (ink.area.getY(), 0) << c.width << " px";
        EXPECT_LT (ink.area.getBottom(), 32) << c.width << " px";
    }
}

TEST (TooltipFooterTest, isBlankWithoutTooltipOrFallback)
{
    TooltipFooter footer;
    footer.setSize (400, 32);
    tavo_test::runMessageLoopFor (tickWaitMs);

    EXPECT_EQ (footer.getPaintedText(), juce::String());
    EXPECT_TRUE (findInk (paintedImage (footer), tavoui::palette[0]).area.isEmpty());
}
