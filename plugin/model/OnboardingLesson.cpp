/*
 * Keeps a short interactive lesson as one XML string and turns it into a juce::ValueTree on
 * request. Within the text, nodes address each other by number: a SEND destination such as
 * "widget:12" or "pipeline:10:0" refers to a widgetId or pipelineId elsewhere in the same string.
 * Each of the four instrument pads sends steps-incr to pipeline 10, whose eight steps carry the
 * hint text for widget 12 and the bar value for widget 8; the last one also writes the cue on
 * widget 11. Pipeline 40 has three steps of its own that swap the pictures 4, 5 and 6.
 */
#include "OnboardingLesson.h"

namespace OnboardingLesson
{
    // Four instruments, the gesture pictures, the hint line, the progress bar and the two step pads that lead
    // through the lesson; the last step of the hidden pad 10 sets the cue of the hidden text 11 to "complete".
    const char* const lessonXml = R"lesson(<?xml version="1.0" encoding="UTF-8"?>
<PLUGIN pluginId="0" xmlns="http://www.w3.org/2000/svg">
  <GROUP groupId="0">
    <PAD widgetId="0" x="0.225" y="0.275" width="0.15" height="0.15" colour="fffd004b">
      <TOUCH pipelineId="20" note="0">
        <NOTE note="0" velocity="100"/>
        <ACTION>
          <SEND on="note-on" message="steps-incr" destination="pipeline:10:0"><ARG type="i" value="1"/></SEND>
          <SEND on="note-on" message="make-note" destination="pipeline:10:1"><ARG type="i" value="60"/><ARG type="i" value="100"/><ARG type="i" value="50"/></SEND>
        </ACTION>
        <ACTION>
          <SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Now try this gesture"/></SEND>
          <SEND on="note-on" message="steps-goto" destination="pipeline:40:0"><ARG type="i" value="0"/></SEND>
        </ACTION>
        <QUANTIZER grid="16" quantizeCc="0" quantizeNoteOff="0"/>
      </TOUCH>
    </PAD>
    <PIPELINE pipelineId="30">
      <SOUND_SOURCE id="lesson_kick" name="Kick" color="fffd004b" type="kick">
        <KIT>
          <SOUND soundId="1" name="Kick" samplePath="FACTORY_LIB/Onboarding/kick1.wav" minNote="0" maxNote="0" playbackRootNote="0"/>
        </KIT>
      </SOUND_SOURCE>
    </PIPELINE>
  </GROUP>
  <GROUP groupId="1">
    <PAD widgetId="1" x="0.625" y="0.275" width="0.15" height="0.15" colour="fffc6c00">
      <TOUCH pipelineId="21" note="1">
        <NOTE note="0" velocity="100"/>
        <ACTION>
          <SEND on="note-on" message="steps-incr" destination="pipeline:10:0"><ARG type="i" value="1"/></SEND>
          <SEND on="note-on" message="make-note" destination="pipeline:10:1"><ARG type="i" value="61"/><ARG type="i" value="100"/><ARG type="i" value="50"/></SEND>
        </ACTION>
        <ACTION>
          <SEND on="note-on" message="make-note" destination="sound-source:lesson_kick"><ARG type="i" value="0"/></SEND>
          <SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Now this one"/></SEND>
        </ACTION>
        <QUANTIZER grid="16" quantizeCc="0" quantizeNoteOff="0"/>
      </TOUCH>
    </PAD>
    <PIPELINE pipelineId="31">
      <SOUND_SOURCE id="lesson_snare" name="Snare" color="fffc6c00" type="snare">
        <KIT>
          <SOUND soundId="1" name="Snare" samplePath="FACTORY_LIB/Onboarding/snare1.wav" minNote="0" maxNote="0" playbackRootNote="0"/>
        </KIT>
      </SOUND_SOURCE>
    </PIPELINE>
  </GROUP>
  <GROUP groupId="2">
    <PAD widgetId="2" x="0.225" y="0.575" width="0.15" height="0.15" colour="ff0fff9a">
      <TOUCH pipelineId="22" note="2">
        <NOTE note="0" velocity="100"/>
        <ACTION>
          <SEND on="note-on" message="steps-incr" destination="pipeline:10:0"><ARG type="i" value="1"/></SEND>
          <SEND on="note-on" message="make-note" destination="pipeline:10:1"><ARG type="i" value="62"/><ARG type="i" value="100"/><ARG type="i" value="50"/></SEND>
        </ACTION>
        <QUANTIZER grid="16" quantizeCc="0" quantizeNoteOff="0"/>
      </TOUCH>
    </PAD>
    <PIPELINE pipelineId="32">
      <SOUND_SOURCE id="lesson_hat" name="Hat" color="ff0fff9a" type="hat">
        <KIT>
          <SOUND soundId="1" name="Hat" samplePath="FACTORY_LIB/Onboarding/hat1.wav" minNote="0" maxNote="0" playbackRootNote="0"/>
        </KIT>
      </SOUND_SOURCE>
    </PIPELINE>
  </GROUP>
  <GROUP groupId="3">
    <PAD widgetId="3" x="0.625" y="0.575" width="0.15" height="0.15" colour="ff2f8cff">
      <TOUCH pipelineId="23" note="3">
        <NOTE note="0" velocity="100"/>
        <ACTION>
          <SEND on="note-on" message="steps-incr" destination="pipeline:10:0"><ARG type="i" value="1"/></SEND>
          <SEND on="note-on" message="make-note" destination="pipeline:10:1"><ARG type="i" value="63"/><ARG type="i" value="100"/><ARG type="i" value="50"/></SEND>
        </ACTION>
        <QUANTIZER grid="16" quantizeCc="0" quantizeNoteOff="0"/>
      </TOUCH>
    </PAD>
    <PIPELINE pipelineId="33">
      <SOUND_SOURCE id="lesson_perc" name="Perc" color="ff2f8cff" type="perc">
        <KIT>
          <SOUND soundId="1" name="Perc" samplePath="FACTORY_LIB/Onboarding/perc1.wav" minNote="0" maxNote="0" playbackRootNote="0"/>
        </KIT>
      </SOUND_SOURCE>
    </PIPELINE>
  </GROUP>
  <SVG_WIDGET widgetId="4" x="0.35" y="0.4" width="0.3" height="0.2" visible="1" svg="&lt;svg viewBox=&quot;0 0 100 100&quot;&gt;&lt;path d=&quot;M10 50 C30 10 70 90 90 50&quot; stroke=&quot;white&quot; fill=&quot;none&quot;/&gt;&lt;/svg&gt;"/>
  <SVG_WIDGET widgetId="5" x="0.35" y="0.4" width="0.3" height="0.2" visible="0" svg="&lt;svg viewBox=&quot;0 0 100 100&quot;&gt;&lt;path d=&quot;M50 10 L50 90&quot; stroke=&quot;white&quot; fill=&quot;none&quot;/&gt;&lt;/svg&gt;"/>
  <SVG_WIDGET widgetId="6" x="0.35" y="0.4" width="0.3" height="0.2" visible="0" svg="&lt;svg viewBox=&quot;0 0 100 100&quot;&gt;&lt;path d=&quot;M10 10 L90 90 M90 10 L10 90&quot; stroke=&quot;white&quot; fill=&quot;none&quot;/&gt;&lt;/svg&gt;"/>
  <PAD widgetId="7" x="0.8" y="0.88" width="0.15" height="0.08" colour="ff5a5a5a">
    <TOUCH pipelineId="40" note="4">
      <STEPS advanceOnNoteOn="1">
        <STEP pipelineId="41"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:4"><ARG type="s" value="visible"/><ARG type="s" value="0"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:5"><ARG type="s" value="visible"/><ARG type="s" value="1"/></SEND></ACTION></STEP>
        <STEP pipelineId="42"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:5"><ARG type="s" value="visible"/><ARG type="s" value="0"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:6"><ARG type="s" value="visible"/><ARG type="s" value="1"/></SEND></ACTION></STEP>
        <STEP pipelineId="43"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:6"><ARG type="s" value="visible"/><ARG type="s" value="0"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:4"><ARG type="s" value="visible"/><ARG type="s" value="1"/></SEND></ACTION></STEP>
      </STEPS>
    </TOUCH>
  </PAD>
  <PROGRESS widgetId="8" x="0.05" y="0.93" width="0.7" height="0.02" value="0" max="1"/>
  <TEXT_WIDGET widgetId="9" x="0.82" y="0.89" width="0.11" height="0.06" value="Next"/>
  <PAD widgetId="10" x="0" y="0" width="0.001" height="0.001" visible="0">
    <TOUCH pipelineId="10" note="5">
      <STEPS advanceOnNoteOn="0">
        <STEP pipelineId="11"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Swipe your finger across the path"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:8"><ARG type="s" value="value"/><ARG type="f" value="0.125"/></SEND></ACTION></STEP>
        <STEP pipelineId="12"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Swipe your finger across the path"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:8"><ARG type="s" value="value"/><ARG type="f" value="0.250"/></SEND></ACTION></STEP>
        <STEP pipelineId="13"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Swipe your finger across the path"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:8"><ARG type="s" value="value"/><ARG type="f" value="0.375"/></SEND></ACTION></STEP>
        <STEP pipelineId="14"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Now try this gesture"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:8"><ARG type="s" value="value"/><ARG type="f" value="0.500"/></SEND></ACTION></STEP>
        <STEP pipelineId="15"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Now try this gesture"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:8"><ARG type="s" value="value"/><ARG type="f" value="0.625"/></SEND></ACTION></STEP>
        <STEP pipelineId="16"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Now try this gesture"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:8"><ARG type="s" value="value"/><ARG type="f" value="0.750"/></SEND></ACTION></STEP>
        <STEP pipelineId="17"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Now this one"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:8"><ARG type="s" value="value"/><ARG type="f" value="0.875"/></SEND></ACTION></STEP>
        <STEP pipelineId="18"><ACTION><SEND on="note-on" message="set-attribute" destination="widget:12"><ARG type="s" value="value"/><ARG type="s" value="Now this one"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:8"><ARG type="s" value="value"/><ARG type="f" value="1.000"/></SEND><SEND on="note-on" message="set-attribute" destination="widget:11"><ARG type="s" value="cue"/><ARG type="s" value="complete"/></SEND></ACTION></STEP>
      </STEPS>
    </TOUCH>
  </PAD>
  <TEXT_WIDGET widgetId="11" x="0" y="0" width="0.001" height="0.001" visible="0" cue=""/>
  <TEXT_WIDGET widgetId="12" x="0.05" y="0.05" width="0.9" height="0.06" value="Swipe your finger across the path"/>
</PLUGIN>)lesson";

    // Parses the whole string anew on each call, so every caller gets its own tree and may move or
    // edit its nodes without changing a later lesson. The ids in the text are tied together:
    // renumbering pipeline 10 or widget 12 means changing each destination that names it. The bar
    // values are eighths of max="1": pipeline 13 is the third of eight steps and carries 3 / 8 =
    // 0.375, so adding a step means recomputing them all. The cue value in the last step has to
    // stay equal to completeCue.
    juce::ValueTree parseLesson()
    {
        // parseXML returns a null pointer for malformed text, and the condition catches that
        // before the dereference. fromUTF8 matches the encoding declared in the XML header, so
        // hint texts may hold letters beyond ASCII. fromXml stores attributes as strings:
        // visible="1" arrives as the text "1" and x="0.225" as "0.225", so readers have to convert
        // them. The entities in the svg attributes are resolved here, which leaves each property
        // holding plain SVG markup. The root element itself becomes the returned node, so the
        // instruments and widgets are its children.
        if (const auto xml = juce::parseXML (juce::String::fromUTF8 (lessonXml)))
            return juce::ValueTree::fromXml (*xml);

        // A default ValueTree has no node behind it: isValid() is false and a loop over its
        // children runs zero times. A caller that needs the lesson has to test for this, because
        // an edit that breaks the XML, such as a missing closing tag, shows up here at run time
        // and not when the code is built.
        return {};
    }
}
