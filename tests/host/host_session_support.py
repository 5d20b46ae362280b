"""What the tests that run the plug-in in a room share: a saved project of one instance whose PLUGIN holds one pad
and one instrument with a DC sample, a peer that plays the pad, and bounded waits."""

import os
import subprocess
import struct
import sys
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gd_networking"))
from peer_test_support import wait_until  # noqa: E402

XML_MAGIC = 0x21324356      # the framework's header of an XML state chunk
GESTURE_NOTE = 36
PLAYED_NOTE = 60


def leak_check_crashed(returncode, stderr):
    """LeakSanitizer's exit check sometimes crashes in its own tracer thread after the plug-in's module is unloaded
    ("Tracer caught signal 11"): a fault of the sanitizer, not a finding. Only such an exit counts as that."""
    return (returncode != 0 and "Tracer caught signal" in stderr
            and "LeakSanitizer has encountered a fatal error" in stderr and "ERROR: " not in stderr)


def ended_cleanly(returncode, stderr):
    """The test host's exit was clean, or failed only in the sanitizer's own leak check (said on our output)."""
    if leak_check_crashed(returncode, stderr):
        print("the test host's leak check crashed in the sanitizer's tracer at exit; this run's leak check is lost",
              file=sys.stderr)
        return True
    return returncode == 0


def run_host(command, **kwargs):
    """Runs a test host command that has no peers to replay; once more when the sanitizer's leak check crashed."""
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if leak_check_crashed(result.returncode, result.stderr):
        result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    return result


def chunk(xml_text):
    data = xml_text.encode("utf-8")
    return struct.pack("<II", XML_MAGIC, len(data)) + data + b"\0"


def write_dc_sample(path, seconds=1.0, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<h", 16000) * int(rate * seconds))


def draw_in_software(home):
    """The editor of tests that click it draws in software: the software GL driver's frames, slow on a loaded
    machine and slower still under sanitizers, hold the framework's message lock for whole frames and starve the
    clicks (the GL road has tests of its own). The first-run tour, which would lie over the editor, is marked as
    done. The settings are the editor's own, written where the plug-in reads its settings."""
    folder = os.path.join(home, ".config", "Glimmerdove", "TAVO")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<SETTINGS checkForUpdates="1" enableOpenGL="0" onboardingCompleted="1"/>\n')


def saved_project(uuid, plugin_id, sample_path, sound_source_attributes="", pad_attributes="", map_attributes="",
                  more_zones=""):
    """A saved TAVO whose instance's PLUGIN has one pad (the gesture note plays the played note) and one instrument.
    The attributes texts go into the SOUND_SOURCE, PAD and MAP elements; more_zones follows the pad's TOUCH zone."""
    return """<?xml version="1.0" encoding="UTF-8"?>
<TAVO>
  <SYSTEMIC_PROCESSOR peerUuid="{uuid}" room="1">
    <VT_SYNC_STATE identifier="session-state">
      <VECTOR_CLOCK/>
      <STATE>
        <MAP{map_attributes}>
          <TOUCHFIELD>
            <PLUGIN peerUuid="{uuid}" pluginId="{plugin_id}">
              <PAD widgetId="1"{pad_attributes}>
                <TOUCH pipelineId="10" note="{gesture}">
                  <NOTE note="{played}" velocity="127"/>
                </TOUCH>{more_zones}
              </PAD>
              <PIPELINE pipelineId="60">
                <SOUND_SOURCE id="inst_1"{attributes}>
                  <KIT numVoices="4">
                    <SOUND soundId="1" name="dc" samplePath="{sample}" minNote="{played}" maxNote="{played}"
                           playbackRootNote="{played}" gainEnvTrigger="0" gainAttack="0.0" gainDecay="0.0"
                           gainSustain="1.0" gainRelease="0.0" gainDb="0.0"/>
                  </KIT>
                </SOUND_SOURCE>
              </PIPELINE>
            </PLUGIN>
          </TOUCHFIELD>
        </MAP>
      </STATE>
    </VT_SYNC_STATE>
  </SYSTEMIC_PROCESSOR>
</TAVO>
""".format(uuid=uuid, plugin_id=plugin_id, gesture=GESTURE_NOTE, played=PLAYED_NOTE, sample=sample_path,
           attributes=(" " + sound_source_attributes) if sound_source_attributes else "",
           pad_attributes=(" " + pad_attributes) if pad_attributes else "",
           map_attributes=(" " + map_attributes) if map_attributes else "",
           more_zones=("\n                " + more_zones) if more_zones else "")


def newest_peer(peer):
    """The uuid of the peer met last. A host that loads the plug-in makes a short-lived instance first to read its
    description, which a peer may meet too; the instance that plays is met after it."""
    return list(peer.peers)[-1]


def start_pad_player(peer, plugin_id, start_time, end_time, held_s, rest_s):
    """Plays the pad's gesture note on the instance's own channel, from start_time until end_time (time.time())."""
    def play():
        time.sleep(max(0.0, start_time - time.time()))
        while time.time() < end_time:
            instance = newest_peer(peer)
            peer.send_midi(instance, [0x90 | plugin_id, GESTURE_NOTE, 100])
            time.sleep(held_s)
            peer.send_midi(instance, [0x80 | plugin_id, GESTURE_NOTE, 0])
            time.sleep(rest_s)

    player = threading.Thread(target=play, daemon=True)
    player.start()
    return player


def wait_until_started(host):
    """Reads the test host's first line; when it is not "started", the host's end and its error output say why."""
    line = host.stdout.readline().strip()
    if line != "started":
        try:
            _, err = host.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            host.kill()
            _, err = host.communicate()
        raise AssertionError(f"the test host did not start its session (exit {host.returncode}): {line!r}\n{err}")
