/*
 * Checks the layout rules, the measuring of content and the painting of skinned panels against
 * exact numbers. Most layout rules are rows of one table: each row builds a fresh Panel through
 * frame() and add(), has it laid out at a given size and compares the children's bounds with the
 * expected ones. The separate tests after the table cover what bounds alone don't show, such as
 * stored properties, measured sizes, nested frames and pixels. Margins and gaps in the expected
 * numbers come from gap slots, whose pixel sizes have a test of their own.
 */
#include <tavoui/Frame.h>
#include <tavoui/LayoutIds.h>
#include <tavoui/NineSlice.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
    using namespace tavoui;
    using Bounds = std::vector<juce::Rectangle<int>>;

    // A frame of plain components, laid out at a given size
    struct Panel
    {
        juce::Component root;
        std::vector<std::unique_ptr<juce::Component>> children;

        // Returns the FrameRef so that a case can chain further properties onto the child it has
        // just added.
        FrameRef add (SizeSpec width, SizeSpec height)
        {
            children.push_back (std::make_unique<juce::Component>());
            return place (root, *children.back()).width (width).height (height);
        }

        // The root is a plain component, so the layout is run explicitly after the resize. Bounds
        // are returned in the order of the add() calls, whatever order the layout used.
        Bounds layOut (int width, int height)
        {
            root.setSize (width, height);
            layoutChildren (root);
            Bounds result;
            for (auto& child : children)
                result.push_back (child->getBounds());
            return result;
        }
    };

    struct LayoutCase
    {
        // Also becomes the GoogleTest name of the case, so it must be unique and made of letters,
        // digits or underscores.
        const char* name;
        int width, height;
        std::function<void (Panel&)> build;
        Bounds expected;
    };

    class LayoutCases : public testing::TestWithParam<LayoutCase> {};

    TEST_P (LayoutCases, placesChildrenWhereThePropertiesSay)
    {
        const auto& c = GetParam();
        Panel panel;
        c.build (panel);
        EXPECT_EQ (panel.layOut (c.width, c.height), c.expected);
    }

    // Expected rectangles are x, y, width, height, one for each add() call and in that order.
    const LayoutCase layoutCases[] = {
        { "frameNeverMadeARowIsAColumn", 50, 60, [] (Panel& p)
          {
              frame (p.root);
              for (int i = 0; i < 3; ++i)
                  p.add (fillSize, fixedSize (10));
          },
          { { 0, 0, 50, 10 }, { 0, 10, 50, 10 }, { 0, 20, 50, 10 } } },

        { "twoFillsIn100pxShare49And49", 100, 20, [] (Panel& p)
          {
              // The 2 px gap comes off first: 98 px are left, 49 for each child, and the second
              // starts at 49 + 2 = 51.
              frame (p.root).row().gap (0).flush (true);
              p.add (fillSize, fillSize);
              p.add (fillSize, fillSize);
          },
          { { 0, 0, 49, 20 }, { 51, 0, 49, 20 } } },

        { "twoFillsIn101pxGiveTheExtraPixelToTheFirst", 101, 20, [] (Panel& p)
          {
              // Here 99 px are left to share, so the odd pixel makes the first child 50 wide and
              // moves the second to 52.
              frame (p.root).row().gap (0).flush (true);
              p.add (fillSize, fillSize);
              p.add (fillSize, fillSize);
          },
          { { 0, 0, 50, 20 }, { 52, 0, 49, 20 } } },

        { "minimumIsSettledFirstThenTheOthersShare", 10, 5, [] (Panel& p)
          {
              // An equal share of 10 px would be about 3, below the minimum of 8. The first child
              // therefore gets 8 and the other two split the remaining 2.
              frame (p.root).row();
              p.add (fillSize, fillSize).minWidth (8);
              p.add (fillSize, fillSize);
              p.add (fillSize, fillSize);
          },
          { { 0, 0, 8, 5 }, { 8, 0, 1, 5 }, { 9, 0, 1, 5 } } },

        { "maximumLeavesItsSpaceToTheOtherFills", 100, 5, [] (Panel& p)
          {
              // An equal share would be 33 px, above the maximum of 10, so the remaining 90 px are
              // split again into 45 and 45.
              frame (p.root).row();
              p.add (fillSize, fillSize).getComponent()->getProperties().set (ids::maxWidth, 10);
              p.add (fillSize, fillSize);
              p.add (fillSize, fillSize);
          },
          { { 0, 0, 10, 5 }, { 10, 0, 45, 5 }, { 55, 0, 45, 5 } } },

        { "centredAlongStartsAtHalfTheFreeSpaceRoundedDown", 101, 20, [] (Panel& p)
          {
              // Inside the 4 px margins there are 93 x 12 px. The free 53 px along the row halve
              // to 26, and the free 2 px across it halve to 1.
              frame (p.root).row().gap (1).align (Align::centre, Align::centre);
              p.add (fixedSize (40), fixedSize (10));
          },
          { { 4 + 26, 4 + 1, 40, 10 } } },

        { "alignmentWithoutFreeSpaceHasNoEffect", 100, 20, [] (Panel& p)
          {
              frame (p.root).row().flush (true).align (Align::end, Align::start);
              p.add (fixedSize (60), fillSize);
              p.add (fixedSize (40), fillSize);
          },
          { { 0, 0, 60, 20 }, { 60, 0, 40, 20 } } },

        { "gapSlot2GivesAnEightPixelMarginOnEverySide", 100, 100, [] (Panel& p)
          {
              frame (p.root).gap (2);
              p.add (fillSize, fillSize);
          },
          { { 8, 8, 84, 84 } } },

        { "flushLeftAndRightKeepTopAndBottomMargins", 100, 100, [] (Panel& p)
          {
              // The flush edges lose their margins, so the child has the full width of 100 but a
              // height of 100 - 2 * 8 = 84.
              frame (p.root).gap (2).flushEdges (Edge::left | Edge::right);
              p.add (fillSize, fillSize);
          },
          { { 0, 8, 100, 84 } } },

        { "flushRemovesEveryMarginWhateverTheEdges", 100, 100, [] (Panel& p)
          {
              frame (p.root).gap (2).flushEdges (Edge::left | Edge::right).flush (true);
              p.add (fillSize, fillSize);
          },
          { { 0, 0, 100, 100 } } },

        { "gapSlot4SpacesChildrenSixPixelsApart", 100, 100, [] (Panel& p)
          {
              // Flush drops the outer margins but keeps the space between children, so the second
              // child starts at 10 + 6 = 16.
              frame (p.root).gap (4).flush (true);
              p.add (fillSize, fixedSize (10));
              p.add (fillSize, fixedSize (10));
          },
          { { 0, 0, 100, 10 }, { 0, 16, 100, 10 } } },

        { "gapSlot5GivesTwelvePixelMargins", 100, 100, [] (Panel& p)
          {
              frame (p.root).row().gap (5);
              p.add (fillSize, fillSize);
          },
          { { 12, 12, 76, 76 } } },

        { "bleedLeftAndRightInAColumnSpansTheWholeWidth", 100, 100, [] (Panel& p)
          {
              // The first child reaches through both side margins while the second stays inside
              // them, at 8 + 20 + 8 = 36 from the top.
              frame (p.root).gap (2);
              p.add (fillSize, fixedSize (20)).bleedEdges (Edge::left | Edge::right);
              p.add (fillSize, fixedSize (20));
          },
          { { 0, 8, 100, 20 }, { 8, 36, 84, 20 } } },

        { "bleedOnAStackChildHasNoEffect", 100, 100, [] (Panel& p)
          {
              frame (p.root).gap (2).stack();
              p.add (fillSize, fillSize).bleedEdges (Edge::left | Edge::top | Edge::right | Edge::bottom);
          },
          { { 8, 8, 84, 84 } } },

        { "stackAlignsEachChildInTheWholeArea", 100, 100, [] (Panel& p)
          {
              // Children of a stack don't push each other along: each is aligned by itself, at
              // (100 - 10) / 2 = 45 and (100 - 30) / 2 = 35 from the top.
              frame (p.root).stack().align (Align::end, Align::centre);
              p.add (fixedSize (20), fixedSize (10));
              p.add (fillSize, fixedSize (30));
          },
          { { 80, 45, 20, 10 }, { 0, 35, 100, 30 } } },

        { "wrappingRowMakesThreeColumnsOf94AndAWideChildTakesItsOwnLine", 316, 200, [] (Panel& p)
          {
              // 300 px inside the 8 px margins; bleed does not reach through them in a wrapping row
              frame (p.root).row().wrap (true).gap (2);
              // Three minimums with two gaps need 286 of the 300 px and four would need 384, so
              // there are three columns of (300 - 16) / 3, rounded down to 94. The fourth child
              // keeps that column width although it is alone on its line.
              for (int i = 0; i < 4; ++i)
                  p.add (fillSize, fixedSize (20)).minWidth (90);
              // Wider than the 300 px available, this child keeps its 400 px and runs past the
              // frame instead of being shrunk.
              p.add (fixedSize (400), fixedSize (20));
              p.add (fixedSize (50), fixedSize (20)).bleedEdges (Edge::left | Edge::top);
          },
          { { 8, 8, 94, 20 }, { 110, 8, 94, 20 }, { 212, 8, 94, 20 }, { 8, 36, 94, 20 },
            { 8, 64, 400, 20 }, { 8, 92, 50, 20 } } },

        { "wrappingRowWithoutMinimumsPutsOneFillPerLine", 100, 100, [] (Panel& p)
          {
              // With no minimum width to count by, a fill claims a whole line, so the second one
              // starts below the first.
              frame (p.root).row().wrap (true).flush (true);
              p.add (fillSize, fixedSize (10));
              p.add (fillSize, fixedSize (10));
          },
          { { 0, 0, 100, 10 }, { 0, 10, 100, 10 } } },

        { "invisiblePlacedChildTakesNeitherSpaceNorGap", 100, 20, [] (Panel& p)
          {
              frame (p.root).row().gap (0).flush (true);
              p.add (fillSize, fillSize);
              // The hidden child keeps its empty bounds, and the visible two share the row just as
              // two fills in 100 px do.
              p.add (fillSize, fillSize).getComponent()->setVisible (false);
              p.add (fillSize, fillSize);
          },
          { { 0, 0, 49, 20 }, { 0, 0, 0, 0 }, { 51, 0, 49, 20 } } },

        { "marginLargerThanTheFrameKeepsSizesNonNegative", 10, 10, [] (Panel& p)
          {
              // The 16 px margins and the gap exceed the 10 px frame, so widths and heights stop
              // at 0. Positions still advance: 16 for the first child, 16 + 0 + 16 = 32 for the
              // second.
              frame (p.root).row().gap (3);
              p.add (fillSize, fillSize);
              p.add (fillSize, fillSize);
          },
          { { 16, 16, 0, 0 }, { 32, 16, 0, 0 } } },

        { "orderPropertyWinsOverChildOrder", 100, 20, [] (Panel& p)
          {
              frame (p.root).row().flush (true);
              p.add (fixedSize (30), fillSize);
              // A negative order sorts before the numbers that place() hands out, so this child is
              // laid out first although its bounds come second in the result.
              p.add (fixedSize (20), fillSize).getComponent()->getProperties().set (ids::order, -1);
          },
          { { 20, 0, 30, 20 }, { 0, 0, 20, 20 } } },
    };

    INSTANTIATE_TEST_SUITE_P (Layout, LayoutCases, testing::ValuesIn (layoutCases),
                              [] (const auto& info) { return std::string (info.param.name); });

    TEST (Layout, gapTableIsInSlotOrderNotSizeOrder)
    {
        // Slots 4 and 5 hold 6 and 12 px, sizes that fall between those of slots 1, 2 and 3, so a
        // higher slot does not mean a wider gap.
        const std::pair<int, int> slots[] = { { -1, 0 }, { 0, 2 }, { 1, 4 }, { 2, 8 }, { 3, 16 }, { 4, 6 }, { 5, 12 } };
        for (auto [slot, px] : slots)
            EXPECT_EQ (gapForSlot (slot), px) << "slot " << slot;
    }

    TEST (Layout, placeKeepsAWidthKindSetBeforeAndFillsTheHeight)
    {
        juce::Component parent, first, second;
        // The width is set before place(), which must fill in a missing size kind without
        // overwriting one already there.
        FrameRef (&first).width (fixedSize (30));
        place (parent, first);
        place (parent, second);

        EXPECT_EQ (intProperty (first, ids::widthKind, -1), (int) fixed);
        EXPECT_EQ (intProperty (first, ids::widthPx, -1), 30);
        EXPECT_EQ (intProperty (first, ids::heightKind, -1), (int) fill);
        EXPECT_EQ (intProperty (second, ids::order, -1), 1);
        // The counter for the next order is kept as a property on the parent, and two placements
        // have brought it to 2.
        EXPECT_EQ (intProperty (parent, ids::nextOrder, -1), 2);
        EXPECT_TRUE (first.isVisible());
        EXPECT_EQ (first.getParentComponent(), &parent);
    }

    TEST (Layout, labelMeasuresAsItsTextPlusBorderWhateverTheHint)
    {
        juce::Label label;
        label.setText ("Twelve chars", juce::dontSendNotification);
        label.setFont (juce::Font (15.0f));
        const auto font = label.getFont();
        const auto border = label.getBorderSize();
        // The width is rounded up so that the text is not cut short, while the height goes to the
        // nearest pixel.
        const juce::Point<int> expected { (int) std::ceil (font.getStringWidthFloat ("Twelve chars")) + border.getLeftAndRight(),
                                          juce::roundToInt (font.getHeight()) + border.getTopAndBottom() };

        // No hint, one too small for the text and one far wider must all give the same size.
        for (auto hint : { SizeHint {}, SizeHint { 10, 10 }, SizeHint { 500, -1 } })
            EXPECT_EQ (measure (label, hint), expected);
    }

    TEST (Layout, rowMeasuresFitChildrenAndMeasuresHeightForTheFinalWidth)
    {
        // A child whose height follows its width, as wrapping text does
        Frame text;
        text.onMeasure = [] (SizeHint hint) { return juce::Point<int> (60, hint.width > 0 ? 1200 / hint.width : 10); };

        juce::Component root, fixedChild;
        frame (root).row().gap (1);
        place (root, fixedChild).width (fixedSize (30)).height (fixedSize (12));
        place (root, text).width (fillSize).height (fitSize);

        // With no width to go by, the text reports 60 x 10, so the fixed child's 12 px decide the
        // height. Measuring the text at 60 px would have made it 20 high.
        EXPECT_EQ (contentSize (root, {}), juce::Point<int> (4 + 30 + 4 + 60 + 4, 4 + 12 + 4));

        // The text gets the 40 px left over, and its height must be asked for again at that width:
        // 1200 / 40 = 30.
        root.setSize (4 + 30 + 4 + 40 + 4, 100);
        layoutChildren (root);
        EXPECT_EQ (text.getBounds(), juce::Rectangle<int> (38, 4, 40, 30));
    }

    TEST (Layout, nestedFramesAreLaidOutByTheirParent)
    {
        Frame outer, inner;
        juce::Component leaf;
        frame (outer).row().flush (true);
        place (outer, inner).width (fixedSize (50));
        frame (inner).gap (2);
        place (inner, leaf);

        // Resizing the outer frame is enough to place the leaf two levels down: the inner frame
        // becomes 50 x 100, less 8 px on every side.
        outer.setSize (200, 100);
        EXPECT_EQ (leaf.getBounds(), juce::Rectangle<int> (8, 8, 34, 84));
    }

    TEST (NineSlice, insetsWiderThanTheDestinationShrinkToFitAndLeaveNoMiddle)
    {
        // The first and third insets are top and bottom, the second and fourth left and right. Two
        // side insets of 20 don't fit in a width of 20, so each shrinks to 10.
        NineSlice skin (juce::Image (juce::Image::ARGB, 60, 30, true), 5, 20, 5, 20, 1.0f);
        const auto pieces = skin.slicesFor ({ 0, 0, 20, 30 });

        EXPECT_EQ (pieces[3].second, juce::Rectangle<int> (0, 5, 10, 20));
        EXPECT_EQ (pieces[4].second.getWidth(), 0);
        EXPECT_EQ (pieces[5].second, juce::Rectangle<int> (10, 5, 10, 20));
        // Pieces run row by row, each with its source rectangle first and its destination second.
        // The source keeps its full 20 px, so the side pieces are squeezed, not cropped.
        EXPECT_EQ (pieces[3].first, juce::Rectangle<int> (0, 5, 20, 20));
        EXPECT_EQ (pieces[4].first, juce::Rectangle<int> (20, 5, 20, 20));
        EXPECT_EQ (pieces[8].first, juce::Rectangle<int> (40, 25, 20, 5));
    }

    TEST (NineSlice, drawsCornersUnscaledAndCanLeaveTheCentreEmpty)
    {
        // A 12 x 12 skin: red 4 px border, blue centre
        juce::Image source (juce::Image::ARGB, 12, 12, true);
        {
            juce::Graphics g (source);
            g.fillAll (juce::Colours::red);
            g.setColour (juce::Colours::blue);
            g.fillRect (4, 4, 4, 4);
        }

        for (int mode : { NineSlice::stretchCentre, NineSlice::tileCentre, NineSlice::emptyCentre })
        {
            NineSlice skin (source, 4, 4, 4, 4, 1.0f, mode);
            juce::Image out (juce::Image::ARGB, 40, 30, true);
            juce::Graphics g (out);
            skin.draw (g, { 0, 0, 40, 30 }, 1.0f);

            EXPECT_EQ (out.getPixelAt (1, 1), juce::Colours::red) << mode;
            EXPECT_EQ (out.getPixelAt (38, 28), juce::Colours::red) << mode;
            EXPECT_EQ (out.getPixelAt (20, 2), juce::Colours::red) << mode;
            // The target starts out transparent, so a centre that is left empty reads back as 0.
            EXPECT_EQ (out.getPixelAt (20, 15).getARGB(),
                       mode == NineSlice::emptyCentre ? 0u : juce::Colours::blue.getARGB()) << mode;
        }
    }

    TEST (FramedPanel, paintsTheDefaultPanelUnlessItCarriesASkin)
    {
        Frame panel;
        framedPanel (panel);
        panel.setSize (100, 50);
        EXPECT_EQ (frameStyle (panel).gap, 4);
        EXPECT_FALSE (frameStyle (panel).isRow);

        auto plain = panel.createComponentSnapshot (panel.getLocalBounds());
        EXPECT_EQ (plain.getPixelAt (50, 25), palette[1]);
        EXPECT_EQ (plain.getPixelAt (0, 0).getAlpha(), 0);   // 10 px corners
        // The middle of this pixel is about 11.3 px from the centre of the 10 px corner arc, so it
        // lies outside the panel. The limit of 16 leaves room for anti-aliasing.
        EXPECT_LT (plain.getPixelAt (2, 1).getAlpha(), 16);

        juce::Image source (juce::Image::ARGB, 8, 8, true);
        juce::Graphics (source).fillAll (juce::Colours::orange);
        // The property holds the skin by reference count, so setting another value later releases
        // it.
        panel.getProperties().set (ids::skin, new NineSlice (source, 2, 2, 2, 2));
        auto skinned = panel.createComponentSnapshot (panel.getLocalBounds());
        // An orange corner shows that the skin replaces the default panel with its rounded corners
        // instead of being drawn inside it.
        EXPECT_EQ (skinned.getPixelAt (0, 0), juce::Colours::orange);
        EXPECT_EQ (skinned.getPixelAt (50, 25), juce::Colours::orange);

        // Anything else in the property is no skin
        panel.getProperties().set (ids::skin, "not a skin");
        EXPECT_EQ (panel.createComponentSnapshot (panel.getLocalBounds()).getPixelAt (50, 25), palette[1]);
    }
}
