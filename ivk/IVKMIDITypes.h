#ifndef IVK_IVKMIDITYPES_H
#define IVK_IVKMIDITYPES_H

#include <string>

// The MIDI module's shared vocabulary. Message kinds carry the sequencer's
// own event type numbers; a device's message reaches the application as
// that number + 10 (16 note on ... 23 pitch bend), beside the device
// notices 11, 12 and 13.
enum MIDIEventType {
    MIDI_EVENT_NOTE_ON = 6,
    MIDI_EVENT_NOTE_OFF = 7,
    MIDI_EVENT_CONTROL_CHANGE = 10,
    MIDI_EVENT_PROGRAM_CHANGE = 11,
    MIDI_EVENT_CHANNEL_PRESSURE = 12,
    MIDI_EVENT_PITCH_BEND = 13,
};

const int IVK_MIDI_EVENT_OFFSET = 10;
const int IVK_MIDI_TEXT_SIZE = 256;

// One MIDI message, passed by reference and never kept. For notes the first
// word of the area is the duration; GetInformation writes text there.
struct _MIDIMessage {
    int channel;
    int param;
    int value;
    union {
        unsigned int duration;
        char text[IVK_MIDI_TEXT_SIZE];
    };
};

// How one candidate is reached on the sequencer, and the module's
// synthesizer. The handle and the synthesizer belong to the watcher.
struct _MIDIClientInfo {
    void* seqHandle;
    void* synth;
    int synthClient;
    int synthPort;
    int client;
    int port;
    int isSynthesizer;
    // What the sequencer told of the client's opener when it came (-1 for
    // the kernel's): a later client given the same number is another one.
    int opener;
};

// A receiver of MIDI messages (watcher, connector, device).
class IVKMIDICallback {
public:
    virtual ~IVKMIDICallback() {}
    virtual int OnMIDIEvent(int client, int eventNumber, _MIDIMessage& message) = 0;
};

// One preset of a SoundFont.
struct _PresetType {
    int bank;
    int program;
    std::string name;
};

enum MIDIStreamType {
    MIDI_STREAM_DEVICE = 0,
    MIDI_STREAM_SYNTHESIZER = 1,
    MIDI_STREAM_FILE = 2,
};

// One end of a stream: a device id, or a file path in name.
struct _MIDIDeviceInfo {
    char name[260];
    int id;
    int type;
};

#endif
