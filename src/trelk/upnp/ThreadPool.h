#ifndef QUORVEX_UPNP_THREADPOOL_H
#define QUORVEX_UPNP_THREADPOOL_H

#include <cstddef>
#include <memory>

namespace quorvex {
namespace base {
class ThreadConfig;
}

namespace upnp {

typedef void (*start_routine)(void* arg);
typedef void (*free_routine)(void* arg);

enum ThreadPriority { LOW_PRIORITY = 0, MED_PRIORITY = 1, HIGH_PRIORITY = 2 };

// Results of the pool and the timer.
enum { EOUTOFMEM = 0x10000000, EMAXTHREADS = -2, INVALID_POLICY = -3, INVALID_JOB_ID = -2 };

// One unit of work: the function, its argument and the function that
// releases the argument when the job is dropped unrun.
struct ThreadPoolJob {
    start_routine func;
    void* arg;
    free_routine free_func;
    ThreadPriority priority;
    int jobId;
};

struct ThreadPoolAttr {
    int minThreads;
    int maxThreads;
    size_t stackSize;
    int maxIdleTime;  // ms an idle thread above the minimum waits before it ends
    int jobsPerThread;
    int maxJobsTotal;  // queued jobs beyond this are refused
};

// A pool of worker threads of the foundation, growing from minThreads to
// maxThreads with the queue and shrinking again when idle. High-priority
// jobs run first. A persistent job has a thread of its own for as long as
// it runs.
struct ThreadPool {
    struct Impl;
    std::shared_ptr<Impl> impl;
};

void TPAttrInit(ThreadPoolAttr* attr);
void TPJobInit(ThreadPoolJob* job, start_routine func, void* arg);
void TPJobSetPriority(ThreadPoolJob* job, ThreadPriority priority);
void TPJobSetFreeFunction(ThreadPoolJob* job, free_routine func);

// 0, or EMAXTHREADS when not even the minimum of threads could start.
int ThreadPoolInit(ThreadPool* tp, const ThreadPoolAttr* attr, base::ThreadConfig* config);
// 0 and the job's id, EOUTOFMEM when the queue is full or the pool is
// shutting down (the job's argument is then still the caller's).
int ThreadPoolAdd(ThreadPool* tp, ThreadPoolJob* job, int* jobId);
int ThreadPoolAddPersistent(ThreadPool* tp, ThreadPoolJob* job, int* jobId);
// Takes a queued job out unrun: 0 and the job, or INVALID_JOB_ID.
int ThreadPoolRemove(ThreadPool* tp, int jobId, ThreadPoolJob* out);
// Drops the queued jobs (through their free functions) and joins every
// thread within a few seconds. 0; EMAXTHREADS when a job did not end in
// time, in which case the pool stays allocated rather than be freed under a
// running job.
int ThreadPoolShutdown(ThreadPool* tp);
// Threads now running, for tests.
int ThreadPoolThreadCount(ThreadPool* tp);

}  // namespace upnp
}  // namespace quorvex

#endif
