#include <gd_usblink/LinkFrame.h>
#include <gd_usblink/PropertyList.h>

#include <gd_networking/MarkupEnds.h>
#include <gd_networking/ReceivedJson.h>

#include <cstring>

namespace gd_usblink
{

std::unique_ptr<juce::XmlElement> varToPlistElement (const juce::var& value)
{
    if (auto* object = value.getDynamicObject())
    {
        auto dict = std::make_unique<juce::XmlElement> ("dict");

        for (const auto& member : object->getProperties())
        {
            dict->createNewChildElement ("key")->addTextElement (member.name.toString());
            dict->addChildElement (varToPlistElement (member.value).release());
        }

        return dict;
    }

    if (auto* items = value.getArray())
    {
        auto array = std::make_unique<juce::XmlElement> ("array");

        for (const auto& item : *items)
            array->addChildElement (varToPlistElement (item).release());

        return array;
    }

    if (value.isBool())
        return std::make_unique<juce::XmlElement> ((bool) value ? "true" : "false");

    auto element = std::make_unique<juce::XmlElement> ([&]
    {
        if (value.isInt() || value.isInt64())   return "integer";
        if (value.isDouble())                   return "real";
        if (value.isBinaryData())               return "data";
        return "string";
    }());

    if (value.isInt() || value.isInt64())
        element->addTextElement (juce::String ((juce::int64) value));
    else if (value.isDouble())
        element->addTextElement (value.toString());  // the shortest text that reads back as the same double
    else if (auto* block = value.getBinaryData())
        element->addTextElement (juce::Base64::toBase64 (block->getData(), block->getSize()));
    else
        element->addTextElement (value.toString());

    return element;
}

juce::String plistToXml (const juce::var& value)
{
    juce::XmlElement plist ("plist");
    plist.setAttribute ("version", "1.0");
    plist.addChildElement (varToPlistElement (value).release());

    juce::XmlElement::TextFormat format;
    format.dtd = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return plist.toString (format);
}

juce::var varFromPlistElement (const juce::XmlElement& element, int depth)
{
    const auto& tag = element.getTagName();

    if (tag == "dict")
    {
        if (depth >= maxPlistDepth)
            return {};

        auto* object = new juce::DynamicObject();
        const juce::var result (object);
        juce::String name;

        for (auto* child : element.getChildIterator())
        {
            if (child->isTextElement())
                continue;

            if (child->getTagName() == "key")
                name = child->getAllSubText();
            else if (name.isNotEmpty())
                object->setProperty (name, varFromPlistElement (*child, depth + 1));
        }

        return result;
    }

    if (tag == "array")
    {
        if (depth >= maxPlistDepth)
            return {};

        juce::Array<juce::var> items;

        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                items.add (varFromPlistElement (*child, depth + 1));

        return items;
    }

    if (tag == "string")
        return element.getAllSubText().trim();

    if (tag == "integer")
        return element.getAllSubText().trim().getLargeIntValue();

    if (tag == "real")
        return received_json::readNumberText (element.getAllSubText().trim());

    if (tag == "true")
        return true;

    if (tag == "false")
        return false;

    if (tag == "data")
    {
        const auto text = element.getAllSubText().trim().removeCharacters (" \t\r\n");
        juce::MemoryOutputStream bytes;

        if (! juce::Base64::convertFromBase64 (bytes, text))
            return {};

        return bytes.getMemoryBlock();
    }

    return {};
}

namespace
{
    // The entities the framework's parser reads as one character each. Any other name it looks up in the
    // document's own type declaration and parses what it finds there as markup, which may name the same entity
    // again: it descends without end.
    bool isCharacterEntity (const char* afterAmpersand)
    {
        if (*afterAmpersand == '#')
            return true;

        for (auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (juce::CharPointer_UTF8 (afterAmpersand).compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0)
                return true;

        return false;
    }

    // What the framework's parser is given: nesting no deeper than the limit (it descends once per nested
    // element), and declarations, processing instructions, comments and CDATA sections only before the first
    // element (inside one, some of them send it round in circles). usbmuxd writes neither inside its documents.
    // Counted conservatively, on tags alone, byte by byte: the marks looked for are ASCII.
    // The count holds only where the parser sees the same tags: no entity but a character's, and no quoted text
    // in any element's tag but the first one's (the root's attribute), since a quoted "/>" or "</" is no end of
    // an element to the parser. usbmuxd writes no attribute anywhere else.
    bool isPlainMarkup (const juce::String& text, int limit)
    {
        int depth = 0;
        bool inTag = false, seenElement = false, pastFirstTag = false;

        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = *p;

            if (c == '<')
            {
                const auto next = p[1];
                pastFirstTag = seenElement;
                inTag = true;

                if (next == '?' || next == '!')
                {
                    if (seenElement)
                        return false;
                }
                else if (next == '/')
                {
                    depth = juce::jmax (0, depth - 1);
                }
                else
                {
                    seenElement = true;

                    if (++depth > limit)
                        return false;
                }
            }
            else if (c == '>')
            {
                inTag = false;
            }
            else if (c == '/' && inTag && p[1] == '>')
            {
                depth = juce::jmax (0, depth - 1);
            }
            else if ((c == '"' || c == '\'') && inTag && pastFirstTag)
            {
                return false;
            }
            else if (c == '&' && ! isCharacterEntity (p + 1))
            {
                return false;
            }
        }

        return true;
    }

    const juce::XmlElement* firstChildElement (const juce::XmlElement& element)
    {
        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                return child;

        return nullptr;
    }
}

juce::var plistFromXml (const juce::String& text)
{
    if (! isPlainMarkup (text, maxPlistDepth + 2)
         || gd_networking::endsInsideHexCharacterReference (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return {};

    juce::XmlDocument document (text);
    document.setEmptyTextElementsIgnored (true);
    // No external document type: the declaration names a web address, which must never be fetched
    document.setInputSource (nullptr);

    const auto root = document.getDocumentElement();

    if (root == nullptr || root->getTagName() != "plist")
        return {};

    if (auto* value = firstChildElement (*root))
        return varFromPlistElement (*value);

    return {};
}

juce::var plistFromUtf8 (const void* data, size_t numBytes)
{
    if (numBytes > (size_t) std::numeric_limits<int>::max() || ! isWellFormedUtf8 (data, numBytes))
        return {};

    return plistFromXml (juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes));
}

} // namespace gd_usblink
