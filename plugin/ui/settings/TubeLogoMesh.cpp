// The sign's geometry: tubes with rounded ends along four single-stroke letters, the plane behind them and the
// light quads that let the letters shine onto the backdrop. Built once on the message thread.

#include "TubeLogo.h"

#include <cmath>

namespace
{
    constexpr float flattenTolerance = 0.05f;         // design units
    // This is an upper limit on piece length, in design units, because strokes are resampled
    // before they are scaled down. Each piece becomes a band of 32 triangles, so halving it
    // doubles the tube's vertices.
    constexpr float resampleStepUnits = 3.0f;
    constexpr int quadColumnsPerWord = 24;
    // Counted in tube radii, so thicker tubes get coarser light lines: at thickness 8 the radius
    // is 4 design units and the tolerance 3.2.
    constexpr float simplifyToleranceRadii = 0.8f;
    // 0.25 / 232, written out; it must follow designUnitsPerModelUnit if that changes. It doesn't
    // depend on the tube's thickness.
    constexpr float quadHalfWidthModel = 0.0010775862f; // a quarter design unit
    // The tube's back reaches z = -1 radius, so the plane sits 0.06 radii behind it and never cuts
    // into the glass.
    constexpr float planeDepthRadii = -1.06f;
    // Floor for the divisor when a direction is normalised: coinciding points then give a zero
    // vector instead of NaN.
    constexpr float minTangentLength = 1.0e-9f;

    using Point = juce::Point<float>;

    // TAVO, left to right over about 680 units, 8 to 224 high. Each letter is one open stroke: the T crosses its bar
    // and swings back to its stem, the A climbs back to draw its bar, the O stops just short of closing.
    const std::array<const char*, 4> strokes {
        "M 12 10 L 148 10 C 100 10 80 24 80 64 L 80 222",
        "M 170 222 L 250 10 L 330 222 L 304 152 L 196 152",
        "M 350 10 L 430 222 L 510 10",
        "M 610 10 C 660 10 690 62 690 116 C 690 170 660 222 610 222 C 560 222 530 170 530 116 "
        "C 530 64 556 14 602 10",
    };

    // The order and number of these values is the vertex layout itself: getNumVertices divides by
    // floatsPerVertex, so a new value has to be counted there too.
    void pushVertex (std::vector<float>& v, float x, float y, float z, float nx, float ny, float nz, float kind,
                     float place, float letter)
    {
        v.insert (v.end(), { x, y, z, nx, ny, nz, kind, place, letter });
    }

    struct RingVertex
    {
        float x, y, z, nx, ny, nz;
    };

    /** Two rings of ringSegments + 1 vertices joined by quads, two triangles each */
    void joinRings (std::vector<float>& v, const std::vector<RingVertex>& previous, const std::vector<RingVertex>& current,
                    float placePrevious, float placeCurrent, float letter)
    {
        const auto emit = [&] (const RingVertex& r, float place)
        {
            pushVertex (v, r.x, r.y, r.z, r.nx, r.ny, r.nz, TubeLogo::kindTube, place, letter);
        };

        // Index k + 1 needs no wrap-around, since each ring repeats its first vertex at the full
        // turn.
        for (int k = 0; k < TubeLogo::ringSegments; ++k)
        {
            const auto& p0 = previous[(size_t) k];
            const auto& p1 = previous[(size_t) k + 1];
            const auto& c0 = current[(size_t) k];
            const auto& c1 = current[(size_t) k + 1];
            // Both triangles share the diagonal p0 to c1 and run in the same direction, so the
            // winding stays uniform along the tube.
            emit (p0, placePrevious); emit (c0, placeCurrent); emit (c1, placeCurrent);
            emit (p0, placePrevious); emit (c1, placeCurrent); emit (p1, placePrevious);
        }
    }

    // Perpendicular distance to the endless line through a and b, from the cross product over the
    // chord's length. For a (0, 0), b (10, 0) and p (4, 3) it is |10 * 3 - 0 * 4| / 10 = 3.
    float distanceToChord (Point p, Point a, Point b)
    {
        const auto ab = b - a;
        const auto length = ab.getDistanceFromOrigin();

        // Without a chord there is no line to measure from, so a stroke that ends where it began
        // falls back to the distance from that point.
        if (length <= 0.0f)
            return p.getDistanceFrom (a);

        return std::abs (ab.x * (p.y - a.y) - ab.y * (p.x - a.x)) / length;
    }

    // Ramer-Douglas-Peucker: marks the point farthest from the chord and repeats on both sides of
    // it. It only marks points between first and last, so the caller has to mark the two ends.
    void simplify (const std::vector<Point>& points, size_t first, size_t last, float tolerance, std::vector<bool>& keep)
    {
        if (last <= first + 1)
            return;

        auto farthest = first;
        auto farthestDistance = 0.0f;

        for (auto i = first + 1; i < last; ++i)
        {
            const auto d = distanceToChord (points[i], points[first], points[last]);

            if (d > farthestDistance)
            {
                farthestDistance = d;
                farthest = i;
            }
        }

        // When no point strays beyond the tolerance, the whole span stays unmarked and collapses
        // to its chord. Otherwise both halves include the farthest point and are shorter than the
        // span, so the recursion ends.
        if (farthestDistance > tolerance)
        {
            keep[farthest] = true;
            simplify (points, first, farthest, tolerance, keep);
            simplify (points, farthest, last, tolerance, keep);
        }
    }

    std::vector<Point> simplified (const std::vector<Point>& points, float tolerance)
    {
        // Two points or fewer leave nothing to drop, and returning here also keeps size() - 1 from
        // wrapping on an empty list.
        if (points.size() < 3)
            return points;

        std::vector<bool> keep (points.size(), false);
        keep.front() = keep.back() = true;
        simplify (points, 0, points.size() - 1, tolerance, keep);

        std::vector<Point> result;

        for (size_t i = 0; i < points.size(); ++i)
            if (keep[i])
                result.push_back (points[i]);

        return result;
    }
}

const std::array<const char*, 4>& TubeLogo::letterStrokes()
{
    return strokes;
}

juce::Colour TubeLogo::wordGradient (float u)
{
    static const std::array<juce::Colour, 4> stops { juce::Colour (0xffff3d6e), juce::Colour (0xffa34cff),
                                                     juce::Colour (0xff39d9e8), juce::Colour (0xffffd23f) };
    const auto t = juce::jlimit (0.0f, 1.0f, u) * 3.0f;
    // The cap at 2 is for u = 1, where t is 3: the last pair is used with fraction 1, which gives
    // the last stop without reading past the array. For u = 0.5, t is 1.5, halfway between the
    // second and third stops.
    const auto i = juce::jmin (2, (int) std::floor (t));
    return stops[(size_t) i].interpolatedWith (stops[(size_t) i + 1], t - (float) i);
}

std::vector<juce::Point<float>> TubeLogo::resampleStroke (const juce::String& svgPathText, float step)
{
    const auto path = juce::Drawable::parseSVGPath (svgPathText);
    std::vector<Point> line;

    for (juce::PathFlatteningIterator it (path, {}, flattenTolerance); it.next();)
    {
        // The iterator yields line segments, and for one continuous stroke each starts where the
        // last ended, so only the first start point is stored.
        if (line.empty())
            line.emplace_back (it.x1, it.y1);

        line.emplace_back (it.x2, it.y2);
    }

    if (line.empty())
        return {};

    // cumulative[i] is the length along the line from its start to point i, which lets a target
    // length be located by comparison.
    std::vector<float> cumulative { 0.0f };

    for (size_t i = 1; i < line.size(); ++i)
        cumulative.push_back (cumulative.back() + line[i - 1].getDistanceFrom (line[i]));

    const auto total = cumulative.back();
    // Rounding up keeps pieces no longer than step: length 100 at step 3 gives 34 pieces of about
    // 2.94. The inner floor guards against a zero or negative step.
    const auto n = juce::jmax ((int) std::ceil (total / juce::jmax (step, 1.0e-6f)), 2);
    std::vector<Point> result;
    size_t segment = 1;

    for (int j = 0; j <= n; ++j)
    {
        const auto target = total * (float) j / (float) n;

        // Targets only grow, so segment carries on from the previous point and the line is walked
        // once. The size check holds it on the last segment if rounding puts a target past the
        // end.
        while (segment + 1 < line.size() && cumulative[segment] < target)
            ++segment;

        if (line.size() == 1)
        {
            result.push_back (line.front());
            continue;
        }

        const auto a = cumulative[segment - 1];
        const auto b = cumulative[segment];
        // Repeated points make a segment of zero length; t = 0 then takes its start instead of
        // dividing by zero.
        const auto t = b > a ? juce::jlimit (0.0f, 1.0f, (target - a) / (b - a)) : 0.0f;
        result.push_back (line[segment - 1] + (line[segment] - line[segment - 1]) * t);
    }

    // The ends are the stroke's own, not rounding's idea of them
    result.front() = line.front();
    result.back() = line.back();
    return result;
}

TubeLogo::MeshPtr TubeLogo::buildMesh (float tubeThickness, float plateFactor)
{
    std::vector<juce::String> texts;

    for (const auto* s : letterStrokes())
        texts.emplace_back (s);

    return buildMesh (texts, tubeThickness, plateFactor);
}

// Works in two passes: the first resamples every stroke and measures the whole word, the second
// builds tubes and light quads, which need the word's full extent for their colours. The plane
// comes last.
TubeLogo::MeshPtr TubeLogo::buildMesh (const std::vector<juce::String>& strokeTexts, float tubeThickness,
                                       float plateFactor)
{
    auto mesh = std::make_shared<Mesh>();
    const auto k = designUnitsPerModelUnit;

    std::vector<std::vector<Point>> letters;
    auto minX = std::numeric_limits<float>::max(), minY = minX;
    auto maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    std::vector<float> letterMinX;

    for (const auto& text : strokeTexts)
    {
        auto points = resampleStroke (text, resampleStepUnits);

        // A stroke without segments is skipped before either list grows, so letters and letterMinX
        // keep matching indices.
        if (points.empty())
            continue;

        auto ownMinX = std::numeric_limits<float>::max();

        for (const auto& p : points)
        {
            minX = juce::jmin (minX, p.x); maxX = juce::jmax (maxX, p.x);
            minY = juce::jmin (minY, p.y); maxY = juce::jmax (maxY, p.y);
            ownMinX = juce::jmin (ownMinX, p.x);
        }

        letters.push_back (std::move (points));
        letterMinX.push_back (ownMinX);
    }

    // With no usable stroke the mesh is returned empty, with zero bounds and no plane.
    if (letters.empty())
        return mesh;

    // In design units, and at least 1 so that a single vertical stroke doesn't divide by zero; the
    // bounds below keep the true width.
    const auto wordWidth = juce::jmax (maxX - minX, 1.0f);
    const auto r = tubeThickness * 0.5f / k;
    const auto column = (maxX - minX) / k / (float) quadColumnsPerWord;
    mesh->bounds = { { (minX + maxX) * 0.5f / k, (minY + maxY) * 0.5f / k }, (maxX - minX) / k, (maxY - minY) / k };

    auto& v = mesh->vertices;

    for (size_t li = 0; li < letters.size(); ++li)
    {
        // Numbers a letter by how many others start further left, so the strokes may come in any
        // order. The built-in ones start at 12, 170, 350 and 530 and get 0 to 3.
        int order = 0;

        for (auto other : letterMinX)
            if (other < letterMinX[li])
                ++order;

        const auto letter = (float) order;
        const auto& design = letters[li];
        std::vector<Point> p;

        for (const auto& q : design)
            p.push_back (q / k);

        // resampleStroke returns at least three points for a non-empty stroke, so this can't wrap.
        const auto last = p.size() - 1;
        const auto placeOf = [&] (size_t i) { return (design[i].x - minX) / wordWidth; };

        const auto tangentAt = [&] (size_t i)
        {
            // Inner points take the direction between their two neighbours, which smooths the
            // bends; the ends use their single neighbour.
            const auto d = p[juce::jmin (i + 1, last)] - p[i > 0 ? i - 1 : 0];
            return d / juce::jmax (d.getDistanceFromOrigin(), minTangentLength);
        };

        const auto ringAt = [&] (size_t i)
        {
            const auto t = tangentAt (i);
            // The tangent turned by 90 degrees in the picture plane. With the z axis it spans the
            // ring, and as z is the same for all rings, equal indices line up and the tube doesn't
            // twist.
            const Point s (-t.y, t.x);
            std::vector<RingVertex> ring;

            for (int kk = 0; kk <= ringSegments; ++kk)
            {
                const auto a = (float) kk * juce::MathConstants<float>::twoPi / (float) ringSegments;
                const auto c = std::cos (a), sn = std::sin (a);
                ring.push_back ({ p[i].x + s.x * c * r, p[i].y + s.y * c * r, sn * r, s.x * c, s.y * c, sn });
            }

            return ring;
        };

        // Tube body
        auto previous = ringAt (0);

        for (size_t i = 1; i <= last; ++i)
        {
            auto current = ringAt (i);
            joinRings (v, previous, current, placeOf (i - 1), placeOf (i), letter);
            previous = std::move (current);
        }

        // Rounded ends: latitude rings shrinking to a point beyond each end
        for (const auto& [index, d] : { std::pair<size_t, float> { 0, -1.0f }, std::pair<size_t, float> { last, 1.0f } })
        {
            const auto t = tangentAt (index);
            const Point s (-t.y, t.x);
            const auto place = placeOf (index);
            std::vector<RingVertex> lower;

            // b climbs from 0 to 90 degrees: the first ring coincides with the tube's end, the
            // last shrinks to a point one radius beyond it.
            for (int j = 0; j <= capLatitudes; ++j)
            {
                const auto b = (float) j / (float) capLatitudes * juce::MathConstants<float>::halfPi;
                const auto cb = std::cos (b), sb = std::sin (b);
                std::vector<RingVertex> ring;

                for (int kk = 0; kk <= ringSegments; ++kk)
                {
                    const auto a = (float) kk * juce::MathConstants<float>::twoPi / (float) ringSegments;
                    const auto ca = std::cos (a), sa = std::sin (a);
                    // d turns the sideways axis as well as the tangent. Flipping only the tangent
                    // would mirror the starting cap and reverse its winding against the body's.
                    const auto nx = d * s.x * ca * cb + d * t.x * sb;
                    const auto ny = d * s.y * ca * cb + d * t.y * sb;
                    ring.push_back ({ p[index].x + nx * r, p[index].y + ny * r, sa * cb * r, nx, ny, sa * cb });
                }

                if (j > 0)
                    joinRings (v, lower, ring, place, place, letter);

                lower = std::move (ring);
            }
        }

        // Light quads along the simplified centreline, about one per 24th of the word's width
        const auto line = simplified (p, simplifyToleranceRadii * r);

        for (size_t i = 1; i < line.size(); ++i)
        {
            const auto a = line[i - 1], b = line[i];
            // Split by horizontal span because the gradient changes only with x and a quad has a
            // single colour. A column is 28.25 design units for the built-in word, so a leg of the
            // V, 80 wide, gets 3 pieces and an upright stem 1.
            const auto pieces = juce::jmax ((int) std::round (std::abs (b.x - a.x) / juce::jmax (column, 1.0e-9f)), 1);

            for (int piece = 0; piece < pieces; ++piece)
            {
                const auto q0 = a + (b - a) * ((float) piece / (float) pieces);
                const auto q1 = a + (b - a) * ((float) (piece + 1) / (float) pieces);
                const auto delta = q1 - q0;
                const auto e = delta / juce::jmax (delta.getDistanceFromOrigin(), minTangentLength);
                const auto n = Point (-e.y, e.x) * quadHalfWidthModel;

                LightQuad quad;
                // The corners run round the outline; swapping the last two would make the quad
                // cross itself.
                quad.corners = { q0 + n, q1 + n, q1 - n, q0 - n };
                // The centre is scaled back by k because minX and wordWidth are in design units.
                quad.fill = wordGradient (juce::jlimit (0.0f, 1.0f, ((q0.x + q1.x) * 0.5f * k - minX) / wordWidth)).getARGB();
                quad.letter = order;
                mesh->lightQuads.push_back (quad);
                mesh->quadLetters.push_back (order);
            }
        }
    }

    // The plane behind the letters
    const auto half = mesh->bounds.height * plateFactor * 0.5f;
    const auto c = mesh->bounds.centre;
    const auto z = planeDepthRadii * r;
    const std::array<Point, 4> corners { c + Point (-half, -half), c + Point (half, -half), c + Point (half, half),
                                         c + Point (-half, half) };

    // Two triangles sharing the diagonal from corner 0 to 2, facing +z. They are the last six
    // vertices of the list.
    for (auto i : { 0, 1, 2, 0, 2, 3 })
        pushVertex (v, corners[(size_t) i].x, corners[(size_t) i].y, z, 0.0f, 0.0f, 1.0f, kindPlane, 0.0f, 0.0f);

    return mesh;
}

// Copies one shape per quad in the same order, so a shape's index also finds its letter in
// Mesh::quadLetters.
std::vector<gd_touchfield::TouchField::SceneShape> TubeLogo::toSceneShapes (const std::vector<LightQuad>& quads)
{
    std::vector<gd_touchfield::TouchField::SceneShape> shapes;
    shapes.reserve (quads.size());

    for (const auto& q : quads)
    {
        gd_touchfield::TouchField::SceneShape s;
        s.polygon = q.corners;
        s.corners = q.cornerCount;
        // The roles cross here: the gradient colour goes into the border, while the shape's own
        // fill gets the transparent value.
        s.borderColour = q.fill;
        s.cornerKinds = q.cornerKinds;
        s.fillColour = q.transparent;
        s.seamColour = q.white;
        s.sceneItemId = q.letter;
        shapes.push_back (s);
    }

    return shapes;
}
