/*
 * Holds the guided tours as data: titles, descriptions and ordered steps, each step with its text,
 * the number of the element it points at and the number of the condition that ends it. A small
 * helper turns one line of literals into a step, the builder lists the tours with it, and
 * tourCatalogue keeps the single result for the life of the process. Nothing here shows a tour or
 * checks a number, so a wrong target or condition compiles and passes through unchanged.
 */
#include "Tour.h"

namespace tavoui
{
    namespace tour_detail
    {
        // Lets a step be written in reading order, title first, although the struct starts with
        // its text. Target and wait are neighbouring ints, so swapping them compiles without a
        // warning: 9, 2 points at element 9 and ends on condition 2, while 2, 9 would name a
        // condition outside the range of 0 to 5. The last two arguments are positional defaults,
        // so a step that needs a note must also state showAppCodes. One step does so, the first of
        // the tour about connecting a device; the others stop after the text.
        TourStep step (const char* title, int target, int wait, const char* text, bool showAppCodes = false,
                       const char* note = "")
        {
            TourStep s;
            // The literals are declared to be UTF-8 because a juce::String made from a bare char
            // pointer expects plain ASCII. Through this helper a step's title, text and note may
            // therefore hold accents or typographic quotes.
            s.title = juce::CharPointer_UTF8 (title);
            s.target = target;
            s.wait = wait;
            s.text = juce::CharPointer_UTF8 (text);
            s.showAppCodes = showAppCodes;
            // Without a note the default "" makes an empty string here, never a null pointer.
            s.note = juce::CharPointer_UTF8 (note);
            return s;
        }

        // Builds the whole catalogue by value; tourCatalogue calls it once. The order of steps
        // within a tour carries meaning. In the dice tour and the shaping tour, the step with
        // target 3 and wait 3 asks the user to open an instrument, and the steps after it with
        // targets 4 to 8 describe the settings of that opened instrument, so they must stay behind
        // it. Likewise the shaping tour begins with unlocking, before it speaks of moving pads.
        std::vector<Tour> buildCatalogue()
        {
            // Each entry fills a Tour in field order: title, description, steps. The first two are
            // both strings, so exchanging them compiles. They are bare literals that don't pass
            // through the helper, so they have to stay ASCII. Some elements appear in several
            // tours, 11 for instance in three, so renumbering a target means searching the whole
            // list. The instrument library text stands twice, under targets 17 and 13, and a
            // change of wording belongs in both. The texts also quote captions such as QUANTIZE
            // and KIT, which must match what the user sees.
            return {
            { "Quick tour",
              "A look around TAVO: the playground and its instruments, the browser, the panels, and where to find more help.",
              {
                  step ("Quick Tour", 0, 0,
                        "Welcome to TAVO, an instrument made to be performed, not programmed. Here is a quick look around."),
                  step ("The playground", 11, 0,
                        "This is the playground: its pads are a rhythm waiting to be played. Drag the mouse across them, or play them with your fingers from a phone or tablet."),
                  step ("Instruments panel", 18, 0,
                        "INSTRUMENTS draws the playground as a schematic: one row per instrument, holding its pads and their gestures. The dice next to its title rolls a whole new playground, and the dropdown beside it says what a roll changes. Each instrument also has its own dice, in the corner of its row."),
                  step ("Instrument library", 17, 0,
                        "Move your mouse across an instrument's thumbnail to preview it. Drag it onto the playground to add it."),
                  step ("Edit panel", 19, 0,
                        "This panel shows the settings of whatever you select: an instrument, a pad or a sound."),
                  step ("DIRECT or DAW REC", 16, 0,
                        "DIRECT plays your pads straight into TAVO. Switch to DAW REC to send them through your DAW instead, which can then record them as MIDI."),
                  step ("Device tab", 14, 0,
                        "Open the free GLIMMERDOVE Fingerloom app on your device. Make sure it is on the same Wi-Fi network as this computer, or connect it with a USB cable."),
                  step ("That's the tour", 20, 0,
                        "Click the \"?\" button above for more help: rolling the dice, shaping your playground, connecting a device and recording MIDI."),
              } },
            { "Roll the dice and play",
              "Roll the dice: TAVO hands you a new playground, ready to play.",
              {
                  step ("Roll the dice", 1, 1,
                        "Click the dice to roll the whole playground. The dropdown beside it chooses what a roll changes: with Instruments and sounds, every instrument is replaced by another of its type; with Sounds only, they stay and only their sounds change."),
                  step ("Play it", 11, 0,
                        "Play the pads from a connected phone or tablet. On this computer, make sure the playground is locked (the padlock button, top right) and drag the mouse across the pads."),
                  step ("These are your instruments", 2, 0,
                        "Click the dice in the corner of an instrument's row to roll only that one, by the same rule as the main dice."),
                  step ("Open an instrument", 3, 3,
                        "Click this instrument to open it."),
                  step ("The instrument's dice", 4, 0,
                        "Its dice, next to its name, rolls it as the one in its row does."),
                  step ("The kit's dice", 8, 0,
                        "The dice on its KIT line keeps the instrument and draws only new samples for its pads."),
                  step ("Where the sounds come from", 12, 0,
                        "The new sounds come from the folders marked in SAMPLES: click a folder's mark to add it or leave it out. With no folder marked, each instrument keeps to its own kits."),
              } },
            { "Shape your playground",
              "Unlock the playground to make it yours: its pads, its instruments and their sounds.",
              {
                  step ("Shape your playground", 9, 2,
                        "Click the padlock to unlock the playground. Hold Shift to lock it for a moment and play."),
                  step ("Pads", 11, 0,
                        "Click a pad to select it. Drag it to move it, drag its corners to resize it."),
                  step ("Quantize", 10, 0,
                        "QUANTIZE snaps your hits to the beat. Pick a grid, from 1/4 to 1/32 (T for triplets, Q for quintuplets), or Off to play free. This one is the playground's: every instrument follows it unless you set its own. \"Force off\" turns quantize off everywhere at once. /2, x1 and x2 play every quantize at half speed, as set, or double speed."),
                  step ("Edit an instrument", 3, 3,
                        "Click this instrument to open it."),
                  step ("Instrument's settings panel", 4, 0,
                        "Type to rename it. Click \"<\" and \">\" to swap it for another instrument of its type, or click the dice to roll a new one."),
                  step ("Instrument's settings panel", 5, 0,
                        "PITCH, PAN and VOLUME apply to the whole instrument. Show or hide it on the map, mute it, solo it."),
                  step ("Instrument's quantize", 6, 0,
                        "This instrument's QUANTIZE: leave it on \"playground\" to follow the playground's, or pick a grid for this instrument alone. A pad can have its own too: select it, and set the QUANTIZE in its header, or leave it on \"instrument\"."),
                  step ("Instrument's settings panel", 7, 0,
                        "OUT: which of TAVO's outputs it plays on."),
                  step ("Instrument's settings panel", 8, 0,
                        "KIT: the samples its pads play. \"<\" and \">\" change them all at once, the dice picks a kit for you."),
                  step ("Instrument library", 13, 0,
                        "Move your mouse across an instrument's thumbnail to preview it. Drag it onto the playground to add it."),
                  step ("Samples library", 12, 0,
                        "Drag a sample onto the playground to create a new pad with it, or onto an existing pad's slot in INSTRUMENTS to change its sound."),
              } },
            { "Connect a Fingerloom device",
              "Play TAVO with your fingers: the free GLIMMERDOVE Fingerloom app turns your phone or tablet into its playing surface.",
              {
                  step ("Connect a Fingerloom device", 0, 4,
                        "Install GLIMMERDOVE Fingerloom: scan the code for your phone or tablet.",
                        true, "Put the device on the same Wi-Fi network as this computer, then open the app."),
                  step ("Select your device", 14, 0,
                        "Pick your device under FINGERLOOM DEVICES: its frame shows on the playground."),
                  step ("Fit your display", 15, 0,
                        "That frame is what your device shows: move it and resize it. The device shows and plays only what is inside."),
              } },
            { "Record MIDI",
              "Record what you play as MIDI in your DAW, to edit it and play it back.",
              {
                  step ("Record MIDI", 16, 5,
                        "Click DAW REC: your pads then go through your DAW, which can record them as MIDI."),
                  step ("GLIMMERDOVE bridge", 0, 0,
                        "The GLIMMERDOVE bridge is a small app installed with TAVO, which starts with your computer, in the menu bar on a Mac, the system tray on Windows. It passes your pads to your DAW through a MIDI port named GLIMMERDOVE."),
                  step ("Set MIDI track in your DAW", 0, 0,
                        "Set this track's MIDI input to GLIMMERDOVE. In case you have multiple instances of TAVO, each one plays on its own channel."),
                  step ("Record MIDI", 0, 0,
                        "Arm the track, record, and play: the DAW records the notes, and plays them back through TAVO. Don't forget to route the recorded MIDI back to TAVO to hear it."),
              } },
            };
        }
    }

    // Callers get a reference to one shared, constant catalogue, so a pointer to a tour or a step
    // stays valid between calls.
    const std::vector<Tour>& tourCatalogue()
    {
        // A local static is built on the first call, and C++ makes that happen once even if
        // threads arrive together. Building it here rather than at program start also keeps it
        // independent of the order in which other global objects are set up.
        static const std::vector<Tour> catalogue = tour_detail::buildCatalogue();
        return catalogue;
    }
}
