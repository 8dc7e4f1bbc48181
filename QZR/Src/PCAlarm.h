#ifndef QZR_PCALARM_H
#define QZR_PCALARM_H

#include <atomic>

#include "PCHandler.h"
#include "PCMutex.h"

class PCAlarmManager;

// An alarm of a client task: after each interval it reaches the task as an
// event (type 0, param1 the base count, param2 the firings before this one)
// handled on the task's thread, once or count times. Every change is a
// synchronous request to the process's alarm manager task.
class PCAlarm : public PCHandler {
public:
    typedef bool (*PTAlarmCallback)(const PTEvent* event, const void* data);
    // How long Destroy waits for a firing in progress on the task.
    static const unsigned int SETTLE_MS = 5000;

    PCAlarm();
    // Disarms an alarm still armed, so that no firing reaches it any more.
    ~PCAlarm() override;
    // Type 0 goes to OnAlarm; any other type gives 0.
    int t_OnEvent(const PTEvent* event) override;
    // Disarms and unbinds: the timer goes and so do its queued events; from
    // another thread it also waits (at most SETTLE_MS) for a firing the task
    // is handling right now. Fails with ERROR_INVALID when not armed or
    // unknown to the manager, ERROR_AGAIN when the manager cannot be reached.
    void Destroy() override;
    // For derived alarms; the default does nothing and returns false.
    virtual bool t_OnAlarm(const PTEvent* event);

    // Starts the manager task "PCAlarmManager"; 1, or 0 when one exists or
    // it cannot start.
    static int Initialize();
    // Stops and deletes the manager; 0 when there is none.
    static int Finalize();
    // Prints both timer lists; the result of the request.
    static int PrintAlarms();

    // Arms the alarm for task: interval ms (at least 10; 0xFFFFFFFF never
    // fires), count firings. 1, or 0 with ERROR_OVERFLOW (interval
    // 0x80000000..0xFFFFFFFE, or 2000 timers), ERROR_INVALID (armed already,
    // or the task refuses it) or ERROR_AGAIN (no manager to reach, or
    // called on the manager's thread).
    int Create(PCTask* task, unsigned int interval, unsigned int count);
    // Starts the timer again with a new interval and count.
    int Reset(unsigned int interval, unsigned int count);
    // Type 0 only (else ERROR_INVALID_ARG); the alarm must be armed.
    int SetEventCallback(int type, PTAlarmCallback first, PTAlarmCallback second, const void* data);
    int GetEventCallback(int type, PTAlarmCallback* first, PTAlarmCallback* second, const void** data);
    // The first callback, or t_OnAlarm when there is none or it returned
    // false, then the second one; called without the alarm's lock held.
    int OnAlarm(const PTEvent* event);

    bool IsArmed() const { return m_armed.load(); }

    unsigned int m_id;
    // Serialises the alarm's requests. It lives as long as the object, so
    // that a firing being handled while another thread disarms the alarm
    // never meets a lock that is gone.
    PCMutex m_mutex;
    PTAlarmCallback m_first;
    PTAlarmCallback m_second;
    const void* m_data;

    static PCAlarmManager* m_pAlarmManager;

private:
    // Sends a request synchronously to the manager; false when it was not
    // handled.
    static bool Request(unsigned long type, unsigned long param1, unsigned int* answer, bool priority);
    // The interval check and floor of Create and Reset; false with
    // ERROR_OVERFLOW.
    static bool CheckInterval(unsigned int* interval);
    // The type and state checks of the callback accessors.
    bool CallbacksOpen(int type) const;

    std::atomic<bool> m_armed;
};

#endif
