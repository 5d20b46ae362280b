/*
 * Keeps a drawable made from the svg child of the widget's node and stretches it over the
 * component at each paint, without regard to its proportions. It is rebuilt when the node changes,
 * not when painting; a missing or refused svg leaves it null and nothing is drawn.
 */
#include "SVGWidget.h"

#include "TouchFieldIds.h"

namespace gd_touchfield
{

namespace
{
    /** Counts the nodes of a tree, stopping as soon as the bounds are passed; false when they are. */
    bool svgTreeWithinBounds (const juce::ValueTree& tree, int depth, int& count)
    {
        // The depth is tested before going down, which bounds the recursion itself; count is
        // shared by all branches.
        if (depth > SVGWidget::maxSvgDepth || ++count > SVGWidget::maxSvgElements)
            return false;

        for (const auto& child : tree)
            if (! svgTreeWithinBounds (child, depth + 1, count))
                return false;

        return true;
    }
}

SVGWidget::SVGWidget (SystemicProcessor& p, juce::ValueTree widgetNode, int plugin, int widget)
    : DisplayWidgetComponent (p, std::move (widgetNode), plugin, widget)
{
    rebuildPicture();
}

SVGWidget::~SVGWidget()
{
    drawable.reset();
}

std::unique_ptr<juce::Drawable> SVGWidget::makePicture (const juce::ValueTree& svg)
{
    if (! svg.isValid() || ! svg.hasType (TouchFieldIds::svg))
        return {};

    int count = 0;

    // The tree is measured before any XML is made from it, and the text before the SVG parser sees
    // it.
    if (! svgTreeWithinBounds (svg, 0, count))
        return {};

    const auto xml = svg.createXml();

    if (xml == nullptr || xml->toString().getNumBytesAsUTF8() > (size_t) maxSvgTextBytes)
        return {};

    return juce::Drawable::createFromSVG (*xml);
}

void SVGWidget::rebuildPicture()
{
    drawable = makePicture (node.getChildWithName (TouchFieldIds::svg));
}

void SVGWidget::nodeChanged()
{
    rebuildPicture();
}

void SVGWidget::paint (juce::Graphics& g)
{
    if (drawable == nullptr)
        return;

    drawable->setTransformToFit (getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    drawable->draw (g, 1.0f);
}

} // namespace gd_touchfield
