#ifndef IVK_IVKAUDIOINPUTTYPES_H
#define IVK_IVKAUDIOINPUTTYPES_H

// What the audio-input device hands its connector.

enum AudioInputCommand {
    AUDIOINPUT_COMMAND_RECORD_START = 1,
    AUDIOINPUT_COMMAND_RECORD_STOP = 2,
    AUDIOINPUT_COMMAND_SET_FORMAT = 3,
    AUDIOINPUT_COMMAND_DEVICE_ENABLE = 6,
    AUDIOINPUT_COMMAND_DEVICE_DISABLE = 7,
};

// A named placeholder device without a sound card behind it.
const int IVK_SUBTYPE_VIRTUAL_AUDIO = 128;

// The capture parameters of a SET_FORMAT command; the connector writes the
// bytes of one period back into chunkSize.
struct AudioInfo {
    int bufferTime;
    int periodCount;
    int chunkSize;
    int sampleRate;
    int bitsPerSample;
    int channels;
    bool isSigned;
    bool littleEndian;
};

#endif
