/*
 * Builds OpenGL programs from a pair of sources, trying a stored driver binary first and compiling
 * when there is none that loads. buildProgramCached leads the way: the driver strings and sources
 * form a key, the key's hash names a file, and the file is either loaded or written after a fresh
 * link, which also prunes the folder. warmUpShaders runs the lighting programs through this path
 * just to fill the folder. The folder path is shared between threads, so it is copied in and out
 * under a spin lock.
 */
#include "ShaderCache.h"

#include "AnalyticLightPass.h"
#include "LightingPrograms.h"

#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>

namespace gd_touchfield
{

using namespace juce::gl;

namespace shader_cache_detail
{
    constexpr size_t sha256Bytes = 32;

    // A rejected binary leaves an error behind; a lost context may report one for ever, so the drain is bounded
    constexpr int maxErrorReads = 16;

    void drainGlErrors()
    {
        for (int i = 0; i < maxErrorReads && glGetError() != GL_NO_ERROR; ++i)
        {
        }
    }

    juce::MemoryBlock sha256Of (const void* data, size_t size)
    {
        return juce::SHA256 (data, size).getRawData();
    }

    juce::MemoryBlock sha256OfKey (const juce::String& key)
    {
        return sha256Of (key.toRawUTF8(), key.getNumBytesAsUTF8());
    }

    // The binary's checksum covers its format too: the driver reads the two together
    juce::MemoryBlock binaryHash (const juce::uint8* format, const void* binary, size_t size)
    {
        // Takes exactly four bytes from format, already in the file's little-endian order, so that
        // writing and reading hash the same bytes.
        juce::MemoryBlock both (format, 4);
        both.append (binary, size);
        return sha256Of (both.getData(), both.getSize());
    }

    // Shifting makes the layout independent of the host's byte order: 0x8741 is stored as 41 87 00
    // 00.
    void writeLittleEndian32 (juce::uint8* out, juce::uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            out[i] = (juce::uint8) (value >> (8 * i));
    }

    juce::uint32 readLittleEndian32 (const juce::uint8* in)
    {
        return (juce::uint32) in[0] | ((juce::uint32) in[1] << 8) | ((juce::uint32) in[2] << 16)
               | ((juce::uint32) in[3] << 24);
    }

    // The cache holds driver binaries that are handed to the driver unchecked beyond their checksums: only its
    // user may write into it
    bool makePrivateFolder (const juce::File& folder)
    {
        // A folder that already exists still goes on to the chmod, so its mode is set again before
        // each save.
        if (! folder.isDirectory() && ! folder.createDirectory())
            return false;

        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        return true;
    }

    // The binary in a cache file, read into data, when the file holds a whole entry written for the key
    std::optional<ShaderCacheEntry> readShaderCacheFile (const juce::File& file, const juce::String& key,
                                                         juce::MemoryBlock& data)
    {
        // The size is tested before loading, so an oversized file is not read into memory. The
        // entry returned points into data, which the caller must keep alive while using it.
        if (! file.existsAsFile() || file.getSize() > maxShaderCacheFileBytes || ! file.loadFileAsData (data))
            return std::nullopt;

        return readShaderCacheEntry (data.getData(), data.getSize(), key);
    }
}

using namespace shader_cache_detail;

juce::String& shaderCacheFolder()
{
    static juce::String folder;
    return folder;
}

juce::SpinLock& shaderCacheLock()
{
    static juce::SpinLock lock;
    return lock;
}

void setShaderCacheFolder (const juce::File& programDataFolder)
{
    // The path is put together before the lock is taken: other threads spin while it is held, so
    // only the assignment happens inside.
    const auto folder = programDataFolder.getChildFile ("Shader Cache").getFullPathName();
    const juce::SpinLock::ScopedLockType lock (shaderCacheLock());
    shaderCacheFolder() = folder;
}

juce::File currentShaderCacheFolder()
{
    juce::String folder;
    {
        const juce::SpinLock::ScopedLockType lock (shaderCacheLock());
        folder = shaderCacheFolder();
    }
    return folder.isEmpty() ? juce::File() : juce::File (folder);
}

juce::String glString (GLenum name)
{
    const auto* text = glGetString (name);
    return text == nullptr ? juce::String() : juce::String::fromUTF8 ((const char*) text);
}

bool shaderCacheUsable()
{
    if (currentShaderCacheFolder() == juce::File())
        return false;

    // These are function pointers filled in at run time and null where the driver lacks the
    // function, so they are tested before anything calls them.
    if (glGetProgramBinary == nullptr || glProgramBinary == nullptr || glProgramParameteri == nullptr)
        return false;

    // A driver can have the functions and still offer no binary format, in which case nothing
    // could be stored.
    GLint formats = 0;
    glGetIntegerv (GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    return formats > 0;
}

juce::String shaderCacheKey (const juce::String& vertexSource, const juce::String& fragmentSource)
{
    // A binary suits only the driver that made it. When an update changes one of these strings,
    // the key and file name change with it, and the earlier files are left for pruning.
    return glString (GL_VENDOR) + "\n" + glString (GL_RENDERER) + "\n" + glString (GL_VERSION) + "\n" + vertexSource
           + "\n--\n" + fragmentSource;
}

juce::uint64 fnv1a64 (const void* data, size_t size) noexcept
{
    // Each byte is mixed in by xor and then multiplied, with unsigned overflow wrapping as the
    // hash intends. For size 0 the start value is returned and data is not read. Any change here
    // renames the files, so existing ones would no longer be found.
    auto hash = (juce::uint64) 0xcbf29ce484222325ull;
    const auto* bytes = static_cast<const juce::uint8*> (data);

    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= (juce::uint64) 0x100000001b3ull;
    }

    return hash;
}

juce::String shaderCacheFileName (const juce::String& key)
{
    const auto hash = fnv1a64 (key.toRawUTF8(), key.getNumBytesAsUTF8());
    // The hexadecimal text has no leading zeros of its own, so it is padded to a fixed length: a
    // hash of 0x1a2b gives 0000000000001a2b.glbin.
    return juce::String::toHexString ((juce::int64) hash).toLowerCase().paddedLeft ('0', 16) + ".glbin";
}

bool isShaderCacheFileName (const juce::String& name)
{
    // 16 digits and the 6 characters of ".glbin" make 22. Pruning deletes only files that pass
    // this test, so other files in the folder are left alone.
    return name.length() == 22 && name.endsWith (".glbin")
           && name.substring (0, 16).containsOnly ("0123456789abcdef");
}

juce::File shaderCacheFile (const juce::String& vertexSource, const juce::String& fragmentSource)
{
    const auto folder = currentShaderCacheFolder();
    if (folder == juce::File())
        return {};

    return folder.getChildFile (shaderCacheFileName (shaderCacheKey (vertexSource, fragmentSource)));
}

bool isShaderCached (const juce::String& vertexSource, const juce::String& fragmentSource)
{
    if (! shaderCacheUsable())
        return false;

    // A file cut short, damaged or written by an older version is replaced by a compile: it counts as none
    const auto key = shaderCacheKey (vertexSource, fragmentSource);
    juce::MemoryBlock data;
    // The whole file is read and hashed, but the driver is not asked: it may still refuse the
    // binary later, and the program is then compiled after all. Only the yes or no leaves this
    // function, as the entry points into the local data.
    return readShaderCacheFile (currentShaderCacheFolder().getChildFile (shaderCacheFileName (key)), key, data).has_value();
}

std::optional<ShaderCacheEntry> readShaderCacheEntry (const void* data, size_t size, const juce::String& key)
{
    // A file of exactly 68 bytes is all header and is refused too; at least one byte of binary
    // must follow.
    if (data == nullptr || size <= shaderCacheHeaderSize)
        return std::nullopt;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    ShaderCacheEntry entry;
    // Bytes 0 to 3 hold the format, 4 to 35 the key's hash, 36 to 67 the binary's hash, and the
    // binary runs from 68 to the end. makeShaderCacheEntry writes the same layout, so the two must
    // change together.
    entry.binaryFormat = readLittleEndian32 (bytes);
    entry.binary = bytes + shaderCacheHeaderSize;
    entry.binarySize = size - shaderCacheHeaderSize;

    if (sha256OfKey (key) != juce::MemoryBlock (bytes + 4, sha256Bytes))
        return std::nullopt;

    if (binaryHash (bytes, entry.binary, entry.binarySize) != juce::MemoryBlock (bytes + 4 + sha256Bytes, sha256Bytes))
        return std::nullopt;

    return entry;
}

juce::MemoryBlock makeShaderCacheEntry (juce::uint32 binaryFormat, const void* binary, size_t size,
                                        const juce::String& key)
{
    juce::MemoryBlock file (shaderCacheHeaderSize + size);
    auto* bytes = static_cast<juce::uint8*> (file.getData());
    // The format has to be in the buffer before binaryHash runs, since that reads these four bytes
    // back.
    writeLittleEndian32 (bytes, binaryFormat);

    const auto keyHash = sha256OfKey (key);
    const auto hash = binaryHash (bytes, binary, size);
    std::memcpy (bytes + 4, keyHash.getData(), sha256Bytes);
    std::memcpy (bytes + 4 + sha256Bytes, hash.getData(), sha256Bytes);

    // An empty binary may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy (bytes + shaderCacheHeaderSize, binary, size);

    return file;
}

std::unique_ptr<juce::OpenGLShaderProgram> loadProgramBinary (juce::OpenGLContext& context, const juce::File& file,
                                                              const juce::String& key)
{
    juce::MemoryBlock data;
    // The entry points into data, so data has to live until glProgramBinary has taken the bytes.
    const auto entry = readShaderCacheFile (file, key, data);
    if (! entry.has_value())
        return nullptr;

    auto program = std::make_unique<juce::OpenGLShaderProgram> (context);
    const auto id = program->getProgramID();
    // OpenGL reports a failure to create a program as id 0.
    if (id == 0)
        return nullptr;

    glProgramBinary (id, (GLenum) entry->binaryFormat, entry->binary, (GLsizei) entry->binarySize);

    // The driver may refuse a binary whose checksums match; the link status tells. The error this
    // leaves is drained so that a later glGetError does not blame another call.
    GLint linked = GL_FALSE;
    glGetProgramiv (id, GL_LINK_STATUS, &linked);
    drainGlErrors();

    if (linked == GL_FALSE)
        return nullptr;

    // The modification time is the file's last use: the least recently used files go first when the folder is full
    file.setLastModificationTime (juce::Time::getCurrentTime());
    return program;
}

void saveProgramBinary (GLuint programID, const juce::File& file, const juce::String& key)
{
    GLint length = 0;
    glGetProgramiv (programID, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0)
        return;

    juce::HeapBlock<juce::uint8> binary ((size_t) length);
    GLsizei returned = 0;
    GLenum format = 0;
    glGetProgramBinary (programID, length, &returned, &format, binary.get());
    drainGlErrors();

    // returned stays 0 when the driver writes nothing, and a count above length would make the
    // copy below run past the buffer.
    if (returned <= 0 || returned > length)
        return;

    if (! makePrivateFolder (file.getParentDirectory()))
        return;

    const auto content = makeShaderCacheEntry ((juce::uint32) format, binary.get(), (size_t) returned, key);
    // The data goes to a temporary file that then takes the target's place, so a reader does not
    // meet a half-written entry. If that fails, no file was added and pruning is skipped.
    if (! file.replaceWithData (content.getData(), content.getSize()))
        return;

    // The new file is listed by name because its program need not be one of the lighting programs.
    // Their names are worked out with the current driver's strings, which needs a current context.
    juce::StringArray keep;
    keep.add (file.getFileName());
    for (const auto& entry : lightingPrograms())
        keep.add (shaderCacheFileName (shaderCacheKey (entry.vertexSource(), entry.fragmentSource())));

    pruneShaderCache (file.getParentDirectory(), keep);
}

void pruneShaderCache (const juce::File& folder, const juce::StringArray& keep)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.glbin");
    files.removeIf ([] (const juce::File& f) { return ! isShaderCacheFileName (f.getFileName()); });

    if (files.size() <= maxShaderCacheFiles)
        return;

    // Newest first, so the second loop below gives the remaining places to the most recently used
    // files.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getLastModificationTime() > b.getLastModificationTime(); });

    // Protected files are counted before any other gets a place. With 50 files, 10 of them in
    // keep, the count starts at 10, the 38 newest others bring it to 48 and the last 2 are
    // deleted. If keep alone matches more than 48, those all stay and the others go.
    int kept = 0;
    for (const auto& f : files)
    {
        if (keep.contains (f.getFileName()))
            ++kept;
    }

    // The files every current key names stay; of the others, the most recently used fill the remaining places
    for (const auto& f : files)
    {
        if (keep.contains (f.getFileName()))
            continue;

        if (kept < maxShaderCacheFiles)
            ++kept;
        else
            f.deleteFile();
    }
}

std::unique_ptr<juce::OpenGLShaderProgram> buildProgramCached (juce::OpenGLContext& context,
                                                               const juce::String& vertexSource,
                                                               const juce::String& fragmentSource,
                                                               const std::function<void (GLuint)>& preLink,
                                                               bool* loadedFromCache)
{
    // Cleared at the start so that the failure returns report false as well.
    if (loadedFromCache != nullptr)
        *loadedFromCache = false;

    const auto usable = shaderCacheUsable();
    const auto key = usable ? shaderCacheKey (vertexSource, fragmentSource) : juce::String();
    const auto file = usable ? currentShaderCacheFolder().getChildFile (shaderCacheFileName (key)) : juce::File();

    if (usable && file.existsAsFile())
    {
        if (auto program = loadProgramBinary (context, file, key))
        {
            if (loadedFromCache != nullptr)
                *loadedFromCache = true;

            return program;
        }

        // A file that did not load is removed at once, so that it is not tried again on the next
        // run if the compile or the save fails.
        file.deleteFile();
    }

    auto program = std::make_unique<juce::OpenGLShaderProgram> (context);
    if (! program->addShader (vertexSource, GL_VERTEX_SHADER) || ! program->addShader (fragmentSource, GL_FRAGMENT_SHADER))
        return nullptr;

    const auto id = program->getProgramID();
    // Attribute bindings take effect only at the next link, so they are made here. A program from
    // the cache skips this call, as its binary carries the earlier link's result. preLink is not
    // part of the key: callers that share sources must therefore make the same bindings.
    if (preLink)
        preLink (id);

    // The hint asks the driver to keep the binary available and, like the bindings, counts only if
    // set before linking.
    if (usable)
        glProgramParameteri (id, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);

    if (! program->link())
        return nullptr;

    // A failed save costs only a compile on a later run; the linked program is returned either
    // way.
    if (usable)
        saveProgramBinary (id, file, key);

    return program;
}

juce::String elapsedMsText (double startMs)
{
    return juce::String (juce::Time::getMillisecondCounterHiRes() - startMs, 1) + " ms";
}

int uncachedProgramCount()
{
    const auto& programs = lightingPrograms();
    // Tested once up front, which saves building keys and reading files when nothing can be
    // cached.
    if (! shaderCacheUsable())
        return (int) programs.size();

    int count = 0;
    for (const auto& entry : programs)
    {
        if (! isShaderCached (entry.vertexSource(), entry.fragmentSource()))
            ++count;
    }

    return count;
}

bool warmUpShaders (juce::OpenGLContext& context, const std::function<void (int, int, bool)>& progress)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto& programs = lightingPrograms();
    const auto total = (int) programs.size();
    int compiled = 0;
    int done = 0;

    for (const auto& entry : programs)
    {
        const auto programStartMs = juce::Time::getMillisecondCounterHiRes();
        bool fromCache = false;
        auto program = buildProgramCached (context, entry.vertexSource(), entry.fragmentSource(),
                                           bindQuadAttribute, &fromCache);

        // The first failure ends the warm-up without a progress call for that program; the files
        // saved before it remain.
        if (program == nullptr)
        {
            AnalyticLightPass::log ("warm-up: the " + juce::String (entry.name) + " shader failed to build");
            return false;
        }

        // Only the cache file is wanted, so the program is freed here, before the next one is
        // built and while the context is current.
        program.reset();

        if (! fromCache)
        {
            ++compiled;
            AnalyticLightPass::log ("warm-up: " + juce::String (entry.name) + " shader built in "
                                    + elapsedMsText (programStartMs));
        }

        ++done;
        if (progress)
            progress (done, total, ! fromCache);
    }

    // The note names only the unset folder; a driver without program binaries also has everything
    // compiled, but the log line then carries no note.
    const auto noFolder = currentShaderCacheFolder() == juce::File();
    AnalyticLightPass::log ("warm-up: " + juce::String (compiled) + " of " + juce::String (total)
                            + " shaders compiled, " + elapsedMsText (startMs)
                            + (noFolder ? " (no cache folder set)" : ""));
    return true;
}

} // namespace gd_touchfield
