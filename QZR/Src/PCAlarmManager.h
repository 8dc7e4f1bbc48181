#ifndef QZR_PCALARMMANAGER_H
#define QZR_PCALARMMANAGER_H

#include "PCTask.h"
#include "PCTimerList.h"

// The process-wide task that owns every timer. Clients never touch its
// lists: each change arrives as a synchronous event, so the lists are used
// only on this task's thread. It sleeps in its queue exactly until the next
// expiry (m_waitTime) and fires at most 8 alarms per pass.
class PCAlarmManager : public PCTask {
public:
    static const unsigned long EVENT_CREATE_TIMER = 300;
    static const unsigned long EVENT_DELETE_TIMER = 301;
    static const unsigned long EVENT_RESET_TIMER = 302;
    static const unsigned long EVENT_PRINT_TIMERS = 303;
    static const int MAX_TIMERS = 2000;
    static const unsigned int MAX_FIRED = 8;
    // How soon an alarm whose task's queue was full is tried again.
    static const unsigned int RETRY_MS = 10;

    PCAlarmManager();
    ~PCAlarmManager() override;
    // PCTask::Destroy, then frees every timer.
    void Destroy() override;
    void t_Idle() override;
    int t_OnEvent(const PTEvent* event) override;
    int ExecuteEvent() override;

    // Two empty lists and the task (first wait 1000 ms, 8192-byte stack).
    int Create(const char* name);
    unsigned int GenerateId();
    int FindId(unsigned int id) const;
    PTTimerNode* FindAndRemove(unsigned int id);
    void AddTimer(PTTimerNode* node);
    // 1, or 0 (after printing the lists) when no timer has the id.
    int DeleteTimer(unsigned int id);
    int ResetTimer(const PTTimerData* request);
    void ReAdjustTimers(unsigned int fired);
    // Fires what is due; the wait until the next expiry (0xFFFFFFFF none).
    unsigned int FirePendingAlarms();
    void PrintTimerList();

    unsigned int m_idCounter;
    bool m_wrapped;
    PCOrderedTimerList* m_pActive;
    PCTimerList* m_pInactive;
    bool m_fireNow;
    PTTimerNode* m_fired[MAX_FIRED];

private:
    // Drops the alarm events still queued for the timer's handler.
    static void DropQueued(const PTTimerData& timer);
    void FreeLists();
    unsigned int NextWait(unsigned long now, unsigned int deferred) const;
};

#endif
