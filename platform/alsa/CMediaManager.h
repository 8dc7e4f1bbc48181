#ifndef PLATFORM_ALSA_CMEDIAMANAGER_H
#define PLATFORM_ALSA_CMEDIAMANAGER_H

#include <string>

// The TV host's media manager as the libraries it loads reach it: it hands
// out renderers. This stand-in has one kind, 0: an audio renderer whose
// buffer is drained at the stream's rate, in real time, into a WAV file.
namespace MediaCommon {

// The application a renderer is asked for.
struct APP_INFO_ {
    int first;
    int second;
    int third;
    std::string name;
    bool flag;
};

}  // namespace MediaCommon

class IRenderer {
public:
    virtual ~IRenderer();
};

// The open format: a flag, two reserved words, the sample rate, channels,
// bytes per sample, a flag and two reserved words.
struct IVKAudioFormat {
    int flag;
    int reserved1;
    int reserved2;
    int sampleRate;
    int channels;
    int bytesPerSample;
    int flag2;
    int reserved3;
    int reserved4;
};

// One block handed to Write: the data, a reserved word, a kind (2: PCM),
// its byte count, eight reserved words.
struct IVKAudioBlock {
    void* data;
    int reserved;
    int kind;
    int size;
    int reserved2[8];
};

class IAudioRenderer : public IRenderer {
public:
    // 0 when ready.
    virtual int Open(IVKAudioFormat* format) = 0;
    virtual int Close() = 0;
    // Copies the block; 0, or -1 when it does not fit or the renderer is closed.
    virtual int Write(IVKAudioBlock* block) = 0;
    // The buffer's capacity in bytes.
    virtual int GetBufferSize(int* size) = 0;
    // The bytes held and not yet played.
    virtual int GetBufferedSize(int* size, int which) = 0;
    virtual int SetAcquireParameter(int first, int second) = 0;
    virtual int SetOpenParameter(int first, int second) = 0;
};

class CMediaManager {
public:
    CMediaManager();
    ~CMediaManager();
    // Kind 0 gives the process's audio renderer (it outlives the manager
    // object); 0, or -1 with *renderer null.
    int GetRenderer(int kind, IRenderer** renderer, MediaCommon::APP_INFO_* application);

    // Where the audio renderer writes, set by the host before any open; an
    // empty path plays into nothing (the data are still paced and counted).
    static void SetOutputPath(const std::string& path);
    // A host without audio output gives no renderer.
    static void SetRendererAvailable(bool available);
    // Bytes played since the start of the process, and blocks refused.
    static long PlayedBytes();
    static long RefusedBlocks();
    // The record last passed to GetRenderer (first = -2 when it was null).
    static MediaCommon::APP_INFO_ LastApplication();
};

#endif
