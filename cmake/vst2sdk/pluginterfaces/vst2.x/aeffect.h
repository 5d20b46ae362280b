#pragma once

// VST2 through Debian's fst headers. fst declares a speaker arrangement with a flexible speaker list, while JUCE
// sizes arrangements by the usual layout with eight speakers built in and writes past a flexible one. Take fst's
// type under another name and declare the usual layout, whose leading fields are the same.
#define VstSpeakerArrangement VstSpeakerArrangementFst
#include <pluginterfaces/fst/aeffectx.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};
