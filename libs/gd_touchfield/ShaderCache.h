#pragma once

#include <juce_opengl/juce_opengl.h>

#include <functional>
#include <memory>
#include <optional>

namespace gd_touchfield
{

/** The lighting programs' driver binaries, kept in a folder between runs so that a later start loads them instead
    of compiling them.

    A file is named after the 64-bit FNV-1a hash of its key (the driver's vendor, renderer and version strings and
    both sources) and holds a header with the SHA-256 of the whole key and of the format with the binary: a file written for another
    key (a hash collision, a copied folder) or damaged on disk never reaches the driver. The folder is private to its
    user and holds at most maxShaderCacheFiles files.

    Everything but setting the folder runs on an OpenGL thread with a current context.
*/

/** The folder, empty until the editor is built; read and written only under shaderCacheLock(). */
juce::String& shaderCacheFolder();
juce::SpinLock& shaderCacheLock();

/** Message thread, when the editor is built: the cache becomes "Shader Cache" inside the program's data folder. */
void setShaderCacheFolder (const juce::File& programDataFolder);

/** The cache folder as it stands (a copy taken under the lock). */
juce::File currentShaderCacheFolder();

/** Least recently used files beyond this many are deleted after each write. */
constexpr int maxShaderCacheFiles = 48;

/** The driver's text for GL_VENDOR, GL_RENDERER or GL_VERSION; empty when it gives none. */
juce::String glString (GLenum name);

/** True when a folder is set and the driver can hand out and take back program binaries. */
bool shaderCacheUsable();

/** The text that names a program: the driver's strings and both sources. */
juce::String shaderCacheKey (const juce::String& vertexSource, const juce::String& fragmentSource);

juce::uint64 fnv1a64 (const void* data, size_t size) noexcept;

/** 16 lower-case hexadecimal digits of the key's hash, then ".glbin". */
juce::String shaderCacheFileName (const juce::String& key);

/** True for a name that shaderCacheFileName could have made. */
bool isShaderCacheFileName (const juce::String& name);

juce::File shaderCacheFile (const juce::String& vertexSource, const juce::String& fragmentSource);

/** True when the cache is usable and the program's file holds a whole entry written for it. */
bool isShaderCached (const juce::String& vertexSource, const juce::String& fragmentSource);

/** The content of a cache file: a binary of the driver's format that was written for the key. */
struct ShaderCacheEntry
{
    juce::uint32 binaryFormat = 0;
    const juce::uint8* binary = nullptr;
    size_t binarySize = 0;
};

/** Bytes of the header in front of the binary: format, SHA-256 of the key, SHA-256 of the format and binary. */
constexpr size_t shaderCacheHeaderSize = 4 + 32 + 32;

/** Files larger than this are not read (a program binary is a few hundred kilobytes). */
constexpr juce::int64 maxShaderCacheFileBytes = 64 * 1024 * 1024;

/** The binary inside a file's bytes, or nothing when the file is short, was written for another key or its binary
    does not match its checksum. The entry points into the bytes given.
*/
std::optional<ShaderCacheEntry> readShaderCacheEntry (const void* data, size_t size, const juce::String& key);

/** The bytes of a cache file for a binary. */
juce::MemoryBlock makeShaderCacheEntry (juce::uint32 binaryFormat, const void* binary, size_t size,
                                        const juce::String& key);

std::unique_ptr<juce::OpenGLShaderProgram> loadProgramBinary (juce::OpenGLContext& context, const juce::File& file,
                                                              const juce::String& key);
void saveProgramBinary (GLuint programID, const juce::File& file, const juce::String& key);

/** Deletes the least recently used cache files beyond maxShaderCacheFiles, never one that keep names. */
void pruneShaderCache (const juce::File& folder, const juce::StringArray& keep);

/** Loads the program from the cache when it can, else compiles and links it (and saves it when the cache is usable).
    preLink is called with the new program's id before linking.
*/
std::unique_ptr<juce::OpenGLShaderProgram> buildProgramCached (juce::OpenGLContext& context,
                                                               const juce::String& vertexSource,
                                                               const juce::String& fragmentSource,
                                                               const std::function<void (GLuint)>& preLink,
                                                               bool* loadedFromCache);

/** The time since startMs (juce::Time::getMillisecondCounterHiRes) with one decimal and " ms". */
juce::String elapsedMsText (double startMs);

/** How many of the lighting programs have no cache file: all of them when the cache is not usable. */
int uncachedProgramCount();

/** Builds every lighting program once on the current context, so that the play surface finds them in the cache.
    progress (done, total, compiled) follows each program. False when one fails to build.
*/
bool warmUpShaders (juce::OpenGLContext& context, const std::function<void (int, int, bool)>& progress);

} // namespace gd_touchfield
