/*
 * Gives the picture tests an assertion that compares an image with a PNG from the source tree. The
 * comparison rejects a missing golden image first, then a different size, then differing pixels,
 * so the pixel loop can use the same coordinates in both images. Each failure also saves the image
 * of the current run in the temporary folder and names that path in its message.
 */
#pragma once

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

// Comparing a window's picture with a golden image kept beside the tests; TAVO_UPDATE_GOLDEN=1 writes the image
namespace tavoui_test
{
    inline juce::File goldenFile (const juce::String& name)
    {
        return tavo_test::sourceFolder().getChildFile ("tests/tavoui/golden/" + name + ".png");
    }

    // Flat areas must match to 2 levels a channel. Text and shape edges may differ by more, since the anti-aliasing
    // of glyphs shifts slightly between FreeType builds: such pixels are allowed where the golden image itself is an
    // edge (its 3 x 3 neighbourhood spans more than 24 levels), and no more than 1% of all pixels.
    inline testing::AssertionResult matchesGolden (const juce::Image& image, const juce::String& name)
    {
        const auto file = goldenFile (name);
        // Any non-empty value turns updating on, even 0. The function does not return here: the
        // file just written is loaded and compared like any other.
        if (juce::SystemStats::getEnvironmentVariable ("TAVO_UPDATE_GOLDEN", {}).isNotEmpty())
        {
            file.getParentDirectory().createDirectory();
            // FileOutputStream appends to an existing file, so without this the new PNG would
            // follow the old data and the old picture would still be read.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }

        const auto golden = juce::ImageFileFormat::loadFrom (file);
        const auto actualFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavoui-" + name + ".png");
        const auto keepActual = [&]
        {
            actualFile.deleteFile();
            juce::FileOutputStream out (actualFile);
            juce::PNGImageFormat().writeImageToStream (image, out);
            return " (this run's image: " + actualFile.getFullPathName().toStdString() + ")";
        };

        if (! golden.isValid())
            return testing::AssertionFailure() << "no golden image " << file.getFullPathName() << keepActual();

        if (golden.getBounds() != image.getBounds())
            return testing::AssertionFailure() << "size " << image.getBounds().toString() << " differs from "
                                               << golden.getBounds().toString() << keepActual();

        // The largest difference in one channel counts, and alpha is ignored: (10, 20, 30) against
        // (12, 20, 27) gives 3, which is over the limit of 2.
        const auto channelDistance = [] (juce::Colour a, juce::Colour b)
        {
            return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                               std::abs (a.getBlue() - b.getBlue()) });
        };

        // Looks at the golden image alone, so noise in the tested image cannot make its own pixel
        // an edge. Coordinates are clamped at the border. Neighbouring greys of 255 and 230 make
        // an edge, 255 and 231 do not.
        const auto isEdge = [&] (int x, int y)
        {
            int lowest = 255, highest = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const auto c = golden.getPixelAt (juce::jlimit (0, golden.getWidth() - 1, x + dx),
                                                      juce::jlimit (0, golden.getHeight() - 1, y + dy));
                    const int level = (c.getRed() + c.getGreen() + c.getBlue()) / 3;
                    lowest = std::min (lowest, level);
                    highest = std::max (highest, level);
                }
            return highest - lowest > 24;
        };

        int edgeDifferences = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto a = image.getPixelAt (x, y);
                const auto b = golden.getPixelAt (x, y);
                if (channelDistance (a, b) <= 2)
                    continue;

                if (! isEdge (x, y))
                    return testing::AssertionFailure() << "pixel " << x << "," << y << " is " << a.toDisplayString (false)
                                                       << ", golden " << b.toDisplayString (false) << keepActual();
                ++edgeDifferences;
            }

        // Multiplying avoids the rounding of an integer division: a 420 x 230 image has 96600
        // pixels, so 966 edge differences pass and 967 fail.
        if (edgeDifferences * 100 > image.getWidth() * image.getHeight())
            return testing::AssertionFailure() << edgeDifferences << " edge pixels differ" << keepActual();

        return testing::AssertionSuccess();
    }

}
