/*
 * Builds one window from nested frames and JUCE widgets, renders it to an image and compares that
 * with stored golden pictures. The Gallery constructor records layout properties and widget state,
 * and SetUp then gives the root its bounds, which the layout works from. The test checks a few
 * computed sizes, then takes a picture with the combo box's menu open, one at gamma 2 and one
 * after a resize. The default look-and-feel and the gamma outlive a fixture, so TearDown puts both
 * back.
 */
#include <tavoui/Frame.h>
#include <tavoui/LayoutIds.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/TavoLookAndFeel.h>
#include <tavoui/Theme.h>

#include "GoldenImage.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    using namespace tavoui;

    // Every kind of widget the look-and-feel paints, in a three-level panel laid out only through FrameRef calls
    struct Gallery
    {
        Frame root, rolesRow, grid, lowerRow, fields, overlay;
        std::vector<std::unique_ptr<juce::TextButton>> buttons;
        juce::Label title { {}, "Kit settings" };
        juce::ComboBox combo;
        juce::TextEditor editor;
        juce::ScrollBar scrollBar { true };
        juce::Label overlayNote { {}, "stacked" };

        explicit Gallery (juce::LookAndFeel& lookAndFeel)
        {
            root.setLookAndFeel (&lookAndFeel);
            framedPanel (root).gap (2);

            place (root, rolesRow).height (fixedSize (24));
            frame (rolesRow).row().gap (1).flush (true).align (Align::centre, Align::start);
            // These nine buttons are the first ones added, so a button's index in the vector
            // equals its role. The use of buttons[6] below relies on that.
            for (int role = 0; role <= 8; ++role)
            {
                auto& button = addButton (role == 7 ? "CHIP" : juce::String (role));
                place (rolesRow, button).width (fitSize).height (fixedSize (24)).role (role);
                button.setToggleState (role == 2, juce::dontSendNotification);
            }
            buttons[6]->setEnabled (false);

            place (root, grid).height (fitSize);
            frame (grid).row().wrap (true).gap (2).flush (true);
            for (int i = 0; i < 5; ++i)
                place (grid, addButton ("Cell " + juce::String (i))).minWidth (90).height (fixedSize (22)).smallText();
            FrameRef (buttons.back().get()).role (1);
            setChevron (*buttons.back(), 1);

            place (root, lowerRow);
            frame (lowerRow).row().gap (2).flush (true);

            // The cap is written straight into the component's property set. The overlay beside
            // this column takes the width that the cap leaves over.
            place (lowerRow, fields).getComponent()->getProperties().set (ids::maxWidth, 180);
            frame (fields).gap (1).flushEdges (Edge::left | Edge::top);
            place (fields, title).height (fitSize);
            place (fields, combo).height (fixedSize (26));
            place (fields, editor).height (fixedSize (26));

            combo.addItemList ({ "Acoustic", "Electronic", "Percussion" }, 1);
            combo.setSelectedId (2, juce::dontSendNotification);
            editor.setText ("Room 1");
            title.setFont (juce::Font (15.8f));

            place (lowerRow, overlay).minWidth (60);
            frame (overlay).stack().gap (1).align (Align::end, Align::start);
            place (overlay, scrollBar).width (fixedSize (12));
            scrollBar.setRangeLimits (0.0, 100.0);
            scrollBar.setCurrentRange (20.0, 40.0);
            place (overlay, overlayNote).width (fitSize).height (fitSize);
        }

        ~Gallery()
        {
            // JUCE expects a look-and-feel to have no users left when it is destroyed, so the root
            // lets go of it here.
            root.setLookAndFeel (nullptr);
        }

        juce::TextButton& addButton (const juce::String& text)
        {
            // Each button lives in its own allocation, so references and the parent's child
            // pointers stay valid while the vector grows.
            buttons.push_back (std::make_unique<juce::TextButton> (text));
            return *buttons.back();
        }
    };

    using tavoui_test::matchesGolden;

    struct GalleryTest : testing::Test
    {
        TavoLookAndFeel lookAndFeel;
        std::unique_ptr<Gallery> gallery;

        void SetUp() override
        {
            // A skip returns before the gallery is made, yet GoogleTest still calls TearDown,
            // which must therefore cope with a null gallery.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                GTEST_SKIP() << "needs a display";

            // The framework's own fonts resolve through the default look-and-feel
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
            gallery = std::make_unique<Gallery> (lookAndFeel);
            gallery->root.setBounds (40, 40, 420, 230);
            gallery->root.addToDesktop (0);
            gallery->root.setVisible (true);
        }

        void TearDown() override
        {
            // Menus close asynchronously, so the message loop runs for a moment while the combo
            // box still exists. The widgets go next, and the default look-and-feel is cleared
            // before the member it points to is destroyed.
            juce::PopupMenu::dismissAllActiveMenus();
            tavo_test::runMessageLoopFor (50);
            gallery.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            setUiGamma (1.0f);
        }

        // The new gamma is set before the palettes are applied again, and the look-and-feel change
        // goes out last, so the widgets repaint after both steps.
        void changeGamma (float gamma)
        {
            setUiGamma (gamma);
            for (auto* instance : sharedLookState())
                instance->applyPalette();
            gallery->root.sendLookAndFeelChange();
        }

        // The gallery's window with the open popup menu's window drawn over it where the screen shows it
        juce::Image screenshot()
        {
            auto& root = gallery->root;
            juce::Component* menu = nullptr;
            // The last visible desktop window other than the root is taken for the menu, so a
            // caller that wants the menu must make sure there is no third window.
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &root && c->isVisible())
                    menu = c;

            auto area = root.getScreenBounds();
            if (menu != nullptr)
                area = area.getUnion (menu->getScreenBounds());

            juce::Image shot (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
            juce::Graphics g (shot);
            g.fillAll (juce::Colours::white);
            const auto drawWindow = [&] (juce::Component& window)
            {
                // Positions are relative to the union's corner, so a menu reaching above or left
                // of the root shifts the root instead of being cut off.
                const auto at = window.getScreenPosition() - area.getPosition();
                g.drawImageAt (window.createComponentSnapshot (window.getLocalBounds()), at.x, at.y);
            };
            drawWindow (root);
            if (menu != nullptr)
                drawWindow (*menu);
            return shot;
        }
    };

    TEST_F (GalleryTest, framedPanelOfEveryWidgetMatchesTheGoldenImages)
    {
        auto& g = *gallery;

        // Three levels laid out by the properties alone
        EXPECT_EQ (g.rolesRow.getBounds(), juce::Rectangle<int> (8, 8, 404, 24));
        EXPECT_EQ (g.fields.getParentComponent(), &g.lowerRow);
        EXPECT_EQ (g.fields.getWidth(), 180);
        EXPECT_EQ (g.overlay.getWidth(), 404 - 8 - 180);
        // Four cells need 4 * 90 + 3 * 8 = 384 of the 404 px and a fifth would need 482, so the
        // fifth wraps: two lines of 22 with one gap of 8.
        EXPECT_EQ (g.grid.getHeight(), 2 * 22 + 8);
        EXPECT_EQ (g.scrollBar.getRight(), g.overlay.getWidth() - 4);

        // The menu closes itself when another program on the shared display takes the focus: open it again then
        juce::Image withMenu;
        for (int attempt = 0; attempt < 3 && ! withMenu.isValid(); ++attempt)
        {
            g.root.toFront (true);
            tavo_test::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 2000);
            g.combo.showPopup();
            tavo_test::runMessageLoopFor (100);
            // A count of two means the root and the menu, which is what screenshot() needs to pick
            // the right window.
            if (g.combo.isPopupActive() && juce::Desktop::getInstance().getNumComponents() == 2)
                withMenu = screenshot();
        }
        ASSERT_TRUE (withMenu.isValid()) << "the menu's window did not stay open";
        EXPECT_TRUE (matchesGolden (withMenu, "gallery-gamma-1"));

        juce::PopupMenu::dismissAllActiveMenus();
        tavo_test::runMessageLoopUntil ([&] { return ! g.combo.isPopupActive(); }, 2000);

        changeGamma (2.0f);
        EXPECT_TRUE (matchesGolden (screenshot(), "gallery-gamma-2"));

        changeGamma (1.0f);
        g.root.setSize (300, 260);
        // The grid is now 300 - 16 = 284 px wide. Three cells would need 286, so two fit on a line
        // and five cells take three lines.
        EXPECT_EQ (g.grid.getHeight(), 3 * 22 + 2 * 8);
        EXPECT_TRUE (matchesGolden (screenshot(), "gallery-resized"));
    }
}
