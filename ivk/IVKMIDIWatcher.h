#ifndef IVK_IVKMIDIWATCHER_H
#define IVK_IVKMIDIWATCHER_H

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "IVKLineBudget.h"
#include "IVKMIDITypes.h"
#include "IVKSynthesizerLog.h"
#include "IVKWatcher.h"

// The MIDI module's watcher: a sequencer client "MIDI Watcher" whose port 0
// hears the system's announcements (every other client becomes candidates,
// one per port, uid the client number), port 1 receives what devices play
// (handed to the registered callbacks) and port 2 sends to the synthesizer.
// It owns the module's synthesizer and its sequencer input.
class IVKMIDIWatcher : public IVKWatcher, public IVKMIDICallback {
public:
    // root prefixes the sysfs, node and SoundFont paths.
    explicit IVKMIDIWatcher(const std::string& root);
    ~IVKMIDIWatcher() override;
    // Ends the thread first, then the synthesizer and the sequencer.
    void Destroy() override;
    // IVK_OK, IVK_ERR_FAIL or the base's result.
    int Create() override;
    void t_ExtraEnumerate() override;
    void t_DeleteExtraInfo(_IVKDetailDevInfo* record) override;
    // 1 when a callback got the message.
    int OnMIDIEvent(int client, int eventNumber, _MIDIMessage& message) override;

    int RegisterMIDICallback(IVKMIDICallback* callback);
    int UnregisterMIDICallback(IVKMIDICallback* callback);

    // What the connectors do on the watcher's sequencer client, serialised
    // with the watcher's own use of its output. Sends event directly from
    // port 2 and drains; the drain's result.
    int SendEvent(snd_seq_event_t* event);
    // Connects the watcher's port to the sender's address; the result.
    int ConnectFrom(int port, int client, int senderPort);
    // The default SoundFont's path.
    std::string DefaultSoundFont() const;

    static const int kListenPort = 0;
    static const int kDevicePort = 1;
    static const int kSendPort = 2;
    // The most sequencer events one watcher cycle handles: a burst reaches
    // the callbacks within a cycle, and a flood still lets the cycle end.
    static const int kEventsPerCycle = 256;
    // What the sequencer dropped for want of room in the watcher's input (a
    // flood faster than the cycles take it) is logged as one count at most
    // this often, and at Destroy.
    static constexpr std::chrono::seconds kLostEventsInterval{10};
    // After the sequencer dropped events for the watcher, the devices are
    // told anew from the clients there are, at most this often.
    static constexpr std::chrono::seconds kResynchroniseInterval{1};

private:
    int m_CreateSequencer();
    void m_DestroySequencer();
    int m_CreateSynthesizer();
    void m_DestroySythesizer();
    void m_AddExistingDevices();
    // The candidates of clients that are gone or whose numbers another
    // client has now leave (their departures may have been dropped), and
    // the device ports there are that are not yet candidates come.
    void m_Resynchronise();
    // The client's candidates leave, with a line, when it has any.
    void m_RemoveClient(int client);
    // That port's candidate leaves, with a line, when it is one.
    void m_RemovePort(int client, int port);
    int m_AddDevice(_MIDIClientInfo info);
    void m_CheckDevices();
    // The next event, or null: with wait, waits (up to a bound) only when
    // blocking, and returns at once when Destroy wakes it; without, takes
    // only an event that is there already.
    snd_seq_event_t* m_MIDIRead(bool wait = true);
    void m_MIDIProcess(const snd_seq_event_t* event);
    // Whether the port is a device: by its client's id and opener and the
    // port's capabilities, never by names.
    bool m_IsDevicePort(snd_seq_client_info_t* client, snd_seq_port_info_t* port) const;
    // Whether that port is a candidate already.
    bool m_HasCandidate(int client, int port);
    // Whether that client number has a candidate another opener's client
    // had.
    bool m_HasCandidateOfOtherOpener(int client, int opener);
    // Adds the ports of the client that are devices and not yet candidates:
    // onlyPort, or every port when it is -1.
    void m_AddClientPorts(int client, int onlyPort);
    void m_AddPort(snd_seq_client_info_t* info, snd_seq_port_info_t* port);
    void m_Drain();
    // Logs the events the sequencer dropped since the last count, once the
    // interval is over or when forced.
    void m_CountLostEvents(bool force);

    std::string m_root;
    int m_synthAnnounced;
    int m_synthClient;
    int m_synthPort;
    // The sequencer client of the synthesizer's input, once made; -1 before.
    int m_synthInput = -1;
    fluid_settings_t* m_settings;
    fluid_synth_t* m_synth;
    snd_seq_t* m_seq;
    fluid_midi_driver_t* m_midiDriver;
    IVKSynthesizerLog m_synthLog;
    std::vector<IVKMIDICallback*> m_midiCallbacks;
    std::recursive_mutex m_callbackLock;
    // Serialises output on m_seq between the watcher and the connectors.
    std::mutex m_outputLock;
    bool m_blocking;
    // Written by Destroy so that a waiting read returns.
    int m_wakePipe[2];
    std::atomic<bool> m_closing;
    int m_eventsLost = 0;
    // The events lost when the devices were last told anew, and when.
    int m_lostChecked = 0;
    std::chrono::steady_clock::time_point m_resynchronised{};
    std::chrono::steady_clock::time_point m_lostSince = std::chrono::steady_clock::now();
    // One line per device that comes or goes, a flood of them one count.
    IVKLineBudget m_deviceLines;
};

#endif
