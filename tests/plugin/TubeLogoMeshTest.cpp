// The tube logo's geometry: resampled strokes, tube rings and rounded ends, light quads along the letters, the
// plane behind them and the word's bounds, on strokes whose answers are known.

#include <ui/settings/TubeLogo.h>

#include <gtest/gtest.h>

namespace
{
    constexpr int verticesPerSegment = TubeLogo::ringSegments * 6;
    constexpr int verticesPerCap = TubeLogo::capLatitudes * verticesPerSegment;
    constexpr int planeVertices = 6;

    int countOfKind (const TubeLogo::Mesh& mesh, float kind, int letter = -1)
    {
        int n = 0;

        for (int i = 0; i < mesh.getNumVertices(); ++i)
        {
            const auto* v = mesh.vertices.data() + i * TubeLogo::floatsPerVertex;

            if (v[6] == kind && (letter < 0 || (int) v[8] == letter))
                ++n;
        }

        return n;
    }

    // A word 700 units wide: a straight 300-unit bar at the left, three short strokes to its right
    const std::vector<juce::String> barWord { "M 400 20 L 420 220", "M 0 116 L 300 116", "M 500 20 L 520 220",
                                              "M 680 20 L 700 220" };
}

TEST (TubeLogoMesh, resamplesAStrokeIntoEqualPiecesEndToEnd)
{
    struct Case
    {
        const char* path;
        size_t points;
    };

    // Shorter than two steps still gives two pieces; 300 units at 3 per step give 100
    for (const auto& c : { Case { "M 0 0 L 4 0", 3 }, Case { "M 0 0 L 0.5 0", 3 }, Case { "M 10 10 L 310 10", 101 } })
    {
        SCOPED_TRACE (c.path);
        const auto points = TubeLogo::resampleStroke (c.path, 3.0f);
        ASSERT_EQ (points.size(), c.points);

        const auto first = juce::Drawable::parseSVGPath (c.path).getBounds();
        EXPECT_FLOAT_EQ (points.front().x, first.getX());
        EXPECT_FLOAT_EQ (points.back().x, first.getRight());

        const auto spacing = points[1].getDistanceFrom (points[0]);

        for (size_t i = 1; i < points.size(); ++i)
            EXPECT_NEAR (points[i].getDistanceFrom (points[i - 1]), spacing, 1.0e-3f);
    }

    // A curve is followed, not cut short: its points stay on the arc
    const auto arc = TubeLogo::resampleStroke ("M 0 100 A 100 100 0 0 1 100 0", 3.0f);
    ASSERT_GT (arc.size(), 50u);

    for (const auto& p : arc)
        EXPECT_NEAR (p.getDistanceFrom ({ 100.0f, 100.0f }), 100.0f, 0.1f);
}

TEST (TubeLogoMesh, buildsSeventeenVertexRingsWithRoundedEndsAndOnePlane)
{
    const auto mesh = TubeLogo::buildMesh (barWord, 8.0f, 12.0f);
    const auto barPoints = (int) TubeLogo::resampleStroke (barWord[1], 3.0f).size();

    // The bar is letter 0: a ring per point joined by 16 quads, and two caps of six latitudes
    EXPECT_EQ (countOfKind (*mesh, TubeLogo::kindTube, 0), (barPoints - 1) * verticesPerSegment + 2 * verticesPerCap);
    EXPECT_EQ (countOfKind (*mesh, TubeLogo::kindPlane), planeVertices);
    EXPECT_EQ (mesh->vertices.size() % TubeLogo::floatsPerVertex, 0u);

    // Every tube vertex lies one radius from the bar's centreline, caps included
    const auto r = 4.0f / 232.0f;
    const auto y = 116.0f / 232.0f;

    for (int i = 0; i < mesh->getNumVertices(); ++i)
    {
        const auto* v = mesh->vertices.data() + i * TubeLogo::floatsPerVertex;

        if (v[6] != TubeLogo::kindTube || (int) v[8] != 0)
            continue;

        // The nearest centreline point: along the bar, or its end for a cap vertex beyond it
        const auto cx = juce::jlimit (0.0f, 300.0f / 232.0f, v[0]);
        EXPECT_NEAR (std::hypot (v[0] - cx, v[1] - y, v[2]), r, 1.0e-5f);
        EXPECT_NEAR (std::hypot (v[3], v[4], v[5]), 1.0f, 1.0e-4f);

        // The normal points away from the centreline
        EXPECT_NEAR (v[3] * r, v[0] - cx, 1.0e-5f);
        EXPECT_NEAR (v[5] * r, v[2], 1.0e-5f);
    }

    // The plane: six word heights of plateFactor 12 around the word's centre, behind the tubes
    const auto& b = mesh->bounds;
    const auto* plane = mesh->vertices.data() + (mesh->getNumVertices() - planeVertices) * TubeLogo::floatsPerVertex;
    EXPECT_NEAR (plane[0], b.centre.x - b.height * 6.0f, 1.0e-5f);
    EXPECT_NEAR (plane[2], -1.06f * r, 1.0e-6f);
    EXPECT_EQ (plane[5], 1.0f);
}

TEST (TubeLogoMesh, aStraightBarGetsAboutOneLightQuadPerTwentyFourthOfTheWord)
{
    const auto mesh = TubeLogo::buildMesh (barWord, 8.0f, 12.0f);
    std::vector<const TubeLogo::LightQuad*> bar;

    for (const auto& q : mesh->lightQuads)
        if (q.letter == 0)
            bar.push_back (&q);

    // 300 / (700 / 24) = 10.3 columns: ten quads, each lit with the gradient at its own centre
    ASSERT_EQ (bar.size(), 10u);
    ASSERT_EQ (mesh->quadLetters.size(), mesh->lightQuads.size());

    for (const auto* q : bar)
    {
        const auto centreX = (q->corners[0].x + q->corners[1].x) * 0.5f * 232.0f;
        EXPECT_EQ (q->fill, TubeLogo::wordGradient (centreX / 700.0f).getARGB());
        EXPECT_EQ (q->cornerCount, 4);
        EXPECT_EQ (q->cornerKinds, (std::array<int, 4> { 1, 1, 1, 1 }));
        EXPECT_EQ (q->transparent, 0u);
        EXPECT_EQ (q->white, 0xffffffffu);

        // A single chord: every corner a quarter unit off the bar's own line
        for (const auto& corner : q->corners)
            EXPECT_NEAR (std::abs (corner.y * 232.0f - 116.0f), 0.25f, 1.0e-3f);
    }

    EXPECT_EQ (bar.front()->fill, TubeLogo::wordGradient (15.0f / 700.0f).getARGB());
}

TEST (TubeLogoMesh, ordersLettersFromTheLeftAndPlacesTheWordAcrossZeroToOne)
{
    const auto mesh = TubeLogo::buildMesh (barWord, 8.0f, 12.0f);
    auto minPlace = 1.0f, maxPlace = 0.0f;
    std::map<int, std::pair<float, float>> letterX;

    for (int i = 0; i < mesh->getNumVertices(); ++i)
    {
        const auto* v = mesh->vertices.data() + i * TubeLogo::floatsPerVertex;

        if (v[6] != TubeLogo::kindTube)
            continue;

        minPlace = std::min (minPlace, v[7]);
        maxPlace = std::max (maxPlace, v[7]);
        auto [it, added] = letterX.try_emplace ((int) v[8], v[0], v[0]);
        it->second.first = std::min (it->second.first, v[0]);
        it->second.second = std::max (it->second.second, v[0]);
    }

    EXPECT_FLOAT_EQ (minPlace, 0.0f);
    EXPECT_FLOAT_EQ (maxPlace, 1.0f);
    ASSERT_EQ (letterX.size(), 4u);

    for (int letter = 1; letter < 4; ++letter)
        EXPECT_LT (letterX[letter - 1].first, letterX[letter].first) << letter;

    const auto& b = mesh->bounds;
    EXPECT_NEAR (b.width, 700.0f / 232.0f, 1.0e-5f);
    EXPECT_NEAR (b.height, 200.0f / 232.0f, 1.0e-5f);
    EXPECT_NEAR (b.centre.x, 350.0f / 232.0f, 1.0e-5f);
    EXPECT_NEAR (b.centre.y, 120.0f / 232.0f, 1.0e-5f);
}

TEST (TubeLogoMesh, theOwnLettersSpellTheWordLeftToRightAboutOneWordHighInOrder)
{
    const auto mesh = TubeLogo::buildMesh (8.0f, 12.0f);
    EXPECT_GT (mesh->bounds.width, 2.5f);
    EXPECT_NEAR (mesh->bounds.height, 212.0f / 232.0f, 0.02f);
    EXPECT_FALSE (mesh->lightQuads.empty());

    // The quads come letter by letter, every letter has some, and their letters are 0 to 3 in table order
    std::set<int> letters (mesh->quadLetters.begin(), mesh->quadLetters.end());
    EXPECT_EQ (letters, (std::set<int> { 0, 1, 2, 3 }));
    EXPECT_TRUE (std::is_sorted (mesh->quadLetters.begin(), mesh->quadLetters.end()));
}
