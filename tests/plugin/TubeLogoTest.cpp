// The tube logo as the backdrop's OpenGL stage: its camera and pointer ray as numbers, the orb and the letters'
// breathing per frame, and, in a real OpenGL context (Mesa's software renderer under the test display), the
// picture it composites from a scene texture of the test's own.

#include <ui/settings/TubeLogo.h>

#include <juce_opengl/juce_opengl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"

#if defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define TAVO_LEAK_CHECKED 1
 #endif
#endif

using namespace juce::gl;
using Emitters = std::vector<gd_touchfield::TouchField::StageEmitter>;

namespace
{
    constexpr float degrees = juce::MathConstants<float>::pi / 180.0f;

    std::array<float, 3> apply (const std::array<float, 9>& m, std::array<float, 3> v)
    {
        return { m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                 m[6] * v[0] + m[7] * v[1] + m[8] * v[2] };
    }
}

TEST (TubeLogoCamera, focalLengthAndDistanceFollowTheDesign)
{
    const TubeLogo::Design design;

    struct Case
    {
        double time;
        float wordHeight;
    };

    for (const auto& c : { Case { 0.0, 100.0f }, Case { 4.2, 100.0f }, Case { 10.0, 37.5f }, Case { 1234.5, 260.0f } })
    {
        SCOPED_TRACE (c.time);
        const auto camera = TubeLogo::computeCamera (design, c.time, c.wordHeight, 0.0f, 0.0f);
        const auto w = c.wordHeight;

        // 3.1 w / tan (39.5 degrees): about 3.76 w
        EXPECT_NEAR (camera.focal / w, 3.1f / std::tan (39.5f * degrees), 1.0e-4f);
        EXPECT_NEAR (camera.focal / w, 3.76f, 0.01f);
        EXPECT_FLOAT_EQ (camera.offset[0], -0.28f * w);
        EXPECT_FLOAT_EQ (camera.offset[1], 0.14f * w);
        EXPECT_LE (camera.offset[2], 0.9f * camera.focal);
        EXPECT_NEAR (camera.offset[2], w * (1.19f + 0.15f * (float) std::sin (juce::MathConstants<double>::twoPi * 0.06 * c.time)), 1.0e-3f * w);

        // A rotation: its columns are unit length and at right angles
        const auto& R = camera.rotation;
        const auto x = apply (R, { 1, 0, 0 }), y = apply (R, { 0, 1, 0 });
        EXPECT_NEAR (x[0] * x[0] + x[1] * x[1] + x[2] * x[2], 1.0f, 1.0e-5f);
        EXPECT_NEAR (x[0] * y[0] + x[1] * y[1] + x[2] * y[2], 0.0f, 1.0e-5f);
    }

    // At time 0 with no tilt: yaw -28, pitch 12.5; the plane's normal is R's third column
    const auto camera = TubeLogo::computeCamera (design, 0.0, 100.0f, 0.0f, 0.0f);
    const auto n = apply (camera.rotation, { 0, 0, 1 });
    EXPECT_NEAR (n[0], std::sin (-28.0f * degrees) * std::cos (12.5f * degrees), 1.0e-5f);
    EXPECT_NEAR (n[1], -std::sin (12.5f * degrees), 1.0e-5f);

    // Hover tilts the pitch and the yaw by 3 degrees per unit
    const auto tilted = TubeLogo::computeCamera (design, 0.0, 100.0f, 1.0f, 0.0f);
    const auto nt = apply (tilted.rotation, { 0, 0, 1 });
    EXPECT_NEAR (std::atan2 (nt[0], nt[2]), -25.0f * degrees, 1.0e-4f);
}

TEST (TubeLogoCamera, aPointerRayMeetsThePlaneOnlyInFrontOfTheCamera)
{
    TubeLogo::Camera flat;
    flat.rotation = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    flat.focal = 400.0f;
    flat.offset = { 0.0f, 0.0f, 0.0f };

    // An unrotated plane at the camera's distance keeps every point where it is
    for (const auto d : { juce::Point<float> (0, 0), juce::Point<float> (120, -40), juce::Point<float> (-300, 200) })
    {
        const auto hit = TubeLogo::castOntoPlane (flat, d);
        ASSERT_TRUE (hit.has_value());
        EXPECT_NEAR (hit->x, d.x, 1.0e-3f);
        EXPECT_NEAR (hit->y, d.y, 1.0e-3f);
    }

    // Turned edge-on (normal across the screen), a ray along the plane meets nothing
    TubeLogo::Camera edgeOn = flat;
    edgeOn.rotation = { 0, 0, 1, 0, 1, 0, -1, 0, 0 };
    EXPECT_FALSE (TubeLogo::castOntoPlane (edgeOn, { 0.0f, 50.0f }).has_value());

    // A plane pushed behind the camera is not hit
    TubeLogo::Camera behind = flat;
    behind.offset = { 0.0f, 0.0f, 500.0f };
    EXPECT_FALSE (TubeLogo::castOntoPlane (behind, { 10.0f, 10.0f }).has_value());

    // With the design's camera a ray through the centre meets the plane near the sign
    const auto camera = TubeLogo::computeCamera ({}, 0.0, 100.0f, 0.0f, 0.0f);
    const auto hit = TubeLogo::castOntoPlane (camera, { 0.0f, 0.0f });
    ASSERT_TRUE (hit.has_value());
    EXPECT_LT (hit->getDistanceFromOrigin(), 100.0f);
}

TEST (TubeLogoStage, scaleZeroAddsNoOrbAndLeavesTheLevels)
{
    TubeLogo logo;
    logo.setHover (true, { 100.0f, 100.0f });
    std::vector<float> levels (logo.getMesh()->lightQuads.size(), 1.0f);
    Emitters orbs;

    for (int frame = 0; frame < 5; ++frame)
        logo.prepareFrame (frame / 60.0, 800.0f, 600.0f, levels, orbs);

    EXPECT_TRUE (orbs.empty());
    EXPECT_TRUE (std::all_of (levels.begin(), levels.end(), [] (float l) { return l == 1.0f; }));
}

TEST (TubeLogoStage, theOrbRisesUnderThePointerAndFadesWhenItLeaves)
{
    TubeLogo logo;
    logo.setPlacement ({ 400.0f, 300.0f }, 150.0f);
    logo.setOrbLook (20.0f, 2.0f, 1.0f, 0.0f);
    logo.setHover (true, { 430.0f, 310.0f });
    const auto quads = logo.getMesh()->lightQuads.size();

    Emitters orbs;
    std::vector<float> levels;

    for (int frame = 0; frame < 60; ++frame)
    {
        orbs.clear();
        levels.assign (quads + 3, 1.0f);
        logo.prepareFrame (2.0, 800.0f, 600.0f, levels, orbs);
    }

    ASSERT_EQ (orbs.size(), 1u);
    EXPECT_NEAR (logo.getOrbAmount(), 1.0f, 0.01f);
    EXPECT_FLOAT_EQ (orbs[0].radius, 20.0f);
    EXPECT_NEAR (orbs[0].intensity, 2.0f * logo.getOrbAmount() * 6.0f, 1.0e-4f);
    EXPECT_EQ (orbs[0].colour, juce::Colour::fromFloatRGBA (1.0f, 0.55f, 0.22f, 1.0f).getARGB());
    EXPECT_LT (logo.getOrbPosition().getDistanceFrom ({ 430.0f, 310.0f }), 60.0f);

    // The letters breathe on their light quads, and only there
    for (size_t i = 0; i < quads; ++i)
    {
        const auto expected = 1.0 - (1.0 - TubeLogo::breath (logo.getMesh()->quadLetters[i], 2.0, 0.12f)) * 0.31;
        EXPECT_NEAR (levels[i], expected, 1.0e-5);
    }

    EXPECT_EQ (levels[quads], 1.0f);

    // Outside: the amount falls by 6 % a frame and the orb goes once it is down to 0.01
    logo.setHover (false, {});
    auto before = logo.getOrbAmount();
    int frames = 0;

    do
    {
        orbs.clear();
        logo.prepareFrame (2.0, 800.0f, 600.0f, levels, orbs);
        EXPECT_NEAR (logo.getOrbAmount(), before * 0.94f, 1.0e-5f);
        before = logo.getOrbAmount();
        ++frames;
    } while (! orbs.empty() && frames < 200);

    EXPECT_LE (logo.getOrbAmount(), 0.01f);
    EXPECT_NEAR (frames, std::ceil (std::log (0.01) / std::log (0.94)), 1.0);
}

TEST (TubeLogoStage, theRenderThreadReadsTheInputBlockWhileTheMessageThreadWritesIt)
{
    TubeLogo logo;
    std::atomic<bool> stop { false };
    std::atomic<int> framesWithOrb { 0 };

    std::thread renderer ([&]
    {
        Emitters orbs;
        std::vector<float> levels;

        for (int frame = 0; ! stop.load(); ++frame)
        {
            orbs.clear();
            levels.assign (logo.getMesh()->lightQuads.size(), 1.0f);
            logo.prepareFrame (frame / 60.0, 800.0f, 600.0f, levels, orbs);
            framesWithOrb += orbs.empty() ? 0 : 1;
        }
    });

    for (int i = 0; i < 20000; ++i)
    {
        logo.setPlacement ({ 400.0f + (float) (i % 7), 300.0f }, i % 3 == 0 ? 0.0f : 120.0f);
        logo.setHover (i % 5 != 0, { (float) (i % 800), (float) (i % 600) });
        logo.setOrbLook (8.0f + (float) (i % 4), 1.6f, 0.52f, 0.0f);
    }

    stop = true;
    renderer.join();
    SUCCEED() << framesWithOrb.load() << " frames with an orb";
}

//==============================================================================
namespace
{
    constexpr int viewW = 480, viewH = 320;

    /** Runs work in a real OpenGL 3.2 context, on its thread, and waits for it */
    class GLRunner final : public juce::Component,
                           private juce::OpenGLRenderer
    {
    public:
        GLRunner()
        {
            // In a corner of the shared display, out of the way of other tests' windows
            setBounds (1100, 640, viewW, viewH);
            context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
            context.setRenderer (this);
            context.setContinuousRepainting (false);
            addToDesktop (0);
            setVisible (true);
            context.attachTo (*this);
        }

        ~GLRunner() override
        {
            context.detach();
        }

        bool run (std::function<void()> job)
        {
            {
                const std::lock_guard<std::mutex> sl (lock);
                work = std::move (job);
                done = false;
            }

            context.triggerRepaint();
            return tavo_test::runMessageLoopUntil ([this]
            {
                const std::lock_guard<std::mutex> sl (lock);

                if (! done)
                    context.triggerRepaint();

                return done;
            }, 20000);
        }

        std::function<void()> onClosing;

    private:
        void newOpenGLContextCreated() override {}

        void renderOpenGL() override
        {
            const std::lock_guard<std::mutex> sl (lock);

            if (work && ! done)
            {
                work();
                done = true;
            }
        }

        void openGLContextClosing() override
        {
            if (onClosing)
                onClosing();
        }

        juce::OpenGLContext context;
        std::mutex lock;
        std::function<void()> work;
        bool done = false;
    };

    using Pixels = std::vector<juce::uint8>;

    /** A scene texture and an output target of the view's size, and a read-back of what the stage left there */
    struct Targets
    {
        GLuint scene = 0, output = 0, outputFramebuffer = 0;

        void create (const Pixels& scenePixels)
        {
            glGenTextures (1, &scene);
            glBindTexture (GL_TEXTURE_2D, scene);
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, viewW, viewH, 0, GL_RGBA, GL_UNSIGNED_BYTE, scenePixels.data());
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

            glGenTextures (1, &output);
            glBindTexture (GL_TEXTURE_2D, output);
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, viewW, viewH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glGenFramebuffers (1, &outputFramebuffer);
            glBindFramebuffer (GL_FRAMEBUFFER, outputFramebuffer);
            glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
            glViewport (0, 0, viewW, viewH);
        }

        Pixels read() const
        {
            Pixels pixels ((size_t) viewW * viewH * 4);
            glBindFramebuffer (GL_FRAMEBUFFER, outputFramebuffer);
            glPixelStorei (GL_PACK_ALIGNMENT, 1);
            glReadPixels (0, 0, viewW, viewH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            return pixels;
        }

        void release()
        {
            glBindFramebuffer (GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers (1, &outputFramebuffer);
            glDeleteTextures (1, &scene);
            glDeleteTextures (1, &output);
        }
    };

    /** A backdrop picture: soft stripes, every pixel opaque */
    Pixels stripes()
    {
        Pixels p ((size_t) viewW * viewH * 4);

        for (int y = 0; y < viewH; ++y)
            for (int x = 0; x < viewW; ++x)
            {
                auto* px = p.data() + ((size_t) y * viewW + (size_t) x) * 4;
                px[0] = (juce::uint8) (40 + (x * 7) % 60);
                px[1] = (juce::uint8) (40 + (y * 5) % 60);
                px[2] = (juce::uint8) 60;
                px[3] = 255;
            }

        return p;
    }

    Pixels grey()
    {
        Pixels p ((size_t) viewW * viewH * 4, 50);

        for (size_t i = 3; i < p.size(); i += 4)
            p[i] = 255;

        return p;
    }

    /** Pixels of the sign's tubes: coloured, where the plane under them is grey */
    std::vector<std::pair<juce::Point<int>, float>> tubePixels (const Pixels& p)
    {
        std::vector<std::pair<juce::Point<int>, float>> result;

        for (int y = 0; y < viewH; ++y)
            for (int x = 0; x < viewW; ++x)
            {
                const auto* px = p.data() + ((size_t) y * viewW + (size_t) x) * 4;
                const auto hi = std::max ({ px[0], px[1], px[2] }), lo = std::min ({ px[0], px[1], px[2] });

                if (hi - lo > 40)
                    result.push_back ({ { x, viewH - 1 - y }, (float) (px[0] + px[1] + px[2]) });
            }

        return result;
    }

    juce::Image toImage (const Pixels& p)
    {
        juce::Image image (juce::Image::RGB, viewW, viewH, false);

        for (int y = 0; y < viewH; ++y)
            for (int x = 0; x < viewW; ++x)
            {
                const auto* px = p.data() + ((size_t) (viewH - 1 - y) * viewW + (size_t) x) * 4;
                image.setPixelAt (x, y, juce::Colour (px[0], px[1], px[2]));
            }

        return image;
    }

    /** The picture after a number of frames at one time, with the pointer where given */
    Pixels render (TubeLogo& logo, const Pixels& scene, double time, int frames)
    {
        Targets t;
        t.create (scene);
        Emitters orbs;
        std::vector<float> levels;

        for (int i = 0; i < frames; ++i)
        {
            orbs.clear();
            levels.assign (logo.getMesh()->lightQuads.size(), 1.0f);
            logo.prepareFrame (time, (float) viewW, (float) viewH, levels, orbs);
        }

        glBindFramebuffer (GL_FRAMEBUFFER, t.outputFramebuffer);
        logo.compositeScene (t.scene, t.outputFramebuffer, viewW, viewH, (float) viewW, (float) viewH, time);
        auto pixels = t.read();
        t.release();
        return pixels;
    }

    bool needsDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty();
    }

    // JUCE 7.0.5's context keeps the visual description it asks X for, and the software driver's own allocations
    // on the render thread carry no stack to tell them apart: the leak checker would only report those
   #if TAVO_LEAK_CHECKED
    constexpr bool glLeaksAreReported = true;
   #else
    constexpr bool glLeaksAreReported = false;
   #endif
}

TEST (TubeLogoRendering, passesThePictureThroughUntilPlacedAndDrawsTheLitSignFollowingThePointer)
{
    if (needsDisplay())
        GTEST_SKIP() << "needs a display with OpenGL";

    if (glLeaksAreReported)
        GTEST_SKIP() << "the OpenGL context's own allocations would be reported as leaks";

    GLRunner runner;
    TubeLogo logo;
    const auto scene = stripes();
    Pixels hidden, before, placed, near, far;

    // A time at which every letter has breathed out a little, so that the pointer's light shows on the tubes
    auto time = 0.0;

    for (double t = 0.0; t < 600.0; t += 0.5)
    {
        auto worst = 0.0;

        for (int letter = 0; letter < 4; ++letter)
            worst = std::max (worst, TubeLogo::breath (letter, t, 0.12f));

        if (worst < 0.5)
        {
            time = t;
            break;
        }
    }

    const juce::Point<float> centre (viewW * 0.5f, viewH * 0.5f);
    const auto scale = 0.6f * std::min ((float) viewH / logo.getModelBounds().height, (float) viewW / logo.getModelBounds().width);
    juce::Point<float> pointer;

    ASSERT_TRUE (runner.run ([&]
    {
        // Before any frame took the mesh over, and at scale 0: the picture as it came
        before = [&]
        {
            Targets t;
            t.create (scene);
            glBindFramebuffer (GL_FRAMEBUFFER, t.outputFramebuffer);
            logo.compositeScene (t.scene, t.outputFramebuffer, viewW, viewH, (float) viewW, (float) viewH, 0.0);
            auto p = t.read();
            t.release();
            return p;
        }();
        hidden = render (logo, scene, time, 3);

        logo.setPlacement (centre, scale);
        placed = render (logo, grey(), time, 1);

        // The pointer over a tube of the sign, then far from it
        const auto tubes = tubePixels (placed);

        if (tubes.empty())
            return;

        // On the A, whose violet does not saturate at full light
        const juce::Point<float> onTheA (viewW * 0.35f, viewH * 0.5f);
        pointer = std::min_element (tubes.begin(), tubes.end(), [onTheA] (const auto& a, const auto& b)
        {
            return a.first.toFloat().getDistanceFrom (onTheA) < b.first.toFloat().getDistanceFrom (onTheA);
        })->first.toFloat();
        logo.setHover (true, pointer);
        near = render (logo, grey(), time, 40);
        logo.setHover (false, {});
        far = render (logo, grey(), time, 120);
        logo.releaseGL();
    }));

    EXPECT_EQ (before, scene);
    EXPECT_EQ (hidden, scene);

    const auto tubes = tubePixels (placed);
    EXPECT_GT (tubes.size(), 1000u) << "the sign is drawn";
    EXPECT_NE (placed, grey());

    // The tubes around the pointer light up with it there (brighter, toward white), and dim again without it
    const auto brightnessNear = [&pointer] (const Pixels& p)
    {
        double sum = 0;

        for (int y = 0; y < viewH; ++y)
            for (int x = 0; x < viewW; ++x)
                if (juce::Point<float> ((float) x, (float) (viewH - 1 - y)).getDistanceFrom (pointer) < 40.0f)
                {
                    const auto* px = p.data() + ((size_t) y * viewW + (size_t) x) * 4;
                    sum += std::max (0, px[0] + px[1] + px[2] - 3 * 50);
                }

        return sum;
    };

    // Measured against the far end of the word, which the pointer's light does not reach: the tilt toward the
    // pointer alone changes the shading everywhere a little
    const auto atPointer = brightnessNear (near) / brightnessNear (far);
    const auto pointerSeen = pointer;
    pointer = { viewW * 0.88f, viewH * 0.5f };
    const auto atFarEnd = brightnessNear (near) / juce::jmax (1.0, brightnessNear (far));
    EXPECT_GT (atPointer, atFarEnd * 1.05) << "at " << pointerSeen.toString() << ": " << atPointer << " against " << atFarEnd;

    // The pictures, to look at: in the build's test output
    const auto buildDir = juce::SystemStats::getEnvironmentVariable ("TAVO_BUILD_DIR", {});

    if (buildDir.isEmpty())
        return;

    const auto folder = juce::File (buildDir).getChildFile ("test-output").getChildFile ("tube-logo");
    folder.createDirectory();

    for (const auto& [name, pixels] : { std::pair<const char*, const Pixels*> { "placed", &placed },
                                        std::pair<const char*, const Pixels*> { "pointer-near", &near },
                                        std::pair<const char*, const Pixels*> { "pointer-gone", &far } })
    {
        juce::FileOutputStream out (folder.getChildFile (juce::String (name) + ".png"));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (toImage (*pixels), out);
    }
}

TEST (TubeLogoRendering, aShaderThatDoesNotBuildLeavesTheBackdropWithoutTheSignEveryFrame)
{
    if (needsDisplay())
        GTEST_SKIP() << "needs a display with OpenGL";

    if (glLeaksAreReported)
        GTEST_SKIP() << "the OpenGL context's own allocations would be reported as leaks";

    GLRunner runner;
    TubeLogo logo;
    logo.fragmentSourceOverride = "this is not a shader";
    logo.setPlacement ({ viewW * 0.5f, viewH * 0.5f }, 80.0f);
    const auto scene = stripes();
    std::vector<Pixels> frames;

    ASSERT_TRUE (runner.run ([&]
    {
        for (int i = 0; i < 3; ++i)
            frames.push_back (render (logo, scene, i * 0.5, 1));
    }));

    EXPECT_TRUE (logo.hasFailed());

    for (const auto& f : frames)
        EXPECT_EQ (f, scene);

    // A new context starts afresh: with a shader that builds, the sign is drawn
    logo.fragmentSourceOverride = {};
    Pixels fixed;
    ASSERT_TRUE (runner.run ([&]
    {
        logo.releaseGL();
        fixed = render (logo, grey(), 0.0, 1);
        logo.releaseGL();
    }));

    EXPECT_FALSE (logo.hasFailed());
    EXPECT_GT (tubePixels (fixed).size(), 500u);
}
