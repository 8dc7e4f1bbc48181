#ifndef IVK_IVKWATCHER_H
#define IVK_IVKWATCHER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IVKEventHandler.h"
#include "IVKTypes.h"
#include "PCList.h"
#include "PCSemaphore.h"
#include "PCThread.h"

// The discovery thread of a module: lists sysfs class directories once per
// period, keeps one candidate record per device seen, lets the module fill
// in and judge new candidates, and announces arrivals and departures to its
// subscribers as synchronous events 11 and 12 (l[0] the candidate record,
// valid while the notice is handled).
class IVKWatcher : public PCThread, public IVKEventHandler {
public:
    IVKWatcher();
    void t_Main() override;
    ~IVKWatcher() override;
    // Joins the thread and frees the candidates without notices.
    void Destroy() override;
    // Starts the thread paused. IVK_OK, IVK_ERR_CREATE_SEMAPHORE,
    // IVK_ERR_CREATE_LIST or IVK_ERR_CREATE_THREAD (nothing left made).
    virtual int Create();
    virtual void Refresh(const char* what);
    // Once per pass after the directories were listed (for candidates that
    // are no directory entries).
    virtual void t_ExtraEnumerate();
    // Fills in a new candidate: profile type 0 keeps it silent.
    virtual void t_CheckCandidate(_IVKDetailDevInfo* record, void* entryName);
    virtual void t_DeleteExtraInfo(_IVKDetailDevInfo* record);
    // Nonzero when the device can be used.
    virtual int t_CheckReady(_IVKDetailDevInfo* record);

    void Start();
    void Stop();
    void Pause();
    void Resume();
    void SetPeriod(unsigned long ms) { m_period = ms; }
    unsigned long GetPeriod() const { return m_period; }
    bool GetFlagStop() const { return m_flagStop; }

    // Set by the module entry before Create; names the thread.
    int m_watcherNumber;

protected:
    int t_AddTargetItem(const char* directory, const char* prefix, const char* keyBase);
    // Reads at most size - 1 bytes and terminates them; the count, or -1
    // when the file cannot be read or begins with a zero byte.
    int t_ReadFS(char* buf, int size, const char* path);
    int t_ParseUSBInformation(_IVKDetailDevInfo* record, char* ueventText);
    int t_ParseNameInformation(_IVKDetailDevInfo* record, const char* dir, char* file);
    int t_ParseMajorMinorNumber(_IVKDetailDevInfo* record, const char* ueventPath);
    // The number of "KEY=" in a terminated uevent text, ending at a line end
    // or a 0xFF byte; false when absent (*found false) or not a number
    // within limit.
    static bool t_UeventNumber(const char* text, const char* key, unsigned long limit, unsigned int* value,
                               bool* found);
    // Makes the character node record->handler (mode 0660, the directory's
    // group) inside a directory only root may change.
    int t_MakeDeviceNode(_IVKDetailDevInfo* record);

    void t_AddCandidate(_IVKDetailDevInfo* record);
    // Null: every candidate not present; else every candidate of that uid.
    void t_DeleteCandidate(char* uid);
    // Every candidate that picked picks out (under the candidates' lock);
    // how many.
    int t_DeleteCandidatesIf(const std::function<bool(const _IVKDetailDevInfo&)>& picked);
    int t_SetCandidateState(const char* key, bool present);
    void t_SetAllCandidatesStateFalse();
    void t_EnumerateCandidates();
    void t_Wait();

    // Guards the candidates; modules changing them from other threads take it.
    PCMutex m_candidateLock;
    PCList m_candidates;

    std::atomic<bool> m_flagStop;
    std::atomic<bool> m_flagPause;

private:
    struct TargetItem {
        std::string directory;
        std::string prefix;
        std::string keyBase;
    };
    void m_RemoveCandidate(_IVKDetailDevInfo* record);

    std::atomic<unsigned long> m_period;
    // Taken while paused.
    PCSemaphore m_pause;
    // Given by Stop to end the period's wait.
    PCSemaphore m_wake;
    // Serialises Pause and Resume.
    std::mutex m_pauseChange;
    bool m_created = false;
    std::vector<TargetItem> m_targets;
};

#endif
