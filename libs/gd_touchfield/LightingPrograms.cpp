/*
 * Assembles the GLSL for the lighting passes of a two-dimensional field of pads from string pieces
 * and lists the resulting programs in one table. withShapes() puts the shape library in front of a
 * pass that traces geometry, while plain() joins just the pieces it is given. The passes hand data
 * on in textures: baked weights per pad, weights and colours per pad edge, then the summed light
 * that the composite pass tone-maps. Passes that look at pads share an emitter table, whose first
 * uPadCount columns are pads and whose further columns up to uShapeCount are other light shapes.
 */
#include "LightingPrograms.h"

namespace gd_touchfield
{

using namespace juce::gl;

namespace lighting_programs_detail
{
    // GLSL accepts nothing but blanks and comments before #version, so both assembling functions
    // start with this line and no piece may carry one of its own.
    const char* const versionLine = "#version 150\n";
    // Bounds the emitter loops of the shape library and of the mains built on it. lightMain
    // derives its layer limit from it, 128 / 4 = 32 layers of four pads each. plain() does not add
    // this line, so a piece used there has to write its loop bounds as literals, as inkColour()
    // and underAPad() do.
    const char* const emitterCountLine = "#define MAX_EMITTERS 128\n";

    // vUv has to match the output of quadVertex by name and type. The touch orb shader declares
    // its own input and fragColour, so this piece must stay out of that program.
    const char* const fragmentDeclarations = R"(
in vec2 vUv;
out vec4 fragColour;
)";

    // The emitter table: column = emitter; row 0 shape, 1 radiance, 2 tint and reach, 3 and 4 polygon corners,
    // 5 and 6 a moved pad's transforms, 7 its flags
    const char* const emitterTable = R"(
uniform sampler2D uEmitters;
uniform int uPadCount;
uniform vec2 uFieldPx;
)";

    //==================================================================================================================
    // Shape library: emitter decoding, geometry seen from a ground point, visibility through the pads
    const char* const shapeLibrary = R"(
uniform int uShapeCount;
uniform float uFalloff;
uniform int uNoShadows;

const float PI = 3.14159265359;
const float TAU = 6.28318530718;
const int MAX_PIECES = 10;
const int MAX_CROSSINGS = 8;
const float NO_CUT = 1e9;
const int EDGE_SAMPLES = 4;
const float tieEpsilonPx = 0.01;

vec2 fieldPoint (vec2 uv) { return vec2 (uv.x, 1.0 - uv.y) * uFieldPx; }

vec4 shapeAt (int i) { return texelFetch (uEmitters, ivec2 (i, 0), 0); }
vec3 radianceAt (int i) { return texelFetch (uEmitters, ivec2 (i, 1), 0).rgb; }
vec3 tintAt (int i) { return texelFetch (uEmitters, ivec2 (i, 2), 0).rgb; }

bool isDisc (vec4 s) { return s.w < 0.0; }
bool isPolygon (vec4 s) { return s.w >= 0.0 && s.z < 0.0; }
int cornerCount (vec4 s) { return isPolygon (s) ? int (s.w + 0.5) : 4; }

vec2 cornerAt (vec4 s, int k)
{
    if (isPolygon (s))
    {
        vec4 t = texelFetch (uEmitters, ivec2 (int (-s.z + 0.5) - 1, 3 + k / 2), 0);
        return (k - 2 * (k / 2)) == 0 ? t.xy : t.zw;
    }
    vec2 f = k == 0 ? vec2 (-1.0, -1.0) : (k == 1 ? vec2 (1.0, -1.0) : (k == 2 ? vec2 (1.0, 1.0) : vec2 (-1.0, 1.0)));
    return s.xy + s.zw * f;
}

int nextCorner (vec4 s, int k) { return k + 1 >= cornerCount (s) ? 0 : k + 1; }

vec2 outwardNormal (vec4 s, int k)
{
    vec2 c = cornerAt (s, k);
    vec2 side = cornerAt (s, nextCorner (s, k)) - c;
    vec2 n = vec2 (side.y, -side.x) / max (length (side), 1e-6);
    return dot (n, s.xy - c) > 0.0 ? -n : n;
}

float cross2 (vec2 a, vec2 b) { return a.x * b.y - a.y * b.x; }

float rectSdf (vec2 p, vec2 centre, vec2 halfSize)
{
    vec2 d = abs (p - centre) - halfSize;
    return length (max (d, 0.0)) + min (max (d.x, d.y), 0.0);
}

float polygonSdf (vec2 p, vec4 s)
{
    int n = cornerCount (s);
    vec2 v0 = cornerAt (s, 0);
    float d = dot (p - v0, p - v0);
    float sgn = 1.0;
    for (int i = 0; i < 4; ++i)
    {
        if (i >= n) break;
        int j = i == 0 ? n - 1 : i - 1;
        vec2 vi = cornerAt (s, i);
        vec2 vj = cornerAt (s, j);
        vec2 e = vj - vi;
        vec2 w = p - vi;
        vec2 b = w - e * clamp (dot (w, e) / max (dot (e, e), 1e-12), 0.0, 1.0);
        d = min (d, dot (b, b));
        bvec3 c = bvec3 (p.y >= vi.y, p.y < vj.y, e.x * w.y > e.y * w.x);
        if (all (c) || all (not (c))) sgn = -sgn;
    }
    return sgn * sqrt (d);
}

float shapeSdf (vec2 p, vec4 s) { return isPolygon (s) ? polygonSdf (p, s) : rectSdf (p, s.xy, s.zw); }

vec4 boundingBox (vec4 s)
{
    if (! isPolygon (s)) return s;
    int n = cornerCount (s);
    vec2 lo = cornerAt (s, 0);
    vec2 hi = lo;
    for (int k = 1; k < 4; ++k)
    {
        if (k >= n) break;
        vec2 c = cornerAt (s, k);
        lo = min (lo, c);
        hi = max (hi, c);
    }
    return vec4 ((lo + hi) * 0.5, (hi - lo) * 0.5);
}

vec2 polygonClip (vec2 p, vec2 dir, vec4 s)
{
    vec2 r = vec2 (-1e9, 1e9);
    int n = cornerCount (s);
    for (int k = 0; k < 4; ++k)
    {
        if (k >= n) break;
        vec2 nrm = outwardNormal (s, k);
        float towards = dot (dir, nrm);
        float room = dot (cornerAt (s, k) - p, nrm);
        if (abs (towards) < 1e-6)
        {
            if (room < 0.0) return vec2 (1e9, -1e9);
            continue;
        }
        float t = room / towards;
        if (towards < 0.0) r.x = max (r.x, t);
        else r.y = min (r.y, t);
    }
    return r;
}

float nearestDistance (vec2 p, vec4 s)
{
    if (isDisc (s)) return max (0.0, length (p - s.xy) - s.z);
    return max (0.0, shapeSdf (p, s));
}

float farthestDistance (vec2 p, vec4 s)
{
    if (isPolygon (s))
    {
        int n = cornerCount (s);
        float far = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            if (k >= n) break;
            far = max (far, length (cornerAt (s, k) - p));
        }
        return far;
    }
    if (isDisc (s)) return length (s.xy - p) + s.z;
    return length (s.xy - p) + length (s.zw);
}

float onBranch (float angle, float reference) { return angle + TAU * floor ((reference - angle) / TAU + 0.5); }

vec2 guardedDir (vec2 dir)
{
    return vec2 (abs (dir.x) < 1e-6 ? 1e-6 : dir.x, abs (dir.y) < 1e-6 ? 1e-6 : dir.y);
}

float entryDistance (vec2 p, vec2 dir, vec4 s)
{
    if (isPolygon (s)) return polygonClip (p, dir, s).x;
    vec2 oc = s.xy - p;
    if (isDisc (s))
    {
        float b = dot (dir, oc);
        float h = s.z * s.z - (dot (oc, oc) - b * b);
        return b - sqrt (max (h, 0.0));
    }
    vec2 g = guardedDir (dir);
    vec2 t0 = (oc - s.zw) / g;
    vec2 t1 = (oc + s.zw) / g;
    vec2 near = min (t0, t1);
    return max (near.x, near.y);
}

float exitDistance (vec2 p, vec2 dir, vec4 s)
{
    if (isPolygon (s)) return polygonClip (p, dir, s).y;
    vec2 oc = s.xy - p;
    vec2 g = guardedDir (dir);
    vec2 t0 = (oc - s.zw) / g;
    vec2 t1 = (oc + s.zw) / g;
    vec2 far = max (t0, t1);
    return min (far.x, far.y);
}

bool hides (vec2 p, vec2 dir, int j, vec4 other, int self, vec4 own)
{
    float e = entryDistance (p, dir, own);
    if (j > self) return entryDistance (p, dir, other) <= e + tieEpsilonPx;
    return exitDistance (p, dir, other) <= e + tieEpsilonPx;
}

vec2 angularSpan (vec2 p, vec4 s)
{
    vec2 toCentre = s.xy - p;
    float base = atan (toCentre.y, toCentre.x);
    if (isDisc (s))
    {
        float dist = length (toCentre);
        if (dist <= s.z) return vec2 (base - PI, base + PI);
        float halfAngle = asin (clamp (s.z / dist, 0.0, 1.0));
        return vec2 (base - halfAngle, base + halfAngle);
    }
    vec2 axis = toCentre / max (length (toCentre), 1e-6);
    int n = cornerCount (s);
    float lo = 0.0;
    float hi = 0.0;
    for (int k = 0; k < 4; ++k)
    {
        if (k >= n) break;
        vec2 v = cornerAt (s, k) - p;
        float a = atan (cross2 (axis, v), dot (axis, v));
        lo = min (lo, a);
        hi = max (hi, a);
    }
    return vec2 (base + lo, base + hi);
}

bool shapesOverlap (vec4 a, vec4 rect)
{
    if (isDisc (a)) return shapeSdf (a.xy, rect) < a.z;
    vec4 ba = boundingBox (a);
    vec4 bb = boundingBox (rect);
    vec2 d = abs (ba.xy - bb.xy);
    vec2 room = ba.zw + bb.zw;
    return d.x < room.x && d.y < room.y;
}

void addCut (inout float cuts[MAX_CROSSINGS], inout int count, vec2 p, vec2 point, float reference)
{
    if (count >= MAX_CROSSINGS) return;
    vec2 v = point - p;
    cuts[count] = onBranch (atan (v.y, v.x), reference);
    ++count;
}

bool onBoxEdge (vec2 q, vec2 lo, vec2 hi)
{
    const float eps = 1e-4;
    bool inX = q.x >= lo.x - eps && q.x <= hi.x + eps;
    bool inY = q.y >= lo.y - eps && q.y <= hi.y + eps;
    bool onX = abs (q.x - lo.x) <= eps || abs (q.x - hi.x) <= eps;
    bool onY = abs (q.y - lo.y) <= eps || abs (q.y - hi.y) <= eps;
    return (onX && inY) || (onY && inX);
}

void outlineCuts (vec2 p, vec4 a, vec4 rect, float reference, inout float cuts[MAX_CROSSINGS])
{
    int count = 0;
    if (isPolygon (a) || isPolygon (rect))
    {
        int n = cornerCount (rect);
        for (int k = 0; k < 4; ++k)
        {
            if (k >= n) break;
            vec2 start = cornerAt (rect, k);
            vec2 side = cornerAt (rect, nextCorner (rect, k)) - start;
            if (isDisc (a))
            {
                vec2 sc = start - a.xy;
                float qa = dot (side, side);
                float qb = dot (sc, side);
                float h = qb * qb - qa * (dot (sc, sc) - a.z * a.z);
                if (h < 0.0 || qa <= 0.0) continue;
                float root = sqrt (h);
                float t0 = (-qb - root) / qa;
                float t1 = (-qb + root) / qa;
                if (t0 >= 0.0 && t0 <= 1.0) addCut (cuts, count, p, start + t0 * side, reference);
                if (t1 >= 0.0 && t1 <= 1.0) addCut (cuts, count, p, start + t1 * side, reference);
            }
            else
            {
                int m = cornerCount (a);
                for (int l = 0; l < 4; ++l)
                {
                    if (l >= m) break;
                    vec2 aStart = cornerAt (a, l);
                    vec2 aSide = cornerAt (a, nextCorner (a, l)) - aStart;
                    float c = cross2 (side, aSide);
                    if (abs (c) < 1e-9) continue;
                    vec2 d = aStart - start;
                    float t = cross2 (d, aSide) / c;
                    float u = cross2 (d, side) / c;
                    if (t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0) addCut (cuts, count, p, start + t * side, reference);
                }
            }
        }
        return;
    }

    vec2 lo = rect.xy - rect.zw;
    vec2 hi = rect.xy + rect.zw;
    if (isDisc (a))
    {
        float r2 = a.z * a.z;
        for (int e = 0; e < 4; ++e)
        {
            bool vertical = e < 2;
            float line = e == 0 ? lo.x : (e == 1 ? hi.x : (e == 2 ? lo.y : hi.y));
            float offset = line - (vertical ? a.x : a.y);
            float h = r2 - offset * offset;
            if (h < 0.0) continue;
            float root = sqrt (h);
            for (int k = 0; k < 2; ++k)
            {
                float along = (vertical ? a.y : a.x) + (k == 0 ? -root : root);
                vec2 q = vertical ? vec2 (line, along) : vec2 (along, line);
                bool within = vertical ? (along >= lo.y && along <= hi.y) : (along >= lo.x && along <= hi.x);
                if (within) addCut (cuts, count, p, q, reference);
            }
        }
        return;
    }

    vec2 aLo = a.xy - a.zw;
    vec2 aHi = a.xy + a.zw;
    vec2 iLo = max (lo, aLo);
    vec2 iHi = min (hi, aHi);
    if (iLo.x > iHi.x || iLo.y > iHi.y) return;
    for (int k = 0; k < 4; ++k)
    {
        vec2 q = vec2 (k == 0 || k == 3 ? iLo.x : iHi.x, k < 2 ? iLo.y : iHi.y);
        if (onBoxEdge (q, lo, hi) && onBoxEdge (q, aLo, aHi)) addCut (cuts, count, p, q, reference);
    }
}

float nextCut (float cuts[MAX_CROSSINGS], float after)
{
    float best = NO_CUT;
    for (int k = 0; k < MAX_CROSSINGS; ++k)
        if (cuts[k] > after && cuts[k] < best) best = cuts[k];
    return best;
}

float subtractSpan (inout vec2 pieces[MAX_PIECES], inout int count, float a, float b)
{
    int present = count;
    float total = 0.0;
    for (int k = 0; k < MAX_PIECES; ++k)
    {
        if (k >= present) break;
        vec2 pc = pieces[k];
        if (pc.y <= pc.x) continue;
        if (pc.x >= a && pc.y <= b)
            pc = vec2 (0.0);
        else if (pc.x < a && pc.y > b)
        {
            if (count < MAX_PIECES)
            {
                pieces[count] = vec2 (b, pc.y);
                total += pc.y - b;
                ++count;
            }
            pc.y = a;
        }
        else if (pc.x >= a && pc.x < b)
            pc.x = b;
        else if (pc.y > a && pc.y <= b)
            pc.y = a;
        pieces[k] = pc;
        total += max (pc.y - pc.x, 0.0);
    }
    return total;
}

bool insideAnyPad (vec2 p)
{
    if (uNoShadows != 0) return false;
    for (int j = 0; j < MAX_EMITTERS; ++j)
    {
        if (j >= uPadCount) break;
        if (shapeSdf (p, shapeAt (j)) < 0.0) return true;
    }
    return false;
}

float visibleAngle (vec2 p, int self)
{
    vec4 own = shapeAt (self);
    vec2 span = angularSpan (p, own);
    float left = span.y - span.x;
    if (uNoShadows != 0) return left;

    float ownFar = farthestDistance (p, own);
    float ownMid = 0.5 * (span.x + span.y);
    vec2 pieces[MAX_PIECES];
    pieces[0] = span;
    int count = 1;

    for (int j = 0; j < MAX_EMITTERS; ++j)
    {
        if (j >= uPadCount) break;
        if (j == self) continue;
        vec4 other = shapeAt (j);
        if (max (0.0, shapeSdf (p, other)) >= ownFar) continue;

        vec2 os = angularSpan (p, other);
        float mid = 0.5 * (os.x + os.y);
        os += onBranch (mid, ownMid) - mid;
        float lo = max (os.x, span.x);
        float hi = min (os.y, span.y);
        if (hi <= lo) continue;

        float cuts[MAX_CROSSINGS];
        for (int k = 0; k < MAX_CROSSINGS; ++k) cuts[k] = NO_CUT;
        if (shapesOverlap (own, other)) outlineCuts (p, own, other, ownMid, cuts);

        float a = lo;
        for (int step = 0; step <= MAX_CROSSINGS; ++step)
        {
            float b = min (nextCut (cuts, a), hi);
            float middle = 0.5 * (a + b);
            if (hides (p, vec2 (cos (middle), sin (middle)), j, other, self, own))
            {
                left = subtractSpan (pieces, count, a, b);
                if (left <= 1e-5) return 0.0;
            }
            if (b >= hi) break;
            a = b;
        }
    }
    return left;
}

float directWeight (vec2 p, int i)
{
    return visibleAngle (p, i) / TAU * exp (-uFalloff * nearestDistance (p, shapeAt (i)));
}

// Edge e of a shape: its two ends and outward normal; false when the shape has no such edge
bool edgeOf (vec4 s, int e, out vec2 from, out vec2 to, out vec2 normal)
{
    if (isPolygon (s))
    {
        int k = e < cornerCount (s) ? e : 0;
        from = cornerAt (s, k);
        to = cornerAt (s, nextCorner (s, k));
        normal = outwardNormal (s, k);
        return true;
    }
    vec2 lo = s.xy - s.zw;
    vec2 hi = s.xy + s.zw;
    if (e == 0) { from = lo; to = vec2 (lo.x, hi.y); normal = vec2 (-1.0, 0.0); }
    else if (e == 1) { from = vec2 (hi.x, lo.y); to = hi; normal = vec2 (1.0, 0.0); }
    else if (e == 2) { from = lo; to = vec2 (hi.x, lo.y); normal = vec2 (0.0, -1.0); }
    else { from = vec2 (lo.x, hi.y); to = hi; normal = vec2 (0.0, 1.0); }
    return true;
}

vec2 edgeSample (vec4 s, int e, int k)
{
    vec2 from, to, normal;
    edgeOf (s, e, from, to, normal);
    return mix (from, to, (float (k) + 0.5) / float (EDGE_SAMPLES)) + normal * 0.5;
}

float edgeWeight (int pad, int e, int i)
{
    vec4 s = shapeAt (pad);
    if (e >= cornerCount (s)) return 0.0;
    vec4 emitter = shapeAt (i);
    float sum = 0.0;
    for (int k = 0; k < EDGE_SAMPLES; ++k)
    {
        vec2 q = edgeSample (s, e, k);
        if (insideAnyPad (q)) continue;
        sum += visibleAngle (q, i) * exp (-uFalloff * nearestDistance (q, emitter));
    }
    return sum / (4.0 * PI);
}
)";

    //==================================================================================================================
    const char* const sunAndSkyPiece = R"(
uniform float uSunAngle;
uniform float uSunWidth;
uniform float uSkyGradient;

const int MAX_SKY_PIECES = 24;

float sunIntegral (float t)
{
    float w = uSunWidth;
    float c = clamp (t, -w, w);
    return c + w / PI * sin (PI * c / w);
}

void subtractSky (inout vec2 pieces[MAX_SKY_PIECES], inout int count, float a, float b)
{
    int present = count;
    for (int k = 0; k < MAX_SKY_PIECES; ++k)
    {
        if (k >= present) break;
        vec2 pc = pieces[k];
        if (pc.y <= pc.x) continue;
        if (pc.x >= a && pc.y <= b)
            pc = vec2 (0.0);
        else if (pc.x < a && pc.y > b)
        {
            if (count < MAX_SKY_PIECES)
            {
                pieces[count] = vec2 (b, pc.y);
                ++count;
            }
            pc.y = a;
        }
        else if (pc.x >= a && pc.x < b)
            pc.x = b;
        else if (pc.y > a && pc.y <= b)
            pc.y = a;
        pieces[k] = pc;
    }
}

vec2 sunAndSky (vec2 p)
{
    float A = uSunAngle;
    vec2 pieces[MAX_SKY_PIECES];
    pieces[0] = vec2 (A - PI, A + PI);
    int count = 1;
    for (int j = 0; j < MAX_EMITTERS; ++j)
    {
        if (j >= uPadCount) break;
        vec2 os = angularSpan (p, shapeAt (j));
        float mid = 0.5 * (os.x + os.y);
        os += onBranch (mid, A) - mid;
        subtractSky (pieces, count, os.x, os.y);
        if (os.x < A - PI) subtractSky (pieces, count, os.x + TAU, A + PI);
        if (os.y > A + PI) subtractSky (pieces, count, A - PI, os.y - TAU);
    }
    float sun = 0.0;
    float sky = 0.0;
    for (int k = 0; k < MAX_SKY_PIECES; ++k)
    {
        if (k >= count) break;
        if (pieces[k].y <= pieces[k].x) continue;
        float lo = pieces[k].x - A;
        float hi = pieces[k].y - A;
        sun += sunIntegral (hi) - sunIntegral (lo);
        sky += (hi - lo) + uSkyGradient * (sin (hi) - sin (lo));
    }
    return vec2 (sun / (2.0 * uSunWidth), sky / TAU);
}
)";

    //==================================================================================================================
    const char* const reflectedRadiancePiece = R"(
uniform sampler2D uEdges;
uniform float uBounce;

vec3 reflectedRadiance (vec2 p, int i)
{
    vec4 s = shapeAt (i);
    vec3 sum = vec3 (0.0);
    float weights = 0.0;
    int n = cornerCount (s);
    for (int e = 0; e < 4; ++e)
    {
        if (e >= n) break;
        vec2 from, to, normal;
        edgeOf (s, e, from, to, normal);
        bool faces;
        if (isPolygon (s))
            faces = dot (p - from, normal) > 0.0;
        else
        {
            vec2 lo = s.xy - s.zw;
            vec2 hi = s.xy + s.zw;
            faces = e == 0 ? p.x < lo.x : (e == 1 ? p.x > hi.x : (e == 2 ? p.y < lo.y : p.y > hi.y));
        }
        if (! faces) continue;
        vec2 a = from - p;
        vec2 b = to - p;
        float w = abs (atan (cross2 (a, b), dot (a, b)));
        sum += w * texelFetch (uEdges, ivec2 (e, i), 0).rgb;
        weights += w;
    }
    return weights > 0.0 ? sum / weights : vec3 (0.0);
}
)";

    //==================================================================================================================
    const char* const toneCurvePiece = R"(
uniform int uToneCurve;

vec3 toneMap (vec3 c)
{
    c = max (c, vec3 (0.0));
    if (uToneCurve == 1)
    {
        vec3 k = 1.0 + c;
        return 1.0 - 1.0 / (k * k * k);
    }
    if (uToneCurve == 2) return pow (1.0 - exp (-1.2 * c), vec3 (0.45));
    return pow (c / (c + 1.0), vec3 (1.0 / 2.2));
}

vec3 toneMapKeepingHue (vec3 c, float keep)
{
    vec3 mapped = toneMap (c);
    float peak = max (c.r, max (c.g, c.b));
    if (keep <= 0.0 || peak <= 0.0) return mapped;
    vec3 kept = toneMap (vec3 (peak)).r * pow (max (c / peak, vec3 (0.0)), vec3 (1.0 / 2.2));
    return mix (mapped, kept, keep);
}
)";

    // Up to a grain size of 1, each pixel reads one texel of the red channel. The mask with 511
    // wraps the index into 512 texels: pixel 600 with offset 10 gives 610 & 511 = 98. Larger sizes
    // blend two rotated reads of the green channel, the second 2.03 times finer, and their
    // coordinates run past 1, so the texture's wrap mode matters. Noise is centred on 0, so the
    // factor varies around 1, and the max() keeps strong grain from turning light negative.
    const char* const grainPieceSource = R"(
precision highp int;
uniform sampler2D uGrainTex;
uniform float uGrainAmount;
uniform float uGrainSize;
uniform vec2 uGrainOffset;

float grainNoise (vec2 px)
{
    if (uGrainSize <= 1.0)
    {
        ivec2 t = (ivec2 (floor (px)) + ivec2 (uGrainOffset)) & 511;
        return texelFetch (uGrainTex, t, 0).r * 2.0 - 1.0;
    }
    mat2 R = mat2 (0.8, 0.6, -0.6, 0.8);
    vec2 q = px / uGrainSize * (4.0 / 512.0) + uGrainOffset / 512.0;
    float a = texture (uGrainTex, R * q).g * 2.0 - 1.0;
    float b = texture (uGrainTex, R * R * q * 2.03 + vec2 (0.37, 0.71)).g * 2.0 - 1.0;
    return 1.3 * (0.7 * a + 0.3 * b);
}

float grainFactor (vec2 px) { return max (0.0, 1.0 + uGrainAmount * grainNoise (px)); }
)";

    // Returns 1 while the fog is not live, which makes each mix (1.0, density, amount) in the
    // callers leave the light unchanged. The lookup divides gl_FragCoord by uFogTargetPx, so that
    // uniform has to be the size of the target being drawn to, not that of the density texture.
    const char* const fogDensitySource = R"(
uniform sampler2D uFogDensity;
uniform vec2 uFogTargetPx;
uniform float uFogLive;

float fogDensity()
{
    if (uFogLive < 0.5) return 1.0;
    return texture (uFogDensity, gl_FragCoord.xy / uFogTargetPx).r;
}
)";

    // smokeDensity() warps the noise's position twice: q displaces the points at which r is read,
    // and r displaces the final read. That is five fbm() calls of four octaves, or 20 gradient
    // noises per fragment. The octave amplitudes 0.5, 0.25, 0.125 and 0.0625 halve while the
    // pattern turns and shrinks by 2.02. The result is signed, so a caller that wants a density
    // from 0 to 1 has to remap it. With uFogWarp at 0 the time no longer has any effect.
    const char* const noiseLibrarySource = R"(
uniform float uFogWarp;
uniform float uTime;

vec2 hash2 (vec2 p)
{
    const vec2 k = vec2 (0.3183099, 0.3678794);
    p = p * k + k.yx;
    return -1.0 + 2.0 * fract (16.0 * k * fract (p.x * p.y * (p.x + p.y)));
}

float gradientNoise (vec2 p)
{
    vec2 i = floor (p);
    vec2 f = fract (p);
    vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    float a = dot (hash2 (i + vec2 (0.0, 0.0)), f - vec2 (0.0, 0.0));
    float b = dot (hash2 (i + vec2 (1.0, 0.0)), f - vec2 (1.0, 0.0));
    float c = dot (hash2 (i + vec2 (0.0, 1.0)), f - vec2 (0.0, 1.0));
    float d = dot (hash2 (i + vec2 (1.0, 1.0)), f - vec2 (1.0, 1.0));
    return mix (mix (a, b, u.x), mix (c, d, u.x), u.y);
}

float fbm (vec2 p)
{
    const mat2 M = mat2 (0.8, 0.6, -0.6, 0.8);
    float total = 0.0;
    float amplitude = 0.5;
    for (int i = 0; i < 4; ++i)
    {
        total += gradientNoise (p) * amplitude;
        p = M * p * 2.02;
        amplitude *= 0.5;
    }
    return total;
}

float smokeDensity (vec2 p)
{
    vec2 q = vec2 (fbm (p + vec2 (0.0, uTime)), fbm (p + vec2 (5.2, 1.3) - vec2 (uTime, 0.0)));
    vec2 r = vec2 (fbm (p + uFogWarp * q + vec2 (1.7, 9.2) + 0.15 * uTime),
                   fbm (p + uFogWarp * q + vec2 (8.3, 2.8) - 0.12 * uTime));
    return fbm (p + uFogWarp * r);
}
)";

    // The ink's colour: the sun's at its core and the sky's at its fringe, or the warm ink colour, drawn towards the
    // tint of the pads nearby
    const char* const inkColourPiece = R"(
uniform vec3 uColour;
uniform int uTintSun;
uniform int uTintPads;
uniform vec3 uSunTint;
uniform vec3 uSkyTint;
uniform float uTintGain;
uniform float uPadReachPx;

vec3 inkColour (vec2 p, float v)
{
    vec3 base = uTintSun != 0 ? mix (uSkyTint, uSunTint, v) * uTintGain : uColour;
    if (uTintPads == 0) return base;
    vec3 tints = vec3 (0.0);
    float total = 0.0;
    float closeness = 0.0;
    for (int i = 0; i < 64; ++i)
    {
        if (i >= uPadCount) break;
        vec3 tint = texelFetch (uEmitters, ivec2 (i, 2), 0).rgb;
        if (max (tint.r, max (tint.g, tint.b)) < 1e-3) continue;
        vec4 s = texelFetch (uEmitters, ivec2 (i, 0), 0);
        vec2 centre = s.xy;
        vec2 halfSize = s.zw;
        if (s.z < 0.0)
        {
            vec4 c01 = texelFetch (uEmitters, ivec2 (i, 3), 0);
            vec4 c23 = texelFetch (uEmitters, ivec2 (i, 4), 0);
            vec2 lo = min (min (c01.xy, c01.zw), c23.xy);
            vec2 hi = max (max (c01.xy, c01.zw), c23.xy);
            if (s.w > 3.5) { lo = min (lo, c23.zw); hi = max (hi, c23.zw); }
            centre = (lo + hi) * 0.5;
            halfSize = (hi - lo) * 0.5;
        }
        float d = length (max (abs (p - centre) - halfSize, 0.0));
        float weight = exp (-d / uPadReachPx);
        tints += weight * tint;
        total += weight;
        closeness = max (closeness, weight);
    }
    if (total <= 1e-6) return base;
    return mix (base, tints / total * uTintGain, closeness);
}
)";

    // fieldPx() flips y, because gl_FragCoord counts from the bottom and field positions from the
    // top, and scales target pixels to field pixels. On a 2000 x 1000 target over a 1000 x 500
    // field, fragment (200.5, 900.5) becomes (100.25, 49.75). underAPad() passes over columns with
    // a negative z, which marks a polygon: z and w are then no half size. The piece needs
    // emitterTable in front of it.
    const char* const padTestPiece = R"(
uniform vec2 uTargetPx;

vec2 fieldPx() { return vec2 (gl_FragCoord.x, uTargetPx.y - gl_FragCoord.y) * uFieldPx / uTargetPx; }

bool underAPad()
{
    vec2 f = fieldPx();
    for (int i = 0; i < 64; ++i)
    {
        if (i >= uPadCount) break;
        vec4 s = texelFetch (uEmitters, ivec2 (i, 0), 0);
        if (s.z < 0.0) continue;
        vec2 d = abs (f - s.xy);
        if (d.x < s.z && d.y < s.w) return true;
    }
    return false;
}
)";

    //==================================================================================================================
    // Mains

    const char* const bakeMain = R"(
uniform int uEmitter;
uniform float uBakeMargin;

void main()
{
    float m = uBakeMargin;
    vec2 p = fieldPoint (vUv * (1.0 + 2.0 * m) - m);
    if (insideAnyPad (p)) { fragColour = vec4 (0.0); return; }
    if (uEmitter < 0) { fragColour = vec4 (1.0); return; }
    fragColour = vec4 (directWeight (p, uEmitter));
}
)";

    // Red receives the sun's share and green the sky's, kept apart so that lightMain can apply
    // their colours, and the clouds to the sun alone, without a new bake. Points inside a pad
    // store 0 for both.
    const char* const sunBakeMain = R"(
void main()
{
    vec2 p = fieldPoint (vUv);
    if (insideAnyPad (p)) { fragColour = vec4 (0.0, 0.0, 0.0, 1.0); return; }
    fragColour = vec4 (sunAndSky (p), 0.0, 1.0);
}
)";

    // Writes one pixel per pad edge, x being the edge and y the pad; a triangle's fourth pixel
    // stays black. The factor 2 makes up for the pad hiding about half the circle from its own
    // edge: with an even, otherwise open sky each of the four samples gives about 0.5, and 2 * 2.0
    // / 4 is 1. Samples inside another pad add nothing but still count in the divisor. That 4.0
    // has to follow EDGE_SAMPLES.
    const char* const sunEdgesMain = R"(
void main()
{
    ivec2 t = ivec2 (gl_FragCoord.xy);
    int e = t.x;
    int pad = t.y;
    fragColour = vec4 (0.0, 0.0, 0.0, 1.0);
    if (pad >= uPadCount) return;
    vec4 s = shapeAt (pad);
    if (e >= cornerCount (s)) return;
    vec2 sum = vec2 (0.0);
    for (int k = 0; k < EDGE_SAMPLES; ++k)
    {
        vec2 q = edgeSample (s, e, k);
        if (! insideAnyPad (q)) sum += sunAndSky (q);
    }
    fragColour = vec4 (2.0 * sum / 4.0, 0.0, 1.0);
}
)";

    // Column x is the pad that emits, row y the receiving edge: row 14 is pad 3, edge 2.
    // bounceMain fetches with the same 4 * pad + edge formula, so both must change together. The
    // weights hold geometry, shadows and falloff but no colour, so a change of radiance alone
    // leaves them valid. A pad gives its own edges 0.
    const char* const edgeWeightsMain = R"(
void main()
{
    ivec2 t = ivec2 (gl_FragCoord.xy);
    int i = t.x;
    int pad = t.y / 4;
    int e = t.y - 4 * pad;
    if (i >= uPadCount || pad >= uPadCount || i == pad) { fragColour = vec4 (0.0); return; }
    fragColour = vec4 (edgeWeight (pad, e, i));
}
)";

    // Gathers the light that arrives at one pad edge and returns the tinted part it throws back.
    // Its output has the edge-by-pad layout in which reflectedRadiance() reads uEdges, so one pass
    // can feed the next and add a further bounce, provided that it never reads the texture it is
    // drawing to. Shapes past uPadCount have no column in the weight texture, so their weight is
    // computed here. The first and last samples lie at 0.125 and 0.875 of the edge, so their mean
    // is its middle.
    const char* const bounceMain = R"(
uniform sampler2D uEdgeWeights;
uniform sampler2D uSunEdges;
uniform vec3 uSunLight;
uniform vec3 uSkyLight;
uniform sampler2D uClouds;
uniform float uCloudsLive;

void main()
{
    ivec2 t = ivec2 (gl_FragCoord.xy);
    int e = t.x;
    int self = t.y;
    fragColour = vec4 (0.0, 0.0, 0.0, 1.0);
    if (self >= uPadCount) return;
    vec4 s = shapeAt (self);
    if (e >= cornerCount (s)) return;

    vec2 middle = 0.5 * (edgeSample (s, e, 0) + edgeSample (s, e, EDGE_SAMPLES - 1));
    vec3 incoming = vec3 (0.0);
    for (int i = 0; i < MAX_EMITTERS; ++i)
    {
        if (i >= uPadCount) break;
        if (i == self) continue;
        float w = texelFetch (uEdgeWeights, ivec2 (i, 4 * self + e), 0).r;
        if (w > 0.0) incoming += w * (radianceAt (i) + reflectedRadiance (middle, i));
    }
    for (int i = 0; i < MAX_EMITTERS; ++i)
    {
        if (i < uPadCount) continue;
        if (i >= uShapeCount) break;
        incoming += edgeWeight (self, e, i) * radianceAt (i);
    }
    if (max (max (uSunLight.r, uSunLight.g), max (uSunLight.b, max (uSkyLight.r, max (uSkyLight.g, uSkyLight.b)))) > 0.0)
    {
        vec2 sunSky = texelFetch (uSunEdges, ivec2 (e, self), 0).rg;
        float clouds = uCloudsLive > 0.5 ? texture (uClouds, vec2 (middle.x / uFieldPx.x, 1.0 - middle.y / uFieldPx.y)).r : 1.0;
        incoming += uSunLight * sunSky.x * clouds + uSkyLight * sunSky.y;
    }
    fragColour = vec4 (uBounce * tintAt (self) * incoming, 1.0);
}
)";

    // Sums ink glow, sun and sky, the pads' light and the other shapes. Pad i sits in layer i / 4,
    // channel i % 4: pad 6 is blue in layer 1. Unless uExact is set, the flags in row 7 scale a
    // pad's new (x) and old (y) weight and say whether it is read through its own transform, from
    // row 5 (z) or row 6 (w); uFade then mixes old into new. Shapes from uDirectBelow on light
    // only points inside pads and ignore shadows, the earlier ones only points outside.
    const char* const lightMain = R"(
uniform sampler2DArray uBaked;
uniform sampler2DArray uBakedOld;
uniform int uLayers;
uniform int uMaskLayer;
uniform vec2 uBakePx;
uniform float uBakeMaxLod;
uniform float uFade;
uniform int uExact;
uniform vec4 uBakedView;
uniform vec4 uOldView;
uniform int uDirectBelow;
uniform sampler2D uSun;
uniform vec3 uSunLight;
uniform vec3 uSkyLight;
uniform sampler2D uInkGlow;
uniform float uInkGlowGain;
uniform sampler2D uClouds;
uniform float uCloudsLive;

const int MAX_BAKE_LEVELS = 7;

// Where a bake is read: the clamped position, the first level and the weight of each level read (the mask fills
// the pads' holes from coarser levels)
struct BakeRead
{
    vec2 uv;
    float firstLod;
    float weights[MAX_BAKE_LEVELS];
    int levels;
};

BakeRead readAt (sampler2DArray baked, vec2 uv)
{
    BakeRead r;
    vec2 past = max (max (-uv, uv - 1.0), vec2 (0.0)) * uBakePx;
    float d = max (past.x, past.y);
    r.uv = clamp (uv, 0.0, 1.0);
    r.firstLod = d > 0.0 ? min (log2 (1.0 + d), uBakeMaxLod) : 0.0;
    r.levels = 0;
    for (int k = 0; k < MAX_BAKE_LEVELS; ++k) r.weights[k] = 0.0;
    float rest = 1.0;
    for (int level = 0; level < MAX_BAKE_LEVELS; ++level)
    {
        float lod = r.firstLod + float (level);
        float open = textureLod (baked, vec3 (r.uv, float (uMaskLayer)), lod).r;
        r.levels = level + 1;
        if (lod >= uBakeMaxLod || rest * (1.0 - open) < 1e-3)
        {
            r.weights[level] = open <= 1e-3 ? 0.0 : rest / open;
            break;
        }
        r.weights[level] = rest;
        rest *= 1.0 - open;
    }
    return r;
}

vec4 bakedAt (sampler2DArray baked, BakeRead r, int layer)
{
    vec4 sum = vec4 (0.0);
    for (int level = 0; level < MAX_BAKE_LEVELS; ++level)
    {
        if (level >= r.levels) break;
        sum += r.weights[level] * textureLod (baked, vec3 (r.uv, float (layer)), r.firstLod + float (level));
    }
    return sum;
}

float openWeight (vec2 p, int i)
{
    vec4 s = shapeAt (i);
    float d = length (p - s.xy);
    return 2.0 * asin (clamp (s.z / (s.z + d), 0.0, 1.0)) / TAU * exp (-uFalloff * d);
}

void main()
{
    vec2 p = fieldPoint (vUv);
    vec3 sum = vec3 (0.0);
    bool inPad = insideAnyPad (p);

    if (uInkGlowGain > 0.0 && ! inPad)
        sum += uInkGlowGain * texture (uInkGlow, p / max (uFieldPx.x, uFieldPx.y)).rgb;

    if (max (max (uSunLight.r, uSunLight.g), max (uSunLight.b, max (uSkyLight.r, max (uSkyLight.g, uSkyLight.b)))) > 0.0)
    {
        vec2 sunSky = texture (uSun, vUv).rg;
        float clouds = uCloudsLive > 0.5 ? texture (uClouds, vUv).r : 1.0;
        sum += uSunLight * sunSky.x * clouds + uSkyLight * sunSky.y;
    }

    if (! inPad)
    {
        bool exact = uExact != 0;
        bool fading = uFade < 1.0;
        BakeRead readNew = readAt (uBaked, vUv * uBakedView.xy + uBakedView.zw);
        BakeRead readOld = fading ? readAt (uBakedOld, vUv * uOldView.xy + uOldView.zw) : readNew;
        for (int layer = 0; layer < MAX_EMITTERS / 4; ++layer)
        {
            if (layer >= uLayers) break;
            vec4 mNew = bakedAt (uBaked, readNew, layer);
            vec4 mOld = fading ? bakedAt (uBakedOld, readOld, layer) : vec4 (0.0);
            for (int c = 0; c < 4; ++c)
            {
                int i = 4 * layer + c;
                if (i >= uPadCount) break;
                float m = mNew[c];
                if (! exact)
                {
                    vec4 flags = texelFetch (uEmitters, ivec2 (i, 7), 0);
                    if (flags.z > 0.5)
                    {
                        vec4 row5 = texelFetch (uEmitters, ivec2 (i, 5), 0);
                        m = bakedAt (uBaked, readAt (uBaked, vUv * row5.xy + row5.zw), layer)[c];
                    }
                    m *= flags.x;
                    if (fading)
                    {
                        float o = mOld[c];
                        if (flags.w > 0.5)
                        {
                            vec4 row6 = texelFetch (uEmitters, ivec2 (i, 6), 0);
                            o = bakedAt (uBakedOld, readAt (uBakedOld, vUv * row6.xy + row6.zw), layer)[c];
                        }
                        m = mix (o * flags.y, m, uFade);
                    }
                }
                vec3 light = radianceAt (i);
                if (uBounce > 0.0 && m > 1e-5) light += reflectedRadiance (p, i);
                sum += m * light;
            }
        }
    }

    if (uShapeCount > uPadCount)
    {
        for (int i = 0; i < MAX_EMITTERS; ++i)
        {
            if (i < uPadCount) continue;
            if (i >= uShapeCount) break;
            bool quiet = i >= uDirectBelow;
            if (quiet != inPad) continue;
            vec4 s = shapeAt (i);
            float reach = texelFetch (uEmitters, ivec2 (i, 2), 0).w;
            if (nearestDistance (p, s) > reach) continue;
            sum += radianceAt (i) * (quiet ? openWeight (p, i) : directWeight (p, i));
        }
    }

    fragColour = vec4 (sum, 1.0);
}
)";

    // The order of the steps shapes the picture. Debug view 1 leaves before fog, haze and grain,
    // and shows the exposed light merely clipped at 1. Haze is added after the fog has dimmed the
    // light, so only uHazeNoise thins it. Grain multiplies the light before the tone curve, which
    // keeps black black. The tone curve comes last because the light has no upper limit: a value
    // of 1 becomes about 0.73 on the default curve, 0.875 on curve 1 and 0.85 on curve 2.
    const char* const compositeMain = R"(
uniform sampler2D uLight;
uniform float uExposure;
uniform int uDebugView;
uniform float uFogAmount;
uniform sampler2D uHaze;
uniform float uHazeAmount;
uniform float uHazeNoise;

void main()
{
    vec3 c = texture (uLight, vUv).rgb * uExposure;
    if (uDebugView == 1) { fragColour = vec4 (min (c, vec3 (1.0)), 1.0); return; }
    float density = (uFogAmount > 0.0 || (uHazeAmount > 0.0 && uHazeNoise > 0.0)) ? fogDensity() : 1.0;
    if (uFogAmount > 0.0) c *= mix (1.0, density, uFogAmount);
    if (uHazeAmount > 0.0) c += uHazeAmount * mix (1.0, density, uHazeNoise) * texture (uHaze, vUv).rgb * uExposure;
    if (uGrainAmount > 0.0) c *= grainFactor (gl_FragCoord.xy);
    fragColour = vec4 (toneMap (c), 1.0);
}
)";

    // Averages four diagonal reads. With linear filtering and a target half the source's size,
    // each read falls on a corner between four texels, so a pixel averages a 4 x 4 block and small
    // highlights flicker less than with a single read.
    const char* const hazeMain = R"(
uniform sampler2D uSource;
uniform vec2 uSourceTexel;

void main()
{
    vec3 sum = texture (uSource, vUv + vec2 (-1.0, -1.0) * uSourceTexel).rgb
             + texture (uSource, vUv + vec2 (1.0, -1.0) * uSourceTexel).rgb
             + texture (uSource, vUv + vec2 (-1.0, 1.0) * uSourceTexel).rgb
             + texture (uSource, vUv + vec2 (1.0, 1.0) * uSourceTexel).rgb;
    fragColour = vec4 (sum * 0.25, 1.0);
}
)";

    // sigma is at most 16, so the radius at most 48
    const char* const blurMain = R"(
uniform sampler2D uSource;
uniform float uSourceLod;
uniform vec2 uStep;
uniform float uSigma;

void main()
{
    int radius = int (ceil (3.0 * uSigma));
    vec3 sum = vec3 (0.0);
    float weights = 0.0;
    for (int i = -48; i <= 48; ++i)
    {
        if (i < -radius) continue;
        if (i > radius) break;
        float w = exp (-0.5 * float (i * i) / (uSigma * uSigma));
        sum += w * textureLod (uSource, vUv + float (i) * uStep, uSourceLod).rgb;
        weights += w;
    }
    fragColour = vec4 (sum / max (weights, 1e-12), 1.0);
}
)";

    // Draws into a square that spans the longer field side, with the field's top at v = 0;
    // lightMain looks it up with p / max (width, height), so the two mappings must agree. The
    // colour is multiplied by v because the glow is added as light, whereas the overlay passes v
    // on as alpha. uInkFloor has to stay below 1, since smoothstep() is undefined when its edges
    // meet.
    const char* const inkGlowMain = R"(
uniform sampler2D uTrail;
uniform float uInkFloor;

void main()
{
    float v = smoothstep (uInkFloor, 1.0, clamp (texture (uTrail, vUv).r, 0.0, 1.0));
    if (v <= 0.0) { fragColour = vec4 (0.0, 0.0, 0.0, 1.0); return; }
    fragColour = vec4 (inkColour (vUv * max (uFieldPx.x, uFieldPx.y), v) * v, 1.0);
}
)";

    // Fragments without ink or under a pad are discarded, so the picture already in the target
    // stays there. The trail is read with y flipped, as its rows run from the field's top.
    // uCanvasUvScale picks the used part of it: (1, 0.5) for a 1000 x 500 field in a square trail.
    // The colour is not multiplied by v, so the blend mode has to apply the alpha.
    const char* const inkOverlayMain = R"(
uniform sampler2D uTrail;
uniform float uInkFloor;
uniform float uExposure;
uniform float uKeepHue;
uniform float uFogAmount;
uniform vec2 uCanvasUvScale;

void main()
{
    float v = smoothstep (uInkFloor, 1.0, clamp (texture (uTrail, vec2 (vUv.x, 1.0 - vUv.y) * uCanvasUvScale).r, 0.0, 1.0));
    if (v <= 0.0 || underAPad()) discard;
    vec3 c = inkColour (fieldPx(), v) * uExposure;
    if (uFogAmount > 0.0) c *= mix (1.0, fogDensity(), uFogAmount);
    if (uGrainAmount > 0.0) c *= grainFactor (gl_FragCoord.xy);
    fragColour = vec4 (toneMapKeepingHue (c, uKeepHue), v);
}
)";

    // Places the orb in field pixels and flips y for clip space: a centre of (250, 125) in a 1000
    // x 500 field lands at (-0.5, 0.5). vLocal passes on the position in units of the radius, from
    // which the fragment shader cuts the disc.
    const char* const touchOrbsVertex = R"(
in vec2 aPos;
out vec2 vLocal;
uniform vec2 uCentrePx;
uniform float uRadiusPx;
uniform vec2 uFieldSizePx;

void main()
{
    vLocal = aPos;
    vec2 p = uCentrePx + aPos * uRadiusPx;
    gl_Position = vec4 (p.x / uFieldSizePx.x * 2.0 - 1.0, 1.0 - p.y / uFieldSizePx.y * 2.0, 0.0, 1.0);
}
)";

    // The disc is solid up to 0.88 of the radius, half transparent at 0.95 and gone at 1.02. As
    // with the ink overlay, exposure, fog, grain and tone curve are applied here, and the colour
    // is not multiplied by the alpha.
    const char* const touchOrbsMain = R"(
in vec2 vLocal;
out vec4 fragColour;
uniform vec3 uRadiance;
uniform float uExposure;
uniform float uFogAmount;
uniform float uKeepHue;

void main()
{
    float a = 1.0 - smoothstep (-0.12, 0.02, length (vLocal) - 1.0);
    if (a <= 0.0 || underAPad()) discard;
    vec3 c = uRadiance * uExposure;
    if (uFogAmount > 0.0) c *= mix (1.0, fogDensity(), uFogAmount);
    if (uGrainAmount > 0.0) c *= grainFactor (gl_FragCoord.xy);
    fragColour = vec4 (toneMapKeepingHue (c, uKeepHue), a);
}
)";

    // Maps corners from -1..1 to texture coordinates from 0..1. v grows upwards while field y
    // grows downwards, so fieldPoint() turns v = 0 into the field's bottom edge.
    const char* const quadVertex = R"(
in vec2 aPos;
out vec2 vUv;

void main()
{
    vUv = aPos * 0.5 + 0.5;
    gl_Position = vec4 (aPos, 0.0, 1.0);
}
)";

    //==================================================================================================================
    juce::String withShapes (std::initializer_list<const char*> pieces)
    {
        juce::String source (versionLine);
        // GLSL needs a name declared before its use: the library's arrays and loops take
        // MAX_EMITTERS, and its fetches take uEmitters and uFieldPx. The library tells shapes
        // apart by sign: negative w is a disc with radius z, negative z a polygon, and anything
        // else a rectangle with half size zw. A polygon's z is minus its corner column plus one,
        // so z = -6 reads column 5 and column 0 still gives a negative number.
        source << emitterCountLine << fragmentDeclarations << emitterTable << shapeLibrary;
        for (const auto* piece : pieces)
            source << piece;
        return source;
    }

    // For passes that do without the shape library. The caller lists everything else itself, in
    // order of dependence and each piece once, since a second copy would define the same functions
    // again.
    juce::String plain (std::initializer_list<const char*> pieces)
    {
        juce::String source (versionLine);
        for (const auto* piece : pieces)
            source << piece;
        return source;
    }

    // The qualified name is needed: without it this function would call itself.
    juce::String quadVertexSource()         { return lighting_glsl::quadVertexSource(); }
    juce::String touchOrbsVertexSource()    { return plain ({ touchOrbsVertex }); }

    // A weight is the visible angle's share of the full circle times the falloff: a pad that fills
    // a quarter of the view weighs 0.25 before falloff. A negative uEmitter writes the mask
    // instead, 1 in the open and 0 inside pads. The same value goes to all four channels, so the
    // caller's colour mask has to select the pad's own. uBakeMargin widens the baked area beyond
    // the field: at 0.1, a still field is read back with scale 1 / 1.2 and offset 0.1 / 1.2.
    juce::String bakeSource()        { return withShapes ({ bakeMain }); }
    // readAt() fills the holes that pads leave in a bake from coarser mip levels, so the bakes and
    // their mask need mipmaps. Holes hold 0, so a level's value is already scaled by its open
    // share; just the last level is divided by it. Open shares of 0.25 and then 0.5 give weights 1
    // and 0.75 / 0.5 = 1.5, which add up to 0.25 + 0.75 = 1. Outside the bake, the first level
    // rises with the distance: 3 texels away gives log2 (4) = 2.
    juce::String lightSource()       { return withShapes ({ reflectedRadiancePiece, lightMain }); }
    // sunAndSky() starts with the full circle centred on the sun's angle and cuts out the span of
    // each pad. A span that crosses either end of that circle is cut a second time, shifted by a
    // full turn, or its far part would stay lit. The remaining pieces are integrated in closed
    // form, and with nothing in the way both results are 1, given a uSunWidth above 0 and at most
    // PI.
    juce::String sunBakeSource()     { return withShapes ({ sunAndSkyPiece, sunBakeMain }); }
    juce::String sunEdgesSource()    { return withShapes ({ sunAndSkyPiece, sunEdgesMain }); }
    // visibleAngle() removes from an emitter's span the arcs that other pads hide. Which of two
    // overlapping pads is in front can change only where their outlines cross, so the span is cut
    // there and one ray through the middle of each arc decides. On overlap the pad with the higher
    // index wins: a lower one hides it only if the ray leaves that pad before entering the
    // emitter. onBranch() first brings both spans within half a turn, as 3.0 and -3.0 are
    // neighbours across the seam.
    juce::String edgeWeightsSource() { return withShapes ({ edgeWeightsMain }); }
    // reflectedRadiance() averages the colours of the edges that face the point, weighted by the
    // angle each fills. It returns a mean, not a sum, because the caller's weight already contains
    // the pad's visible angle.
    juce::String bounceSource()      { return withShapes ({ reflectedRadiancePiece, bounceMain }); }

    juce::String compositeSource()
    {
        return plain ({ fragmentDeclarations, toneCurvePiece, grainPieceSource, fogDensitySource, compositeMain });
    }

    juce::String hazeSource()    { return plain ({ fragmentDeclarations, hazeMain }); }
    // One pass blurs along uStep, so a round blur takes two passes with perpendicular steps.
    // Dividing by the sum of the weights keeps the brightness although the curve is cut off at
    // three sigma; a sigma of 2 reads 13 texels. uSigma has to be above 0, since the weight
    // divides by its square.
    juce::String blurSource()    { return plain ({ fragmentDeclarations, blurMain }); }
    // inkColour() weighs pad tints by exp (-distance / uPadReachPx) and lets the closest pad
    // decide how far they replace the base colour: fully at the pad itself, by about 0.37 one
    // reach away. Pads with a nearly black tint are left out, so they do not darken the ink.
    juce::String inkGlowSource() { return plain ({ fragmentDeclarations, emitterTable, inkColourPiece, inkGlowMain }); }

    juce::String inkOverlaySource()
    {
        // toneMapKeepingHue() counters the paling that a curve per channel causes. On the default
        // curve (4, 1, 0) turns into about (0.90, 0.73, 0), while the hue-keeping branch gives
        // (0.90, 0.48, 0); uKeepHue mixes the two.
        return plain ({ fragmentDeclarations, emitterTable, toneCurvePiece, grainPieceSource, fogDensitySource,
                        inkColourPiece, padTestPiece, inkOverlayMain });
    }

    juce::String touchOrbsSource()
    {
        // fragmentDeclarations is absent because touchOrbsMain declares fragColour itself and its
        // vertex shader outputs no vUv.
        return plain ({ emitterTable, toneCurvePiece, grainPieceSource, fogDensitySource, padTestPiece, touchOrbsMain });
    }
}

using namespace lighting_programs_detail;

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. It holds the source functions themselves, so no shader text is joined until one of
// them is called.
const std::vector<LightingProgram>& lightingPrograms()
{
    static const std::vector<LightingProgram> programs {
        { "bake",         quadVertexSource,      bakeSource,        bakeProgram },
        { "light",        quadVertexSource,      lightSource,       lightProgram },
        { "composite",    quadVertexSource,      compositeSource,   compositeProgram },
        { "sun bake",     quadVertexSource,      sunBakeSource,     sunBakeProgram },
        { "sun edges",    quadVertexSource,      sunEdgesSource,    sunEdgesProgram },
        { "edge weights", quadVertexSource,      edgeWeightsSource, edgeWeightsProgram },
        { "bounce",       quadVertexSource,      bounceSource,      bounceProgram },
        { "haze",         quadVertexSource,      hazeSource,        hazeProgram },
        { "blur",         quadVertexSource,      blurSource,        blurProgram },
        { "ink glow",     quadVertexSource,      inkGlowSource,     inkGlowProgram },
        { "touch orbs",   touchOrbsVertexSource, touchOrbsSource,   touchOrbsProgram },
        { "ink overlay",  quadVertexSource,      inkOverlaySource,  inkOverlayProgram },
    };
    return programs;
}

void bindQuadAttribute (GLuint programID)
{
    // A binding takes effect at the next link, so this has to run before the program is linked.
    // Both vertex shaders name their input aPos, which lets one vertex layout serve all the
    // programs in the table.
    glBindAttribLocation (programID, 0, "aPos");
}

namespace lighting_glsl
{
    juce::String quadVertexSource() { return plain ({ quadVertex }); }
    // This and the two functions below return bare pieces with static lifetime. They have no
    // version line and declare their own uniforms, so a shader that includes one must not declare
    // those again.
    const char* noiseLibrary()      { return noiseLibrarySource; }
    const char* fogDensityReader()  { return fogDensitySource; }
    const char* grainPiece()        { return grainPieceSource; }
}

} // namespace gd_touchfield
