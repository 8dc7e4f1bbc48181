#ifndef IVK_IVKMIDIDEVICEMANAGER_H
#define IVK_IVKMIDIDEVICEMANAGER_H

#include <fluidsynth.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>

#include "IIVKMIDIDevice.h"
#include "IVKDeviceManager.h"

class IVKMIDIRenderer;

// The MIDI module's device manager. Beside the device objects it streams a
// keyboard to the synthesizer (a sequencer subscription) or plays a MIDI
// file on it (a player thread), with one renderer shared by the streams.
class IVKMIDIDeviceManager : public IIVKMIDIDeviceManager, public IVKDeviceManager {
public:
    enum FilePlayStatus { FILE_IDLE = 1, FILE_PLAYING = 2 };

    IVKMIDIDeviceManager();
    ~IVKMIDIDeviceManager() override;

    bool IsConnected(const char* uid) override;
    int GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int order) override;
    void RegisterCallback(IVKCallback* callback) override { IVKCallbackHandler::RegisterCallback(callback); }
    void UnregisterCallback(IVKCallback* callback) override {
        IVKCallbackHandler::UnregisterCallback(callback);
    }
    IIVKMIDIDevice* CreateDevice(const char* uid) override;
    IIVKMIDIDevice* GetDevice(int id) override;
    void DestroyDevice(int id) override;
    int StartStream(_MIDIDeviceInfo* source, _MIDIDeviceInfo* destination) override;
    int StopStream(_MIDIDeviceInfo* source, _MIDIDeviceInfo* destination) override;
    int PauseStream(_MIDIDeviceInfo* source, _MIDIDeviceInfo* destination) override;
    int GetFilePlayStatus() override { return m_status; }
    int SetAppInfo(int first, int second, std::string name) override;

    IVKDevice* t_NewDevice(IVKConnector* connector, int id) override;
    // Ends a file that plays and the renderer before the synthesizer goes.
    void t_DestroyManager() override;

    // A player that makes no progress for this long (nothing pulls its
    // samples) is stopped, so a file never plays forever.
    static constexpr unsigned long kStallMs = 3000;

private:
    bool m_ClientInfo(int id, _MIDIClientInfo& info);
    int m_ConnectDevice(void* sequencer, int senderClient, int senderPort, int destClient, int destPort,
                        bool subscribe);
    int m_CreateRenderer(fluid_synth_t* synth);
    void m_DestroyRenderer();
    // Stops the player, waits for its thread and frees it; m_fileLock held.
    void m_EndFilePlay();
    static void* m_PlayFile(void* context);
    void m_Play();

    // Guards the stream state below; taken by the application's calls.
    std::mutex m_streamLock;
    // Guards the player and its thread.
    std::mutex m_fileLock;
    // Held by the renderer while it renders a block, and here while the
    // player is made, given its file or deleted: the synthesizer runs its
    // players' work in the renderer's blocks and keeps them in a list it
    // does not lock.
    std::mutex m_blockLock;
    fluid_synth_t* m_fileSynth;
    fluid_player_t* m_player;
    std::atomic<int> m_status;
    std::atomic<bool> m_fileStop;
    char m_path[256];
    pthread_t m_playThread;
    bool m_playThreadMade;
    std::atomic<bool> m_playThreadDone;
    int m_rendererCount;
    IVKMIDIRenderer* m_renderer;
    int m_appFirst;
    int m_appSecond;
    std::string m_appName;
};

#endif
