#pragma once

// An OpenGL 3.2 context on a small window of the test display, on which tests run code with the context current,
// offscreen targets that read back as floats, and a logger that keeps the lighting's log lines.

#include <gd_touchfield/AnalyticLightPass.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #include <sanitizer/lsan_interface.h>
  #define TAVO_LIGHTING_TEST_LSAN 1
 #endif
#endif

namespace lighting_test
{
    using namespace juce::gl;

    /** One window and context for a whole suite: creating a context costs more than most tests. */
    class GLHost : private juce::OpenGLRenderer
    {
    public:
        GLHost()
        {
            window.setOpaque (true);
            window.setBounds (20, 20, 32, 32);
            context.setRenderer (this);
            context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
            context.setComponentPaintingEnabled (false);
            context.setContinuousRepainting (false);
            context.attachTo (window);
            window.addToDesktop (0);
           #if TAVO_LIGHTING_TEST_LSAN
            // The framework's context keeps the display's visual list for good; that is not ours to free
            __lsan_disable();
           #endif
            window.setVisible (true);
           #if TAVO_LIGHTING_TEST_LSAN
            __lsan_enable();
           #endif
            ready = tavo_test::runMessageLoopUntil ([this] { return created.load(); }, 20000);

        }

        ~GLHost() override
        {
            context.detach();
        }

        bool isReady() const { return ready; }

        /** Runs f on the GL thread with the context current and waits for it. */
        void run (const std::function<void()>& f)
        {
            std::atomic<bool> done { false };
            context.executeOnGLThread ([&] (juce::OpenGLContext&)
            {
               #if TAVO_LIGHTING_TEST_LSAN
                // Mesa's llvmpipe keeps a few small blocks for good once textures, framebuffers and program
                // binaries are in use, and unloads itself before the leak check can name them
                __lsan_disable();
               #endif
                f();
               #if TAVO_LIGHTING_TEST_LSAN
                __lsan_enable();
               #endif
                done = true;
            }, false);
            tavo_test::runMessageLoopUntil ([&] { return done.load(); }, 120000);
            ASSERT_TRUE (done.load()) << "the GL thread did not run the work";
        }

        juce::OpenGLContext context;

    private:
        void newOpenGLContextCreated() override { created = true; }
        void renderOpenGL() override {}
        void openGLContextClosing() override {}

        juce::Component window;
        std::atomic<bool> created { false };
        bool ready = false;
    };

    /** A 2D colour target with its framebuffer. */
    struct Target
    {
        GLuint texture = 0, framebuffer = 0;
        int width = 0, height = 0;

        Target (int w, int h, GLenum format = GL_RGBA32F, const float* data = nullptr) : width (w), height (h)
        {
            glGenTextures (1, &texture);
            glBindTexture (GL_TEXTURE_2D, texture);
            glTexImage2D (GL_TEXTURE_2D, 0, (GLint) format, w, h, 0, GL_RGBA, GL_FLOAT, data);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glBindTexture (GL_TEXTURE_2D, 0);
            glGenFramebuffers (1, &framebuffer);
            glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
            glBindFramebuffer (GL_FRAMEBUFFER, 0);
        }

        ~Target()
        {
            glDeleteFramebuffers (1, &framebuffer);
            glDeleteTextures (1, &texture);
        }

        void clear (float r, float g, float b, float a)
        {
            glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
            glViewport (0, 0, width, height);
            glDisable (GL_SCISSOR_TEST);
            glClearColor (r, g, b, a);
            glClear (GL_COLOR_BUFFER_BIT);
        }

        /** RGBA floats, rows from the bottom (GL order). */
        std::vector<float> read() const
        {
            std::vector<float> pixels ((size_t) (width * height * 4));
            glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
            glReadPixels (0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
            return pixels;
        }

        /** The texel at (x, y), y from the bottom. */
        static juce::Vector3D<float> at (const std::vector<float>& pixels, int width, int x, int y, float* alpha = nullptr)
        {
            const auto i = (size_t) ((y * width + x) * 4);
            if (alpha != nullptr)
                *alpha = pixels[i + 3];
            return { pixels[i], pixels[i + 1], pixels[i + 2] };
        }

        /** An image with its first row at the top, as a screenshot shows it. */
        juce::Image toImage() const
        {
            const auto pixels = read();
            juce::Image image (juce::Image::RGB, width, height, true);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto c = at (pixels, width, x, height - 1 - y);
                    const auto byte = [] (float v) { return (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, v) * 255.0f); };
                    image.setPixelAt (x, y, juce::Colour (byte (c.x), byte (c.y), byte (c.z)));
                }
            return image;
        }

        JUCE_DECLARE_NON_COPYABLE (Target)
    };

    /** Keeps the application log's lines while it is installed. */
    class LogLines : public juce::Logger
    {
    public:
        LogLines() { juce::Logger::setCurrentLogger (this); }
        ~LogLines() override { juce::Logger::setCurrentLogger (nullptr); }

        juce::StringArray lines() const
        {
            const juce::ScopedLock lock (mutex);
            return kept;
        }

        int count (const juce::String& fragment) const
        {
            int n = 0;
            for (const auto& line : lines())
                n += line.contains (fragment) ? 1 : 0;
            return n;
        }

    private:
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock lock (mutex);
            kept.add (message);
        }

        juce::CriticalSection mutex;
        juce::StringArray kept;
    };

    /** The full-screen quad in a vertex array of its own, for drawing a program by hand. */
    struct Quad
    {
        GLuint array = 0, buffer = 0;

        Quad()
        {
            const GLfloat quad[] = { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f };
            glGenVertexArrays (1, &array);
            glGenBuffers (1, &buffer);
            glBindVertexArray (array);
            glBindBuffer (GL_ARRAY_BUFFER, buffer);
            glBufferData (GL_ARRAY_BUFFER, sizeof (quad), quad, GL_STATIC_DRAW);
            glEnableVertexAttribArray (0);
            glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glBindVertexArray (0);
            glBindBuffer (GL_ARRAY_BUFFER, 0);
        }

        ~Quad()
        {
            glDeleteBuffers (1, &buffer);
            glDeleteVertexArrays (1, &array);
        }

        void drawInto (const Target& target) const
        {
            glBindFramebuffer (GL_FRAMEBUFFER, target.framebuffer);
            glViewport (0, 0, target.width, target.height);
            glDisable (GL_BLEND);
            glDisable (GL_SCISSOR_TEST);
            glBindVertexArray (array);
            glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
            glBindVertexArray (0);
        }

        JUCE_DECLARE_NON_COPYABLE (Quad)
    };
}
