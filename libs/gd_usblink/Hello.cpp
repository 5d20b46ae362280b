/*
 * Turns a hello into one compact line of JSON and reads one back tolerantly: text that does not
 * parse, or a member of the wrong type, leaves the defaults in place instead of reporting an
 * error.
 */
#include <gd_usblink/Hello.h>

#include <gd_networking/ReceivedJson.h>

namespace gd_usblink
{

juce::String Hello::toJson (bool reply) const
{
    // Written by hand for one compact line; the framework's writer puts blanks after every separator
    const auto quoted = [] (const juce::String& text) { return juce::JSON::toString (juce::var (text), true); };

    juce::String json;
    json << "{\"name\":" << quoted (name)
         << ",\"platform\":" << quoted (platform)
         << ",\"app\":" << quoted (app)
         << ",\"appVersion\":" << quoted (appVersion)
         << ",\"protocol\":" << protocolVersion;

    if (reply)
        json << ",\"reply\":true";

    return json << "}";
}

Hello Hello::fromJson (const juce::String& text)
{
    Hello hello;
    juce::var json;

    if (received_json::parse (text, json).failed())
        return hello;

    if (auto* object = json.getDynamicObject())
    {
        const auto member = [object] (const char* key)
        {
            const auto& v = object->getProperty (key);
            return v.isString() ? v.toString() : juce::String();
        };

        hello.name = member ("name");
        hello.platform = member ("platform");
        hello.app = member ("app");
        hello.appVersion = member ("appVersion");

        // A whole number is clamped before the cast, so it cannot overflow int: 3000000000 becomes
        // 1000000 and -5 becomes 0. A text or a fraction leaves protocol at 0.
        if (const auto& p = object->getProperty ("protocol"); p.isInt() || p.isInt64())
            hello.protocol = (int) juce::jlimit ((juce::int64) 0, (juce::int64) 1000000, (juce::int64) p);
    }

    return hello;
}

} // namespace gd_usblink
