// The analytic lighting on the display's OpenGL driver (Mesa llvmpipe under Xvfb): the twelve programs compile and
// compute what they should on tiny targets, the program cache loads, rejects and replaces its files, and the pass
// bakes, fades and cross-fades under an injected clock.

#include "LightingGLSupport.h"

#include <gd_touchfield/ShaderCache.h>

#include <GoldenImage.h>

#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>

namespace
{
    using namespace lighting_test;
    using gd_touchfield::AnalyticLightPass;
    using gd_touchfield::PadLightingParams;
    namespace tf = gd_touchfield;

    // Sets the cache folder itself, where tf::setShaderCacheFolder takes the parent and uses
    // "Shader Cache" inside it. An empty string means no folder, and then nothing counts as
    // cached.
    void setCacheFolder (const juce::String& folder)
    {
        // The folder is shared state, so the write happens under the lock that belongs to it, held
        // until the function returns.
        const juce::SpinLock::ScopedLockType lock (tf::shaderCacheLock());
        tf::shaderCacheFolder() = folder;
    }

    // Finds an entry by comparing text, not pointers. A mistyped name throws, so that a test
    // cannot carry on with some other program.
    const tf::LightingProgram& programNamed (const char* name)
    {
        for (const auto& entry : tf::lightingPrograms())
            if (juce::String (entry.name) == name)
                return entry;
        throw std::runtime_error ("no such program");
    }

    // The path depends on both sources and on the folder set at the time of the call, so the
    // folder has to be chosen before a file is looked up.
    juce::File cacheFileOf (const tf::LightingProgram& entry)
    {
        return tf::shaderCacheFile (entry.vertexSource(), entry.fragmentSource());
    }

    /** An emitter table of rectangle pads (centre, half size, radiance) for driving the shape programs by hand. */
    struct EmitterTable
    {
        // 128 columns by 8 rows by 4 floats make the 4096 values. A column is one pad, and
        // whatever setPad does not write stays zero.
        std::array<float, 4096> data {};
        GLuint texture = 0;

        // Fills the first three rows of one column: centre and half size, then the radiance, equal
        // in red, green and blue, then ones. The change reaches the shaders with the next upload.
        void setPad (int column, float x, float y, float hw, float hh, float radiance = 1.0f)
        {
            const auto put = [&] (int row, std::array<float, 4> v)
            {
                // Rows lie one after another in memory: for column 1, row 2 the values start at (2
                // * 128 + 1) * 4 = 1028.
                std::copy (v.begin(), v.end(), data.begin() + (row * 128 + column) * 4);
            };
            put (0, { x, y, hw, hh });
            put (1, { radiance, radiance, radiance, 0.0f });
            put (2, { 1.0f, 1.0f, 1.0f, 0.0f });
        }

        // Sends the whole table and leaves it bound to unit 0, where setShapes points the shaders.
        // The texture is made once and refilled by later calls. It needs the GL thread, as does
        // the destructor.
        void upload()
        {
            if (texture == 0)
                glGenTextures (1, &texture);
            glActiveTexture (GL_TEXTURE0);
            glBindTexture (GL_TEXTURE_2D, texture);
            // Float texels keep pixel positions and radiances above 1 as they are, where a
            // normalised format would clamp them.
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA32F, 128, 8, 0, GL_RGBA, GL_FLOAT, data.data());
            // The default filter expects mipmaps, and without them the texture would be incomplete
            // and could not be sampled. Nearest also keeps neighbouring columns from blending into
            // each other.
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }

        // The texture belongs to the table. The tables are locals of functions run on the GL
        // thread, so this happens with the context current.
        ~EmitterTable()
        {
            if (texture != 0)
                glDeleteTextures (1, &texture);
        }
    };

    // Writes the inputs that the bake and the sun bake share. Uniforms go to the program in use,
    // so the caller has to call use() first. A name that a program lacks gives location -1, which
    // GL ignores.
    void setShapes (const juce::OpenGLShaderProgram& p, int pads, float fieldW, float fieldH)
    {
        glUniform1i (p.getUniformIDFromName ("uEmitters"), 0);
        glUniform1i (p.getUniformIDFromName ("uPadCount"), pads);
        // As many shapes as pads, so no shape is a disc.
        glUniform1i (p.getUniformIDFromName ("uShapeCount"), pads);
        glUniform2f (p.getUniformIDFromName ("uFieldPx"), fieldW, fieldH);
        glUniform1f (p.getUniformIDFromName ("uFalloff"), 0.0f);
        glUniform1i (p.getUniformIDFromName ("uNoShadows"), 0);
    }

    // Coordinates are in field pixels with y running down, and the size is given as halves: padAt
    // (32, 32, 8, 8) covers 24 to 40 both ways. The colour is ARGB, opaque white unless given.
    AnalyticLightPass::PadLight padAt (float x, float y, float hw, float hh, juce::uint32 colour = 0xffffffff)
    {
        AnalyticLightPass::PadLight pad;
        pad.centreX = x;
        pad.centreY = y;
        pad.halfWidth = hw;
        pad.halfHeight = hh;
        pad.colour = colour;
        pad.intensity = 1.0f;
        return pad;
    }

    // The analytic mode with every other source of light or haze named here turned off, so that
    // what a test sees comes from its pads. Tests switch back on the one thing they are about.
    PadLightingParams analyticLook()
    {
        PadLightingParams params;
        // Mode 3 is the mode in which the pass draws; in modes 0, 1 and 2 it leaves the output as
        // it is.
        params.mode = 3;
        params.alDownscale = 4;
        params.alSunIntensity = 0.0f;
        params.alSkyIntensity = 0.0f;
        params.alBounce = 0.0f;
        params.fogAmount = 0.0f;
        params.hazeAmount = 0.0f;
        params.grainAmount = 0.0f;
        params.trailSource = 0;
        return params;
    }

    class LightingGL : public testing::Test
    {
    public:
        // One GL host and one warmed cache folder serve the whole suite. Without a display neither
        // is made, the pointers stay null, and SetUp then skips each test.
        static void SetUpTestSuite()
        {
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                return;
            host = new GLHost();
            warmed = new tavo_test::TemporaryFolder();
        }

        static void TearDownTestSuite()
        {
            // Deleting a GL program needs its context, so the shared programs go on the GL thread
            // while the host still exists.
            if (host != nullptr)
                host->run ([] { programs.clear(); });
            delete host;
            delete warmed;
            host = nullptr;
            warmed = nullptr;
            // The warmed folder is gone by now, so the global setting must not keep naming it.
            setCacheFolder ({});
        }

    protected:
        void SetUp() override
        {
            // The first condition covers a run without a display, the second a host that came up
            // without usable GL. The skip also returns from here, and the test body does not run.
            if (host == nullptr || ! host->isReady())
                GTEST_SKIP() << "needs a display with OpenGL 3.2";
            // Tests start without a cache folder, whatever ran before, and choose one themselves
            // if they need it.
            setCacheFolder ({});
        }

        void TearDown() override { setCacheFolder ({}); }

        /** The lighting programs, compiled once for the suite without a cache. GL thread. */
        static const juce::OpenGLShaderProgram* compiled (const char* name)
        {
            // The test is whether the name was tried, not whether it worked: a failed build is
            // stored as null and is neither repeated nor logged again.
            if (programs.count (name) == 0)
            {
                const auto& entry = programNamed (name);
                programs[name] = tf::buildProgramCached (host->context, entry.vertexSource(), entry.fragmentSource(),
                                                         tf::bindQuadAttribute, nullptr);
            }
            // The map keeps ownership, so the pointer is good until the suite is torn down.
            return programs[name].get();
        }

        // For tests that need a working program: a failed build ends the test with the program's
        // name instead of a null dereference.
        static const juce::OpenGLShaderProgram& program (const char* name)
        {
            const auto* built = compiled (name);
            if (built == nullptr)
                throw std::runtime_error (std::string ("the program did not build: ") + name);
            return *built;
        }

        /** A cache folder that holds every program. Message thread. */
        static juce::File warmedCache()
        {
            // The setting stays in place after the return; many tests call this just for that
            // effect and ignore the result.
            setCacheFolder (warmed->getFile().getChildFile ("Shader Cache").getFullPathName());
            // The cache keeps one file for each of the twelve programs, so fewer means that it has
            // not been filled. The first caller pays for compiling and later ones find the files.
            // Tests that damage or delete files work on a copy for that reason.
            if (warmed->getFile().getChildFile ("Shader Cache").getNumberOfChildFiles (juce::File::findFiles) < 12)
                host->run ([] { EXPECT_TRUE (tf::warmUpShaders (host->context, nullptr)); });
            return warmed->getFile().getChildFile ("Shader Cache");
        }

        /** A pass whose programs all but the last come from the cache: not ready at once, one compile. */
        std::unique_ptr<AnalyticLightPass> passWithOneProgramToCompile (const juce::File& copyFolder)
        {
            // The order matters. warmedCache points the setting at the shared folder, so the copy
            // is selected after it, and the file is deleted last; one step earlier, the shared
            // cache would lose its program.
            warmedCache().copyDirectoryTo (copyFolder.getChildFile ("Shader Cache"));
            setCacheFolder (copyFolder.getChildFile ("Shader Cache").getFullPathName());
            host->run ([] { cacheFileOf (programNamed ("ink overlay")).deleteFile(); });
            // The caller has to run releaseGL on the GL thread before the pass goes out of scope.
            return std::make_unique<AnalyticLightPass> (host->context, grainTexture);
        }

        static inline GLHost* host = nullptr;
        static inline tavo_test::TemporaryFolder* warmed = nullptr;
        static inline std::map<std::string, std::unique_ptr<juce::OpenGLShaderProgram>> programs;
        // Texture name 0, so no grain texture of its own; analyticLook turns the grain off.
        static inline GLuint grainTexture = 0;
    };

    //==================================================================================================================
    TEST_F (LightingGL, driverOffersAProgramBinaryFormat)
    {
        host->run ([]
        {
            // GL allows a driver to offer no binary format at all. The cache could then store
            // nothing, and the cache tests would fail without saying why.
            GLint formats = 0;
            glGetIntegerv (GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
            EXPECT_GE (formats, 1) << "the program cache needs a binary format; the driver is "
                                   << tf::glString (GL_RENDERER);
        });
    }

    TEST_F (LightingGL, allTwelveProgramsCompileAndLink)
    {
        // The number twelve comes back in the counts of files, calls and log lines further down,
        // so it is pinned here first.
        ASSERT_EQ (tf::lightingPrograms().size(), 12u);
        host->run ([]
        {
            // Each failure is recorded under its program's name and the loop goes on, so one run
            // lists all the broken ones.
            for (const auto& entry : tf::lightingPrograms())
                EXPECT_NE (compiled (entry.name), nullptr) << entry.name;
        });
    }

    TEST_F (LightingGL, bakeIsZeroInsideAPadAndTheMaskOpenOnlyOutside)
    {
        host->run ([]
        {
            EmitterTable table;
            // The pad covers 24 to 40 both ways in a field of 64, so pixel (32, 32) is inside it
            // and (4, 32) is 20 pixels to the left of its edge.
            table.setPad (0, 32.0f, 32.0f, 8.0f, 8.0f);
            Quad quad;
            Target target (64, 64);
            // After the targets: making a texture rebinds unit 0
            table.upload();
            const auto& bake = program ("bake");
            bake.use();
            setShapes (bake, 1, 64.0f, 64.0f);
            // Without a margin, one pixel of the target is one pixel of the field.
            glUniform1f (bake.getUniformIDFromName ("uBakeMargin"), 0.0f);

            // An emitter index of 0 bakes that pad's light, and -1 bakes the mask of the open
            // ground.
            for (int emitter : { 0, -1 })
            {
                glUniform1i (bake.getUniformIDFromName ("uEmitter"), emitter);
                quad.drawInto (target);
                const auto pixels = target.read();
                EXPECT_EQ (Target::at (pixels, 64, 32, 32).x, 0.0f) << "inside, emitter " << emitter;
                const auto outside = Target::at (pixels, 64, 4, 32).x;
                // The mask is exactly 1 on open ground, while the light there depends on distance
                // and gets just a lower bound.
                if (emitter < 0)
                    EXPECT_EQ (outside, 1.0f);
                else
                    EXPECT_GT (outside, 0.01f);
            }
        });
    }

    TEST_F (LightingGL, whereTwoPadsOverlapTheHigherIndexIsInFront)
    {
        host->run ([]
        {
            // Two pads on the same spot: seen from the ground, pad 1 hides pad 0 and pad 0 hides nothing
            EmitterTable table;
            table.setPad (0, 32.0f, 32.0f, 6.0f, 6.0f);
            table.setPad (1, 32.0f, 32.0f, 6.0f, 6.0f);
            Quad quad;
            Target target (64, 64);
            // After the targets: making a texture rebinds unit 0
            table.upload();
            const auto& bake = program ("bake");
            bake.use();
            setShapes (bake, 2, 64.0f, 64.0f);
            glUniform1f (bake.getUniformIDFromName ("uBakeMargin"), 0.0f);

            // The target is reused, so the first result is read back before the second draw
            // replaces it.
            glUniform1i (bake.getUniformIDFromName ("uEmitter"), 0);
            quad.drawInto (target);
            const auto behind = target.read();
            glUniform1i (bake.getUniformIDFromName ("uEmitter"), 1);
            quad.drawInto (target);
            const auto front = target.read();

            // The three points lie to the left, to the right and near the edge of the field, all
            // outside the shared square of 26 to 38. The rear pad must be dark at each exactly,
            // not just dimmer.
            for (auto [x, y] : { std::pair { 4, 32 }, std::pair { 60, 50 }, std::pair { 32, 2 } })
            {
                EXPECT_EQ (Target::at (behind, 64, x, y).x, 0.0f) << x << "," << y;
                EXPECT_GT (Target::at (front, 64, x, y).x, 0.01f) << x << "," << y;
            }
        });
    }

    TEST_F (LightingGL, anOpenPointSeesAllOfTheSunAndSky)
    {
        host->run ([]
        {
            EmitterTable table;
            table.setPad (0, 48.0f, 16.0f, 4.0f, 4.0f);
            Quad quad;
            Target target (64, 64);
            // After the targets: making a texture rebinds unit 0
            table.upload();
            const auto& sunBake = program ("sun bake");
            sunBake.use();
            glUniform1f (sunBake.getUniformIDFromName ("uSunAngle"), 0.3f);
            glUniform1f (sunBake.getUniformIDFromName ("uSunWidth"), 0.1f);
            glUniform1f (sunBake.getUniformIDFromName ("uSkyGradient"), 0.5f);

            // A count of 0 makes the shader ignore the pad that the table already holds, so the
            // same table serves both halves of the test.
            setShapes (sunBake, 0, 64.0f, 64.0f);
            quad.drawInto (target);
            const auto open = Target::at (target.read(), 64, 10, 10);
            // Red holds the share of the sun that the point sees and green the share of the sky.
            EXPECT_NEAR (open.x, 1.0f, 1e-4f);
            EXPECT_NEAR (open.y, 1.0f, 1e-4f);

            // With the pad there, the point beside it loses part of its sky
            setShapes (sunBake, 1, 64.0f, 64.0f);
            quad.drawInto (target);
            const auto pixels = target.read();
            // Read-back rows run from the bottom, so row 47 is field y 16, the height of the pad's
            // centre. The pad spans x 44 to 52: column 40 is about 4 pixels beside it and column
            // 48 is inside.
            EXPECT_LT (Target::at (pixels, 64, 40, 47).y, 0.99f);
            EXPECT_EQ (Target::at (pixels, 64, 48, 47).y, 0.0f) << "inside the pad";
        });
    }

    TEST_F (LightingGL, toneCurvesMapOneAsTheirFormulasSay)
    {
        host->run ([]
        {
            // Four by four pixels of four channels, all at 1. With an exposure of 1, the tone
            // curve itself gets exactly 1 as its input.
            const std::vector<float> one (4 * 4 * 4, 1.0f);
            Target light (4, 4, GL_RGBA32F, one.data());
            Target target (4, 4);
            Quad quad;
            const auto& composite = program ("composite");
            composite.use();
            // The light texture is bound after both targets exist, because making a texture
            // rebinds unit 0.
            glActiveTexture (GL_TEXTURE0);
            glBindTexture (GL_TEXTURE_2D, light.texture);
            glUniform1i (composite.getUniformIDFromName ("uLight"), 0);
            glUniform1f (composite.getUniformIDFromName ("uExposure"), 1.0f);

            // The expected values are given to four digits, and the tolerance of 5e-4 allows for
            // that rounding.
            for (auto [curve, expected] : { std::pair { 0, 0.7297f }, std::pair { 1, 0.875f }, std::pair { 2, 0.8510f } })
            {
                glUniform1i (composite.getUniformIDFromName ("uToneCurve"), curve);
                quad.drawInto (target);
                EXPECT_NEAR (Target::at (target.read(), 4, 1, 1).x, expected, 5e-4f) << "curve " << curve;
            }
            glBindTexture (GL_TEXTURE_2D, 0);
        });
    }

    TEST_F (LightingGL, blurAtSigmaOneHalfTakesFiveTaps)
    {
        host->run ([]
        {
            std::vector<float> spike (16 * 4, 0.0f);
            // Index 8 * 4 is the red channel of pixel 8, the one lit texel, so the output row
            // shows the blur's own weights.
            spike[8 * 4] = 1.0f;
            Target source (16, 1, GL_RGBA32F, spike.data());
            Target target (16, 1);
            Quad quad;
            const auto& blur = program ("blur");
            blur.use();
            glActiveTexture (GL_TEXTURE0);
            glBindTexture (GL_TEXTURE_2D, source.texture);
            glUniform1i (blur.getUniformIDFromName ("uSource"), 0);
            glUniform1f (blur.getUniformIDFromName ("uSourceLod"), 0.0f);
            // One step is one texel along x, 1/16 of the width.
            glUniform2f (blur.getUniformIDFromName ("uStep"), 1.0f / 16.0f, 0.0f);
            glUniform1f (blur.getUniformIDFromName ("uSigma"), 0.5f);
            quad.drawInto (target);
            const auto pixels = target.read();

            // A Gaussian weight is exp (-d * d / (2 * sigma * sigma)), which for sigma 0.5 is exp
            // (-2 * d * d): 1, 0.1353 and 0.000335 at distances 0, 1 and 2. The sum is 1.27134, so
            // the centre keeps 0.78657.
            const auto sum = 1.0f + 2.0f * std::exp (-2.0f) + 2.0f * std::exp (-8.0f);
            EXPECT_NEAR (Target::at (pixels, 16, 8, 0).x, 1.0f / sum, 1e-5f);
            EXPECT_NEAR (Target::at (pixels, 16, 10, 0).x, std::exp (-8.0f) / sum, 1e-6f);
            EXPECT_NEAR (Target::at (pixels, 16, 6, 0).x, std::exp (-8.0f) / sum, 1e-6f);
            // A tap at distance 3 would add about 1.5e-8, small but not zero, so an exact 0 shows
            // that the kernel ends after two texels on each side.
            EXPECT_EQ (Target::at (pixels, 16, 11, 0).x, 0.0f);
            EXPECT_EQ (Target::at (pixels, 16, 5, 0).x, 0.0f);
            glBindTexture (GL_TEXTURE_2D, 0);
        });
    }

    //==================================================================================================================
    TEST_F (LightingGL, emptyCacheFirstCallCompilesNothingThenOneProgramPerCall)
    {
        tavo_test::TemporaryFolder data;
        // The parent is given here; the files end up in "Shader Cache" inside it, the folder that
        // is counted below.
        tf::setShaderCacheFolder (data.getFile());
        const auto folder = data.getFile().getChildFile ("Shader Cache");
        LogLines log;

        host->run ([&]
        {
            AnalyticLightPass pass (host->context, grainTexture);
            // The first call just looks into the cache. It finds nothing and returns false with no
            // program built, so the first frame is not held up by a compile.
            EXPECT_FALSE (pass.ensureBuilt());
            EXPECT_EQ (pass.getProgramsBuilt(), 0);

            // From here each call compiles one program. Three are enough for ensureBuilt to return
            // true, and the other nine follow over the next calls.
            for (int call = 1; call <= 12; ++call)
            {
                EXPECT_EQ (pass.ensureBuilt(), call >= 3) << "call " << call;
                EXPECT_EQ (pass.getProgramsBuilt(), call);
            }
            // It tells whether everything came from the cache in the first call, so it stays false
            // even with the twelve programs built.
            EXPECT_FALSE (pass.isReadyAtOnce());
            // GL objects have to go on the GL thread, before the pass leaves scope.
            pass.releaseGL();
        });

        EXPECT_EQ (log.count ("AnalyticLightPass: bake shader built in "), 1);
        // This text matches the line of each program, the bake's included, so twelve in all and
        // not twelve besides the one above.
        EXPECT_EQ (log.count (" shader built in "), 12);
        EXPECT_EQ (log.count ("all shaders built, "), 1);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.glbin"), 12);

        struct stat info {};
        ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
        // The mask keeps the permission bits and leaves out the file type. 0700 is read, write and
        // enter for the owner and nothing for anyone else.
        EXPECT_EQ (info.st_mode & 0777, 0700u) << "the cache is private to its user";
    }

    TEST_F (LightingGL, aSecondStartLoadsEveryProgramFromTheCacheAtOnce)
    {
        warmedCache();
        // Made after the warm-up, which may have to compile, so that its log lines are not counted
        // here.
        LogLines log;

        host->run ([&]
        {
            AnalyticLightPass pass (host->context, grainTexture);
            // A full cache changes the rule of one program per call: the first call loads the
            // twelve and is ready.
            EXPECT_TRUE (pass.ensureBuilt());
            EXPECT_EQ (pass.getProgramsBuilt(), 12);
            EXPECT_TRUE (pass.isReadyAtOnce());
            pass.releaseGL();
        });

        EXPECT_EQ (log.count (" shader loaded from the cache in "), 12);
        EXPECT_EQ (log.count (" shader built in "), 0);
        EXPECT_EQ (log.count ("all shaders built, "), 1);
        EXPECT_EQ (log.count (" after it started"), 1);
    }

    TEST_F (LightingGL, unusableCacheFilesAreReplacedByACompiledProgram)
    {
        tavo_test::TemporaryFolder data;
        // These steps damage files, so they work on a copy. The folder is switched after the copy
        // because warmedCache selects the shared one.
        warmedCache().copyDirectoryTo (data.getFile().getChildFile ("Shader Cache"));
        tf::setShaderCacheFolder (data.getFile());

        host->run ([&]
        {
            const auto& haze = programNamed ("haze");
            const auto& blur = programNamed ("blur");
            const auto file = cacheFileOf (haze);
            juce::MemoryBlock good;
            // An ASSERT in this lambda returns from the lambda alone; the rest of the test body
            // still runs.
            ASSERT_TRUE (file.loadFileAsData (good));
            juce::MemoryBlock foreign;
            ASSERT_TRUE (cacheFileOf (blur).loadFileAsData (foreign));

            // The fixed seed gives the same noise on every run.
            juce::Random random (11);
            juce::MemoryBlock noise (3000);
            random.fillBitsRandomly (noise.getData(), noise.getSize());

            // A binary handed to the driver with a header of our own: the checksums hold, the driver says no
            juce::MemoryBlock junk (512);
            random.fillBitsRandomly (junk.getData(), junk.getSize());
            // With the key of the haze program, the made-up entry passes the cache's own checks,
            // so it is the driver that has to turn it down.
            const auto key = tf::shaderCacheKey (haze.vertexSource(), haze.fragmentSource());
            const auto rejected = tf::makeShaderCacheEntry (0x8d64, junk.getData(), junk.getSize(), key);

            struct Case { const char* what; juce::MemoryBlock bytes; };
            // The rows fail at different points: too short for a header, no bytes at all, half of
            // the data cut away, no valid header, a sound entry with another program's key, and a
            // sound entry with a useless binary.
            const Case cases[] = {
                { "four bytes", juce::MemoryBlock (good.getData(), 4) },
                { "empty", {} },
                { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
                { "random", noise },
                { "another program's", foreign },
                { "rejected by the driver", rejected },
            };

            for (const auto& c : cases)
            {
                ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
                // Starts as true, so the false expected below has to be written by the call.
                bool fromCache = true;
                auto built = tf::buildProgramCached (host->context, haze.vertexSource(), haze.fragmentSource(),
                                                     tf::bindQuadAttribute, &fromCache);
                EXPECT_NE (built, nullptr) << c.what;
                EXPECT_FALSE (fromCache) << c.what;
                // A refused binary may raise a GL error. It has to be cleared inside the call, or
                // some later check would find it and blame the wrong code.
                EXPECT_EQ (glGetError(), (GLenum) GL_NO_ERROR) << c.what;

                juce::MemoryBlock now;
                ASSERT_TRUE (file.loadFileAsData (now));
                // Reading the file back with the key shows that the bad contents were replaced by
                // a usable entry, so the next start need not compile again.
                EXPECT_TRUE (tf::readShaderCacheEntry (now.getData(), now.getSize(), key).has_value())
                    << c.what << ": the file was written again";
            }

            // A changed source is another program: a new file beside the old one
            const auto changed = haze.fragmentSource() + "\n// changed\n";
            // The file name depends on the source text, so even an added comment leads to another
            // file. The old one is left alone.
            const auto newFile = tf::shaderCacheFile (haze.vertexSource(), changed);
            EXPECT_NE (newFile, file);
            auto built = tf::buildProgramCached (host->context, haze.vertexSource(), changed, tf::bindQuadAttribute, nullptr);
            EXPECT_NE (built, nullptr);
            EXPECT_TRUE (newFile.existsAsFile());
            EXPECT_TRUE (file.existsAsFile());
        });
    }

    TEST_F (LightingGL, aCacheFileThatCannotLoadCountsAsMissingAndTheFirstFrameCompilesNothing)
    {
        tavo_test::TemporaryFolder data;
        warmedCache().copyDirectoryTo (data.getFile().getChildFile ("Shader Cache"));
        tf::setShaderCacheFolder (data.getFile());
        LogLines log;

        host->run ([&]
        {
            const auto& bake = programNamed ("bake");
            const auto file = cacheFileOf (bake);
            juce::MemoryBlock good;
            ASSERT_TRUE (file.loadFileAsData (good));
            ASSERT_TRUE (tf::isShaderCached (bake.vertexSource(), bake.fragmentSource()));

            // Written as the cache wrote its files before the binary's checksum took in its format: the same name,
            // the same key, a checksum of the binary alone
            auto older = good;
            const auto* bytes = static_cast<const juce::uint8*> (good.getData());
            // Hashes what follows the header, the binary itself. The result is a block of 32
            // bytes.
            const auto binaryOnly = juce::SHA256 (bytes + tf::shaderCacheHeaderSize,
                                                  good.getSize() - tf::shaderCacheHeaderSize).getRawData();
            // The checksum sits behind the first 4 + 32 bytes of the header, so bytes 36 to 67 are
            // replaced and everything else stays valid.
            older.copyFrom (binaryOnly.getData(), 4 + 32, binaryOnly.getSize());

            struct Case { const char* what; juce::MemoryBlock bytes; };
            const Case cases[] = {
                { "written by an older version", older },
                { "cut off by a byte", juce::MemoryBlock (good.getData(), good.getSize() - 1) },
                { "four bytes", juce::MemoryBlock (good.getData(), 4) },
            };

            for (const auto& c : cases)
            {
                ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
                // The file exists under the right name in each case, so the answer has to come
                // from its contents.
                EXPECT_FALSE (tf::isShaderCached (bake.vertexSource(), bake.fragmentSource())) << c.what;
                // The other eleven files of the copy are intact, so exactly one program counts as
                // uncached.
                EXPECT_EQ (tf::uncachedProgramCount(), 1) << c.what;

                AnalyticLightPass pass (host->context, grainTexture);
                EXPECT_FALSE (pass.ensureBuilt()) << c.what;
                // Without the bake program, this call does not load the other eleven either.
                // passWithOneProgramToCompile lacks the last program instead, and a pass made
                // there has eleven after its first frame.
                EXPECT_EQ (pass.getProgramsBuilt(), 0) << c.what << ": the first frame compiles nothing";
                pass.releaseGL();
            }
        });

        EXPECT_EQ (log.count (" shader built in "), 0);
    }

    TEST_F (LightingGL, programsBuildWithoutAWritableOrAnyCacheFolder)
    {
        tavo_test::TemporaryFolder data;
        const auto folder = data.getFile().getChildFile ("Shader Cache");
        ASSERT_TRUE (folder.createDirectory());
        // Read and enter but not write: the cache can look for the file but cannot store one. The
        // program still has to be built and handed over.
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0500), 0);
        tf::setShaderCacheFolder (data.getFile());
        const auto& haze = programNamed ("haze");

        host->run ([&]
        {
            bool fromCache = true;
            auto built = tf::buildProgramCached (host->context, haze.vertexSource(), haze.fragmentSource(),
                                                 tf::bindQuadAttribute, &fromCache);
            EXPECT_NE (built, nullptr);
            EXPECT_FALSE (fromCache);
        });
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

        setCacheFolder ({});
        host->run ([&]
        {
            // The files in the folder used above do not count once the setting is empty.
            EXPECT_EQ (tf::uncachedProgramCount(), 12) << "no folder: nothing is cached";
            LogLines log;
            // Warming up reports success here: the programs did compile, although there is nowhere
            // to keep them.
            EXPECT_TRUE (tf::warmUpShaders (host->context, nullptr));
            EXPECT_EQ (log.count ("AnalyticLightPass: warm-up: 12 of 12 shaders compiled, "), 1);
            // The last line of the log has to say why the next start will compile again.
            EXPECT_TRUE (log.lines()[log.lines().size() - 1].endsWith (" ms (no cache folder set)")) << log.lines().joinIntoString ("\n");
            EXPECT_NE (tf::buildProgramCached (host->context, haze.vertexSource(), haze.fragmentSource(),
                                               tf::bindQuadAttribute, nullptr), nullptr);
        });
    }

    TEST_F (LightingGL, warmUpFillsTheCacheAndReportsEachProgram)
    {
        tavo_test::TemporaryFolder data;
        warmedCache().copyDirectoryTo (data.getFile().getChildFile ("Shader Cache"));
        tf::setShaderCacheFolder (data.getFile());
        LogLines log;
        std::vector<std::tuple<int, int, bool>> reports;

        host->run ([&]
        {
            // With one file deleted, the warm-up has eleven programs to load and one to compile,
            // and the reports must tell the two apart.
            cacheFileOf (programNamed ("light")).deleteFile();
            EXPECT_EQ (tf::uncachedProgramCount(), 1);
            EXPECT_TRUE (tf::warmUpShaders (host->context, [&] (int done, int total, bool compiled)
                                            { reports.emplace_back (done, total, compiled); }));
            EXPECT_EQ (tf::uncachedProgramCount(), 0);
        });

        // Stops here on a wrong count, because the loop below indexes twelve reports.
        ASSERT_EQ (reports.size(), 12u);
        // The reports count from 1 to 12 in program order. The light program is second, so i == 1
        // is the one report with the compiled flag set.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (reports[(size_t) i], std::make_tuple (i + 1, 12, i == 1)) << i;
        EXPECT_EQ (log.count ("AnalyticLightPass: warm-up: light shader built in "), 1);
        EXPECT_EQ (log.count ("AnalyticLightPass: warm-up: 1 of 12 shaders compiled, "), 1);
    }

    //==================================================================================================================
    TEST_F (LightingGL, outsideModeThreeNothingIsDrawnAndTheBindingStays)
    {
        warmedCache();
        host->run ([]
        {
            AnalyticLightPass pass (host->context, grainTexture);
            Target output (64, 64, GL_RGBA8);
            // A second framebuffer is bound during the call, so that a pass which binds the output
            // and does not restore the binding would be caught.
            Target other (8, 8, GL_RGBA8);
            output.clear (0.2f, 0.4f, 0.6f, 1.0f);
            other.clear (0.0f, 0.0f, 0.0f, 1.0f);

            auto params = analyticLook();
            for (int mode : { 0, 1, 2 })
            {
                params.mode = mode;
                glBindFramebuffer (GL_FRAMEBUFFER, other.framebuffer);
                pass.render (params, { padAt (32, 32, 8, 8) }, {}, 0, 64, 64, output.framebuffer, 64, 64);
                GLint bound = 0;
                glGetIntegerv (GL_FRAMEBUFFER_BINDING, &bound);
                EXPECT_EQ ((GLuint) bound, other.framebuffer) << "mode " << mode;
                EXPECT_EQ (pass.getOverallFade(), 0.0f);
                // The cache is full at this point, so loading would have been cheap; outside mode
                // 3 the pass does not even do that.
                EXPECT_EQ (pass.getProgramsBuilt(), 0) << "nothing built outside mode 3";
                const auto c = Target::at (output.read(), 64, 10, 10);
                // The green of the clear colour must survive. An 8-bit channel has steps of about
                // 0.004, hence the tolerance.
                EXPECT_NEAR (c.y, 0.4f, 0.01f) << "mode " << mode;
            }
            pass.releaseGL();
        });
    }

    TEST_F (LightingGL, theFirstBakeShowsAtOnceAndFadesInThenAChangeCrossFades)
    {
        tavo_test::TemporaryFolder data;
        auto pass = passWithOneProgramToCompile (data.getFile());
        LogLines log;
        double now = 1000.0;
        // The pass reads its time from this variable, so the fades follow the times the test sets
        // and not the speed of the machine.
        pass->clock = [&] { return now; };
        pass->view = { 0.0f, 0.0f, 64.0f, 64.0f };
        auto params = analyticLook();
        // An orange pad on the left and a blue one on the right, so a reading near one of them can
        // be told by its colour.
        std::vector<AnalyticLightPass::PadLight> pads { padAt (16, 32, 6, 6, 0xffff8040), padAt (48, 32, 6, 6, 0xff4080ff) };

        host->run ([&]
        {
            Target output (64, 64, GL_RGBA8);
            // One frame at a given time. The output is cleared to black first, so light from an
            // earlier frame cannot add to what is read.
            const auto frame = [&] (double ms)
            {
                now = ms;
                output.clear (0.0f, 0.0f, 0.0f, 1.0f);
                pass->render (params, pads, {}, 0, 64, 64, output.framebuffer, 64, 64);
            };

            frame (1000.0);
            EXPECT_EQ (pass->getProgramsBuilt(), 11) << "the first frame loads the cached programs only";
            EXPECT_EQ (pass->getOverallFade(), 0.0f);

            // The second frame compiles the last program, and from then on the bake can start.
            frame (1016.0);
            EXPECT_EQ (pass->getProgramsBuilt(), 12);
            EXPECT_TRUE (pass->isBaking());
            // Steps at 16 ms until the bake is done. The time limit turns a bake that never ends
            // into a failed assertion instead of an endless loop.
            for (double t = 1032.0; pass->isBaking() && t < 1200.0; t += 16.0)
                frame (t);
            ASSERT_FALSE (pass->isBaking());
            EXPECT_FALSE (pass->isCrossFading()) << "the first bake shows without a cross-fade";
            EXPECT_EQ (pass->getOverallFade(), 0.0f) << "the fade starts when it is first shown";
            // The fade is timed from the frame that finished the bake, so the later times are
            // given relative to it.
            const auto shownAt = now;

            // 300 ms gives 0.5 and 600 ms gives 1, so the fade is linear and takes 600 ms.
            frame (shownAt + 300.0);
            EXPECT_NEAR (pass->getOverallFade(), 0.5f, 1e-4f);
            // The orange pad spans x 10 to 22, so column 4 is open ground about 6 pixels to its
            // left.
            const auto halfway = Target::at (output.read(), 64, 4, 32);
            frame (shownAt + 600.0);
            EXPECT_EQ (pass->getOverallFade(), 1.0f);
            const auto full = Target::at (output.read(), 64, 4, 32);
            EXPECT_GT (full.x, 0.05f) << "the orange pad lights the ground beside it";
            // The tolerance covers the 8-bit output, where both readings are rounded.
            EXPECT_NEAR (halfway.x, full.x * 0.5f, 0.02f);
            EXPECT_GT (full.x, full.z) << "in its colour";

            // A pad that moves far is a new layout: it bakes and cross-fades in over 180 ms
            pads[0].centreX = 24.0f;
            double t = shownAt + 616.0;
            frame (t);
            EXPECT_TRUE (pass->isBaking());
            // The time moves on inside the call, so after the loop t is the moment at which the
            // new bake was finished and the cross-fade began. The two checks below are 100 and 180
            // ms after that.
            while (pass->isBaking() && t < shownAt + 2000.0)
                frame (t += 16.0);
            EXPECT_TRUE (pass->isCrossFading());
            frame (t + 100.0);
            EXPECT_TRUE (pass->isCrossFading());
            frame (t + 180.0);
            EXPECT_FALSE (pass->isCrossFading());
            pass->releaseGL();
        });

        // One line for the first layout and one for the moved pad; the frames in between must not
        // count as bakes.
        EXPECT_EQ (log.count ("AnalyticLightPass: 2 pads baked in "), 2);
        juce::String baked;
        // Takes the first matching line, the one for the first bake.
        for (const auto& line : log.lines())
            if (baked.isEmpty() && line.contains ("pads baked in"))
                baked = line;
        EXPECT_TRUE (baked.matchesWildcard ("AnalyticLightPass: 2 pads baked in * ms over * frames", false)) << baked;
        EXPECT_EQ (log.count (" after it started"), 2) << "all built, then first shown";
    }

    TEST_F (LightingGL, targetsFollowTheOutputAndTheDownscale)
    {
        warmedCache();
        host->run ([]
        {
            AnalyticLightPass pass (host->context, grainTexture);
            Target output (800, 600, GL_RGBA8);
            auto params = analyticLook();
            params.alDownscale = 3;
            pass.render (params, {}, {}, 0, 800, 600, output.framebuffer, 800, 600);
            // 800 / 3 is 266.67 and the fraction is dropped; 600 / 3 is 200 exactly.
            EXPECT_EQ (pass.getLightSize(), juce::Point<int> (266, 200));
            // The bake target is about 1.4 times the light target each way, so it reaches past the
            // edges of the field.
            EXPECT_EQ (pass.getBakeSize(), juce::Point<int> (373, 280));
            // Halving 373 by 280 six times gives 5 by 4, the seventh and last level; a full chain
            // down to one pixel would have nine.
            EXPECT_EQ (pass.getBakeMipLevels(), 7);
            // A quarter of the light target each way, rounded down: 266 / 4 is 66 and 200 / 4 is
            // 50.
            EXPECT_EQ (pass.getHazeSize(), juce::Point<int> (66, 50));
            // One layer is allocated even without a pad.
            EXPECT_EQ (pass.getAllocatedLayers(), 1);
            EXPECT_FALSE (pass.isBaking()) << "no pads: the mask alone bakes in the first frame";
            pass.releaseGL();
        });
    }

    TEST_F (LightingGL, onlyTheFirst128PadsLightAndDiscsGetNoColumnThen)
    {
        // Not ready at once: the bake takes one pad a frame and the edge weights wait for it, so a frame stays cheap
        tavo_test::TemporaryFolder data;
        auto pass = passWithOneProgramToCompile (data.getFile());
        host->run ([&]
        {
            Target output (16, 16, GL_RGBA8);
            std::vector<AnalyticLightPass::PadLight> pads;
            // One pad more than the limit, sixteen to a row and a pixel apart. The last, number
            // 128, starts a ninth row at (0.5, 8.5).
            for (int i = 0; i < 129; ++i)
                pads.push_back (padAt (0.5f + (float) (i % 16), 0.5f + (float) (i / 16), 0.25f, 0.25f));
            AnalyticLightPass::DiscLight disc;
            disc.radius = 4.0f;
            disc.intensity = 1.0f;
            disc.colour = 0xffffffff;

            // The first frame loads the cached programs and the second compiles the last one;
            // after that the emitter table is filled.
            for (int frame = 0; frame < 2; ++frame)
                pass->render (analyticLook(), pads, { disc }, 0, 16, 16, output.framebuffer, 16, 16);
            EXPECT_EQ (pass->getPadCount(), 128);
            // The pads use up the 128 columns, so the disc adds no emitter.
            EXPECT_EQ (pass->getEmitterCount(), 128);
            // The first row holds the centres, four floats to a column, so index 127 * 4 is the x
            // of the last pad that fits: 0.5 + 15 = 15.5.
            EXPECT_EQ (pass->getEmitterTable()[127 * 4], pads[127].centreX);
            // 128 pads in 32 layers makes four pads to a layer.
            EXPECT_EQ (pass->getAllocatedLayers(), 32);
            pass->releaseGL();
        });
    }

    TEST_F (LightingGL, aPadDraggedTwoPixelsCarriesItsLightButOnePixelDoesNot)
    {
        warmedCache();
        host->run ([]
        {
            auto params = analyticLook();
            // At full resolution one light pixel is one output pixel, so a move of two pixels can
            // be followed exactly.
            params.alDownscale = 1;
            // A second, faint pad keeps the new bake running for a second frame
            std::vector<AnalyticLightPass::PadLight> pads { padAt (20, 32, 6, 6), padAt (58, 6, 2, 2) };
            pads[1].intensity = 0.001f;
            // Reads the red channel of the row through the middle of the dragged pad. The second
            // pad is far above it and too faint to matter.
            const auto rowAt = [] (const Target& t)
            {
                const auto pixels = t.read();
                std::vector<float> row;
                for (int x = 0; x < t.width; ++x)
                    row.push_back (Target::at (pixels, t.width, x, 32).x);
                return row;
            };

            std::vector<float> before;
            // The threshold for a move lies between the two distances: one pixel leaves the old
            // light in place, two pixels carry it along.
            for (auto [dx, moved] : { std::pair { 1.0f, false }, std::pair { 2.0f, true } })
            {
                // A new pass for each distance, so the second drag does not start from a bake made
                // during the first.
                AnalyticLightPass pass (host->context, grainTexture);
                double now = 5000.0;
                pass.clock = [&] { return now; };
                pass.view = { 0.0f, 0.0f, 64.0f, 64.0f };
                Target output (64, 64, GL_RGBA8);

                pass.render (params, pads, {}, 0, 64, 64, output.framebuffer, 64, 64);
                ASSERT_FALSE (pass.isBaking()) << "everything came from the cache: the first bake is drawn whole";
                before = rowAt (output);

                // A slow frame keeps the budget at one pad: the new bake is still running afterwards
                auto dragged = pads;
                dragged[0].centreX += dx;
                // The pause of 100 ms is what the pass takes for a slow frame. With a budget of
                // one pad and two pads to bake, the new layout is not complete after this render.
                now += 100.0;
                output.clear (0.0f, 0.0f, 0.0f, 1.0f);
                pass.render (params, dragged, {}, 0, 64, 64, output.framebuffer, 64, 64);
                EXPECT_TRUE (pass.isBaking()) << "a new layout bakes";
                EXPECT_EQ (pass.padMovedSinceShownBake (0), moved) << dx << " px";

                if (moved)
                {
                    // The light beside the dragged pad is the light that was beside it before, two pixels on
                    const auto after = rowAt (output);
                    // The pad's right edge moves from 26 to 28, so both columns compared, x before
                    // and x + 2 after, lie on open ground at the same distance from it.
                    for (int x = 28; x < 40; ++x)
                        EXPECT_NEAR (after[(size_t) x + 2], before[(size_t) x], 0.03f) << x;
                    // Without this, light that hardly changes from pixel to pixel would pass the
                    // check above without having moved.
                    EXPECT_GT (std::abs (after[30] - before[30]), 0.01f) << "and not where it was";
                }
                pass.releaseGL();
            }
        });
    }

    TEST_F (LightingGL, inkAndTouchOrbsAddLightOnTopButNotOverPads)
    {
        warmedCache();
        host->run ([]
        {
            AnalyticLightPass pass (host->context, grainTexture);
            pass.view = { 0.0f, 0.0f, 64.0f, 64.0f };
            Target output (64, 64, GL_RGBA8);

            // Ink over the left quarter of the canvas square (the trail's rows run from the top)
            std::vector<float> ink (64 * 64 * 4, 0.0f);
            // Columns 0 to 15 get red ink over the full height; green, blue and alpha stay zero.
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 16; ++x)
                    ink[(size_t) ((y * 64 + x) * 4)] = 1.0f;
            Target trail (64, 64, GL_RGBA32F, ink.data());

            auto params = analyticLook();
            params.trailSource = 1;
            params.trailEmission = 1.0f;
            params.alInkGlow = 0.5f;
            // A dark grey pad near the bottom left, x 2 to 14 and y 50 to 62, entirely within the
            // inked strip. It gives little light, so ink drawn over it would show clearly.
            const std::vector<AnalyticLightPass::PadLight> pads { padAt (8, 56, 6, 6, 0xff202020) };
            AnalyticLightPass::DiscLight orb;
            orb.x = 44.0f;
            orb.y = 20.0f;
            orb.radius = 6.0f;
            orb.colour = 0xff40ff40;
            orb.intensity = 2.0f;

            output.clear (0.0f, 0.0f, 0.0f, 1.0f);
            pass.render (params, pads, { orb }, trail.texture, 64, 64, output.framebuffer, 64, 64);
            // With a full cache the first frame shows at full strength. Were it still fading, the
            // comparisons below would measure the fade as well.
            ASSERT_EQ (pass.getOverallFade(), 1.0f);
            ASSERT_GT (pass.getOrbFade(), 0.0f);
            // The ground is read before the second pass draws, because both write to the same
            // output.
            const auto ground = output.read();
            // The pass leaves the scissor test on, as the renderer keeps it; the renderer's box is the whole output
            glScissor (0, 0, 64, 64);
            pass.renderInkAndOrbs (params, { orb }, trail.texture, 64, 64, output.framebuffer, 64, 64);
            const auto topped = output.read();

            // Rows of the read-back run from the bottom: field y is 63 - row
            const auto orbBefore = Target::at (ground, 64, 44, 43), orbAfter = Target::at (topped, 64, 44, 43);
            EXPECT_GT (orbAfter.y, orbBefore.y + 0.1f) << "the orb shows at its centre";
            EXPECT_GT (orbAfter.y, orbAfter.x) << "in its colour";
            // Column 6, row 40 is field y 23: within the strip of ink and well above the pad.
            const auto inkBefore = Target::at (ground, 64, 6, 40), inkAfter = Target::at (topped, 64, 6, 40);
            EXPECT_GT (inkAfter.x, inkBefore.x + 0.1f) << "the ink shows over the ground";
            // Row 7 is field y 56, the centre of the pad.
            const auto padBefore = Target::at (ground, 64, 8, 7), padAfter = Target::at (topped, 64, 8, 7);
            // Exact equality, because a pixel that neither ink nor orb touches must come back with
            // the same bytes.
            const auto same = [] (juce::Vector3D<float> a, juce::Vector3D<float> b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
            EXPECT_TRUE (same (padAfter, padBefore)) << "no ink over a pad";
            // Field (40, 55) lies to the right of the ink and 35 pixels below the orb's centre,
            // far beyond its radius of 6.
            const auto farBefore = Target::at (ground, 64, 40, 8), farAfter = Target::at (topped, 64, 40, 8);
            EXPECT_TRUE (same (farAfter, farBefore)) << "nothing away from the ink and the orb";
            pass.releaseGL();
        });
    }

    TEST_F (LightingGL, theFogAndCloudsMoveOnWithTheSunClock)
    {
        warmedCache();

        host->run ([]
        {
            // Two frames 100 ms apart, the sun clock shifted by so many hours between them
            const auto groundAfterShifting = [] (float shiftHours, bool clouds)
            {
                AnalyticLightPass pass (host->context, grainTexture);
                double now = 50000.0;
                pass.clock = [&] { return now; };
                pass.view = { 0.0f, 0.0f, 64.0f, 64.0f };
                Target output (64, 64, GL_RGBA8);

                auto params = analyticLook();
                params.alDownscale = 1;
                params.alSkyIntensity = 1.0f;
                // Either fog without sun or clouds in front of the sun, so that each drift is
                // tested without help from the other.
                params.fogAmount = clouds ? 0.0f : 1.0f;
                params.alSunIntensity = clouds ? 1.0f : 0.0f;
                params.alCloudCover = clouds ? 0.5f : 0.0f;
                params.alCloudSize = 0.2f;
                const std::vector<AnalyticLightPass::PadLight> pads { padAt (32, 32, 4, 4) };

                output.clear (0.0f, 0.0f, 0.0f, 1.0f);
                // This frame sets the starting point of the sun clock. The shift is applied after
                // it, so the second frame sees the clock jump.
                pass.render (params, pads, {}, 0, 64, 64, output.framebuffer, 64, 64);
                now += 100.0;
                params.alSunClockShiftHours = shiftHours;
                output.clear (0.0f, 0.0f, 0.0f, 1.0f);
                pass.render (params, pads, {}, 0, 64, 64, output.framebuffer, 64, 64);

                const auto pixels = output.read();
                pass.releaseGL();
                return pixels;
            };

            for (const auto clouds : { false, true })
            {
                SCOPED_TRACE (clouds ? "clouds" : "fog");
                const auto unshifted = groundAfterShifting (0.0f, clouds);
                // Two equal runs must give equal pixels. Were the drawing not repeatable, the
                // difference expected below would prove nothing.
                EXPECT_EQ (groundAfterShifting (0.0f, clouds), unshifted) << "the same moments, the same sky";

                // Each hour the sun clock moves is 20 s of drift for the fog and the clouds
                EXPECT_NE (groundAfterShifting (3.0f, clouds), unshifted) << "three hours on, a minute's more drift";
            }
        });
    }

    TEST_F (LightingGL, eightPadsAtNoonAndMidnightMatchTheirScreenshots)
    {
        warmedCache();
        // Declared outside, so that the images drawn on the GL thread can be compared after the
        // context work is done.
        juce::Image noon, midnight;

        host->run ([&]
        {
            AnalyticLightPass pass (host->context, grainTexture);
            double now = 20000.0;
            pass.clock = [&] { return now; };
            pass.view = { 0.0f, 0.0f, 320.0f, 180.0f };
            const juce::uint32 colours[] = { 0xffff4040, 0xff40ff40, 0xff4040ff, 0xffffff40,
                                             0xffff40ff, 0xff40ffff, 0xffffffff, 0xffff8000 };
            std::vector<AnalyticLightPass::PadLight> pads;
            // Two rows of four: the centres are at x 40, 120, 200 and 280 and at y 50 and 130.
            for (int i = 0; i < 8; ++i)
                pads.push_back (padAt (40.0f + (float) (i % 4) * 80.0f, 50.0f + (float) (i / 4) * 80.0f, 18.0f, 14.0f,
                                       colours[i]));

            // Renders one look over four frames 16 ms apart and returns the last. The pass and the
            // clock carry on from the first look to the second, so changing their order may change
            // the second picture.
            const auto draw = [&] (PadLightingParams params)
            {
                Target output (320, 180, GL_RGBA8);
                for (int frame = 0; frame < 4; ++frame)
                {
                    output.clear (0.0f, 0.0f, 0.0f, 1.0f);
                    pass.render (params, pads, {}, 0, 320, 180, output.framebuffer, 320, 180);
                    now += 16.0;
                }
                // The image is made before the target goes out of scope with its texture.
                return output.toImage();
            };

            // The day look turns on sun, sky and bounced light together, so the picture covers
            // them in combination with the coloured pads.
            auto day = analyticLook();
            day.alSunIntensity = 1.2f;
            day.alSunAngle = 180.0f;
            day.alSkyIntensity = 0.4f;
            day.alBounce = 0.5f;
            noon = draw (day);

            // The sun stays off as analyticLook leaves it; a faint blue sky and a higher exposure
            // let the pads carry the picture.
            auto night = analyticLook();
            night.alSkyIntensity = 0.05f;
            night.alSkyColour = 0x203060;
            night.exposure = 1.5f;
            midnight = draw (night);
            pass.releaseGL();
        });

        // The two looks have a stored picture each, so a failure names the one that changed.
        EXPECT_TRUE (tavo_test::matchesGolden (noon, "gd_touchfield", "analytic_light_noon"));
        EXPECT_TRUE (tavo_test::matchesGolden (midnight, "gd_touchfield", "analytic_light_midnight"));
    }
}
