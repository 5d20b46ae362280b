/*
 * Holds the two shader stages that draw a pad, or a three- or four-cornered scene shape, from
 * signed distances to its outline. The vertex stage sizes a quad around the shape and hands on
 * vLocalPx, the offset from the centre in pixels with y down; the fragment stage computes all
 * colour from that offset. uGlowPaddingPx picks what a draw shows: zero or less gives body, level
 * glow and impact effects, above zero gives only the soft glow outside the edge. Both stages
 * compute impactScale with the same formula, so a change to one has to be made in the other.
 */
#include "PadProgramSource.h"

namespace gd_touchfield
{

namespace
{
    // The margin keeps outlines that move outwards from being cut off at the quad's edge. It needs
    // zero glow padding and an impact effect. rippleReach is the largest offset rippleOffset can
    // return: 1.4 is the top of its flicker factor (0.6 + 0.8) and max (1.0, uRippleTreble) the
    // top of its height. Example: half size 90 x 60 gives impactScale 0.667; with uRipple 1 and
    // uRippleTreble 2.5 the reach is 5.8 px, the margin 11.2 and the quad half size 101.2 x 71.2.
    // Negating ndc.y turns y-down pixels into OpenGL's y-up.
    const char* const padVertexText = R"(
in vec2 aPos;
out vec2 vLocalPx;
uniform vec2 uViewportSize;
uniform vec2 uCentrePx;
uniform vec2 uHalfSizePx;
uniform float uGlowPaddingPx;
uniform float uRipple;
uniform float uRippleTreble;
uniform int uImpactFx;
uniform int uImpactFx2;

void main()
{
    float impactScale = clamp (min (uHalfSizePx.x, uHalfSizePx.y) / 90.0, 0.6, 1.3);
    float rippleReach = uRipple * 2.5 * impactScale * 1.4 * max (1.0, uRippleTreble);
    float margin = (uGlowPaddingPx <= 0.0 && (uImpactFx != 0 || uImpactFx2 != 0)) ? 8.0 * impactScale + rippleReach : 0.0;
    vec2 quadHalf = uHalfSizePx + vec2 (uGlowPaddingPx + margin);
    vec2 position = uCentrePx + aPos * quadHalf;
    vec2 ndc = position / uViewportSize * 2.0 - 1.0;
    gl_Position = vec4 (ndc.x, -ndc.y, 0.0, 1.0);
    vLocalPx = aPos * quadHalf;
}
)";

    // roundedPolygon moves the corners inwards by the radius and then subtracts it, so the
    // straight sides stay in place. Outline kinds 0.5..1.5 are borders, higher ones seams; unless
    // all sides are borders, the border is measured from the nearest border side. Ripple pitch
    // runs from 0 near 40 Hz to 1 near 10 kHz: 640 Hz gives about 0.5, so waves are 46 px long at
    // impactScale 1 and uRippleBase 1. Shake fades over 0.4 s: at 0.1 s it is 0.75 and shrinks the
    // pad by 3 px, while a thin outline wobbles by under half a degree.
    const char* const padFragmentText = R"(
in vec2 vLocalPx;
out vec4 fragColour;
uniform vec2 uHalfSizePx;
uniform float uCornerRadiusPx;
uniform int uPolygonCorners;
uniform vec2 uPolygonPx[4];
uniform vec4 uPolygonOutline;
uniform vec4 uSeamColour;
uniform float uBorderThicknessPx;
uniform vec4 uFillColour;
uniform vec4 uBorderColour;
uniform float uActive;
uniform float uLevel;
uniform float uRipple;
uniform float uRippleHz;
uniform float uRippleBase;
uniform float uRippleTreble;
uniform float uGlowPaddingPx;
uniform vec2 uTouchLocalPx;
uniform vec2 uTriggerTouchLocalPx;
uniform int uImpactFx;
uniform int uImpactFx2;
uniform float uTriggerTimeSeconds;
uniform float uTime;

const int IMPACT_SQUASH_BOUNCE = 3;
const int IMPACT_SHAKY_BORDERS = 7;

int cornerCount()
{
    return uPolygonCorners >= 4 ? 4 : 3;
}

vec2 inwardNormal (vec2 from, vec2 to, vec2 centre)
{
    vec2 e = to - from;
    vec2 n = normalize (vec2 (-e.y, e.x) + vec2 (1e-12));
    return dot (n, centre - from) < 0.0 ? -n : n;
}

float segmentDistance (vec2 p, vec2 a, vec2 b)
{
    vec2 e = b - a;
    vec2 w = p - a;
    return length (w - e * clamp (dot (w, e) / max (dot (e, e), 1e-12), 0.0, 1.0));
}

float roundedPolygon (vec2 p, vec2 k, float r)
{
    int n = cornerCount();
    vec2 v[4];
    vec2 centre = vec2 (0.0);

    for (int i = 0; i < 4; ++i)
    {
        v[i] = i < n ? uPolygonPx[i] * k : vec2 (0.0);
        centre += v[i];
    }

    centre /= float (n);

    vec2 w[4];

    for (int i = 0; i < 4; ++i)
    {
        if (i >= n)
        {
            w[i] = vec2 (0.0);
            continue;
        }

        vec2 prev = v[(i + n - 1) % n];
        vec2 next = v[(i + 1) % n];
        vec2 u = inwardNormal (prev, v[i], centre);
        vec2 s = inwardNormal (v[i], next, centre);
        w[i] = v[i] + (u + s) * r / max (1.0 + dot (u, s), 0.001);
    }

    float d = 1e20;
    float sgn = 1.0;

    for (int i = 0; i < 4; ++i)
    {
        if (i >= n)
            break;

        vec2 vi = w[i];
        vec2 vj = w[(i + n - 1) % n];
        vec2 e = vj - vi;

        if (dot (e, e) <= 0.0)
            continue;

        vec2 q = p - vi;
        vec2 b = q - e * clamp (dot (q, e) / dot (e, e), 0.0, 1.0);
        d = min (d, dot (b, b));

        bvec3 c = bvec3 (p.y >= vi.y, p.y < vj.y, e.x * q.y > e.y * q.x);

        if (all (c) || all (not (c)))
            sgn = -sgn;
    }

    return sgn * sqrt (d) - r;
}

float shapeDistance (vec2 p, vec2 s, float r)
{
    if (uPolygonCorners >= 3)
        return roundedPolygon (p, s / max (uHalfSizePx, vec2 (0.001)), r);

    vec2 q = abs (p) - s + r;
    return length (max (q, 0.0)) + min (max (q.x, q.y), 0.0) - r;
}

bool isBorderKind (float kind)  { return kind >= 0.5 && kind <= 1.5; }
bool isSeamKind (float kind)    { return kind > 1.5; }

bool allBorder()
{
    if (uPolygonCorners < 3)
        return true;

    for (int i = 0; i < cornerCount(); ++i)
        if (! isBorderKind (uPolygonOutline[i]))
            return false;

    return true;
}

float nearestSide (vec2 p, vec2 hs, bool seams)
{
    int n = cornerCount();
    vec2 k = hs / max (uHalfSizePx, vec2 (0.001));
    float best = 1e6;

    for (int i = 0; i < 4; ++i)
    {
        if (i >= n)
            break;

        float kind = uPolygonOutline[i];

        if (seams ? isSeamKind (kind) : isBorderKind (kind))
            best = min (best, segmentDistance (p, uPolygonPx[i] * k, uPolygonPx[(i + 1) % n] * k));
    }

    return best;
}

float borderBand (vec2 hs, float d)
{
    return allBorder() ? d : -nearestSide (vLocalPx, hs, false);
}

float seamCoverage (vec2 hs, float t, float aa)
{
    if (allBorder())
        return 0.0;

    return 1.0 - smoothstep (-aa, aa, nearestSide (vLocalPx, hs, true) - (0.5 * t + 1.0));
}

float rippleOffset (vec2 tp, float impactScale)
{
    float pitch = clamp ((log2 (max (uRippleHz, 1.0)) - 5.32) / 7.97, 0.0, 1.0);
    float base = max (uRippleBase, 0.05);
    float wavelength = mix (70.0, 22.0, pitch) * impactScale / base;
    float phase = length (vLocalPx - tp) / wavelength - uTime * mix (1.5, 10.0, pitch) * base;
    float flicker = fract (sin (floor (40.0 * uTime) * 91.3458) * 43758.5453);
    float sizzle = mix (1.0, 0.6 + 0.8 * flicker, pitch * pitch);
    float height = mix (1.0, uRippleTreble, pitch);
    return sin (6.28318 * phase) * uRipple * 2.5 * impactScale * sizzle * height;
}

void main()
{
    float e = uTime - uTriggerTimeSeconds;

    if (uTriggerTimeSeconds >= 0.0 && e < 0.0)
        e += 1000.0;

    float d0 = shapeDistance (vLocalPx, uHalfSizePx, uCornerRadiusPx);
    float aa0 = fwidth (d0);
    float outerMask = 1.0 - smoothstep (-aa0, aa0, d0);
    float impactScale = clamp (min (uHalfSizePx.x, uHalfSizePx.y) / 90.0, 0.6, 1.3);

    vec4 body = vec4 (0.0);

    if (uGlowPaddingPx <= 0.0)
    {
        bool squash = uImpactFx == IMPACT_SQUASH_BOUNCE || uImpactFx2 == IMPACT_SQUASH_BOUNCE;
        bool shaky = uImpactFx == IMPACT_SHAKY_BORDERS || uImpactFx2 == IMPACT_SHAKY_BORDERS;
        float bounce = squash ? sin (e * 9.0 * 6.28318) * exp (-10.0 * e) * 3.0 * impactScale : 0.0;
        float shake = shaky ? clamp (1.0 - e / 0.4, 0.0, 1.0) : 0.0;
        float shrink = 4.0 * impactScale * shake + bounce;
        vec2 hs = max (uHalfSizePx - vec2 (shrink), vec2 (0.0));
        float rs = max (uCornerRadiusPx - shrink, 0.0);
        float ripple = (uRipple > 0.0 && uRippleHz > 0.0) ? rippleOffset (uTriggerTouchLocalPx, impactScale) : 0.0;

        float ds = shapeDistance (vLocalPx, hs, rs) + ripple;
        float aas = fwidth (ds);
        float shrunkMask = 1.0 - smoothstep (-aas, aas, ds);
        float band = borderBand (hs, ds);
        float fillMask = 1.0 - smoothstep (-aas, aas, band + uBorderThicknessPx);

        vec4 fill = uFillColour;
        fill.a = mix (fill.a, 1.0, 0.3 * shake);

        vec4 colour = mix (uBorderColour, fill, fillMask);
        colour = mix (colour, uSeamColour, fillMask * seamCoverage (hs, uBorderThicknessPx, aas));
        body = colour * shrunkMask;

        if (shake > 0.0)
        {
            float noise = sin (66.0 * uTime) + 0.6 * sin (107.0 * uTime) + 0.4 * sin (155.0 * uTime);
            float angle = noise / 4.0 * 0.01745329 * shake;
            vec2 pivot = uTouchLocalPx * 0.25;
            vec2 q = vLocalPx - pivot;
            float c = cos (angle), s = sin (angle);
            vec2 turned = vec2 (c * q.x - s * q.y, s * q.x + c * q.y) + pivot;
            float di = shapeDistance (turned, uHalfSizePx, uCornerRadiusPx);
            float h = 0.5 * 0.2 * uBorderThicknessPx;
            float fw = fwidth (di);
            float coverage = 1.0 - smoothstep (h - fw, h + fw, abs (di));
            float traceAlpha = coverage * shake * uBorderColour.a;
            body.rgb = uBorderColour.rgb * traceAlpha + body.rgb * (1.0 - traceAlpha);
            body.a = traceAlpha + body.a * (1.0 - traceAlpha);
        }
    }

    float falloff = uGlowPaddingPx > 0.0 ? 1.0 - smoothstep (0.0, uGlowPaddingPx, d0) : 0.0;
    float glow = uActive * falloff * falloff * 0.3 * (1.0 - outerMask);

    float levelGlow = 0.0;
    vec3 levelColour = vec3 (0.0);

    if (uGlowPaddingPx <= 0.0 && uLevel > 0.0)
    {
        float inside = 1.0 - smoothstep (-fwidth (d0), fwidth (d0), d0);
        float rim = smoothstep (-0.7 * min (uHalfSizePx.x, uHalfSizePx.y), 0.0, d0);
        levelGlow = uLevel * inside * (0.15 + 0.5 * rim * rim);
        levelColour = levelGlow * mix (uBorderColour.rgb, vec3 (1.0), 0.25);
    }

    body.rgb *= 1.0 + 0.3 * min (uLevel, 2.0);

    vec3 rgb = body.rgb + glow * uFillColour.rgb + levelColour;
    float alpha = max (max (body.a, glow), min (levelGlow, 1.0));
    fragColour = vec4 (rgb, alpha);
}
)";
}

// The text has static storage, so the pointer stays valid. uHalfSizePx, uGlowPaddingPx, uRipple,
// uRippleTreble and the two impact uniforms are declared in both stages and need the same type
// there, or the program does not link. Any non-zero impact value can widen the quad, but the
// fragment stage reacts only to 3 (bounce) and 7 (shake).
const char* padVertexSource() noexcept      { return padVertexText; }
// uTime and uTriggerTimeSeconds must come from the same clock, which wraps at 1000 s: a trigger at
// 999.9 read at 0.2 gives -999.7, and adding 1000 makes it 0.3 s. A negative trigger time means
// none and skips that step; with PadSnapshot::never the age is at least 1000 s, so bounce and
// shake have died away.
const char* padFragmentSource() noexcept    { return padFragmentText; }

} // namespace gd_touchfield
