/*
 * A test writes preset files through the fixture, makes a FakeController over the same user and
 * factory folders, then reads back what the base class did: the tree it applied, how often it
 * applied one and which action messages it sent. Those messages arrive through the message loop,
 * so takeMessages runs the loop before it reads them. The fixture points ApplicationFolders into
 * the temporary folder before the test body makes a controller.
 */
#pragma once

// A preset controller over two temporary preset folders, whose state is a tree of its own, and the fixture that
// writes presets into them.

#include <core/ApplicationFolders.h>
#include <model/PresetUiController.h>
#include <TestSupport.h>

namespace preset_test
{
    struct FakeController : public PresetUiController,
                            private juce::ActionListener
    {
        FakeController (const juce::File& user, const juce::File& factory)
            : PresetUiController (user, factory, ".preset")
        {
            addActionListener (this);
        }

        ~FakeController() override { removeActionListener (this); }

        // A copy, because a ValueTree is a shared handle: whatever the controller changes for
        // saving must not show in the live state.
        juce::ValueTree getStateForPreset() override { return state.createCopy(); }

        void applyPresetState (const juce::ValueTree& preset) override
        {
            ++applyCount;
            state = preset.createCopy();
        }

        void actionListenerCallback (const juce::String& message) override { messages.add (message); }

        juce::StringArray takeMessages()
        {
            tavo_test::runMessageLoopFor (20);
            // Copied before clearing, so the next call returns just what arrived after this one.
            auto taken = messages;
            messages.clear();
            return taken;
        }

        juce::ValueTree state { "TAVO" };
        int applyCount = 0;
        juce::StringArray messages;
    };

    /** The file of this name in the folder, built without getChildFile, which reads a leading "~" as a home */
    inline juce::File fileIn (const juce::File& folder, const juce::String& name)
    {
        return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
    }

    struct PresetControllerFixture : public ::testing::Test
    {
        void SetUp() override
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = temp.getFile().getChildFile ("config");
            roots.commonApplicationData = temp.getFile().getChildFile ("common");
            // Answers with an empty string rather than reading the machine's own settings.
            roots.readSetting = [] (const juce::String&) { return juce::String(); };
            ApplicationFolders::setRootsForTesting (roots);
            user.createDirectory();
            factory.createDirectory();
        }

        void TearDown() override { ApplicationFolders::setRootsForTesting (std::nullopt); }

        // Writes a root of the given type holding a TAGS node, present even without tags, with one
        // TAG per name. A type other than "TAVO" gives well-formed XML that the controller refuses
        // as a preset.
        juce::File writePreset (const juce::File& file, juce::StringArray tags = {}, const juce::String& type = "TAVO")
        {
            juce::ValueTree tree (type);
            juce::ValueTree tagsNode ("TAGS");

            for (const auto& tag : tags)
                tagsNode.appendChild (juce::ValueTree ("TAG", { { "name", tag } }), nullptr);

            tree.appendChild (tagsNode, nullptr);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (tree.toXmlString());
            return file;
        }

        // Declared before the two folders, whose initialisers use it: members are initialised in
        // declaration order.
        tavo_test::TemporaryFolder temp;
        juce::File user = temp.getFile().getChildFile ("User Presets");
        juce::File factory = temp.getFile().getChildFile ("Factory Presets");
    };
}
