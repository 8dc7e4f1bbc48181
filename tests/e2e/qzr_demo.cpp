// qzr-demo: a program on the common platform library, for the end-to-end
// tests. The library's main starts it; its Main() takes one command per
// line on standard input and answers on standard output:
//   mode                      "mode single" or "mode multi"
//   task <name>               starts a task; "task <its name> <kernel tid>"
//   priority <level>          the last task's SetPriority; "priority <result>"
//   alarm <interval> <count>  arms an alarm on the demo task; each firing
//                             prints "fired <firings before>/<count>"
//   zone <seconds> <dst>      writes the time-zone file; "zone <result>"
//   exit <status>             stops the tasks and returns status from Main
// End of input returns 0. After the library stopped, "finalised" reports
// whether its services are gone.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PCAlarm.h"
#include "PCTask.h"
#include "PCTaskList.h"
#include "PCTime.h"
#include "QZRMain.h"

namespace {

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class DemoAlarm : public PCAlarm {
public:
    bool t_OnAlarm(const PTEvent* event) override {
        Say("fired %ld/%lu", event->param2, event->param1);
        return true;
    }
};

void StopTask(PCTask* task) {
    PTEvent exit{};
    exit.handler = task;
    exit.type = PCTask::EVENT_EXIT;
    PCTask::Send(&exit, true, true);
    task->Destroy();
}

void ReportFinalised() {
    Say("finalised %s", !PCAlarm::m_pAlarmManager && !PCTaskList::m_pTaskList ? "yes" : "no");
}

}  // namespace

int Main() {
    std::atexit(ReportFinalised);
    PCTask demo;
    if (!demo.Create("qzr-demo", 0xFFFFFFFFu, 8192)) return 2;
    std::vector<std::unique_ptr<PCTask>> tasks;
    std::vector<std::unique_ptr<DemoAlarm>> alarms;
    Say("ready");
    int status = 0;
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        char word[32] = "", text[64] = "";
        long a = 0, b = 0;
        const int fields = std::sscanf(line, "%31s %ld %ld", word, &a, &b);
        if (fields < 1) continue;
        const std::string command = word;
        if (command == "mode") {
            Say("mode %s", g_single ? "single" : "multi");
        } else if (command == "task" && std::sscanf(line, "%*s %63s", text) == 1) {
            tasks.emplace_back(new PCTask);
            if (!tasks.back()->Create(text, 0xFFFFFFFFu, 8192)) {
                tasks.pop_back();
                Say("task failed");
                continue;
            }
            tasks.back()->m_tidReady.Take();
            tasks.back()->m_tidReady.Give();
            Say("task %s %d", tasks.back()->m_name, tasks.back()->m_tid.load());
        } else if (command == "priority" && fields == 2 && !tasks.empty()) {
            Say("priority %d", tasks.back()->SetPriority(static_cast<int>(a)));
        } else if (command == "alarm" && fields == 3) {
            alarms.emplace_back(new DemoAlarm);
            Say("alarm %d",
                alarms.back()->Create(&demo, static_cast<unsigned int>(a), static_cast<unsigned int>(b)));
        } else if (command == "zone" && fields == 3) {
            PCTime::m_dst = b != 0;
            Say("zone %d", PCTime::SetTimeZone_Glibc(static_cast<int>(a)));
        } else if (command == "exit" && fields == 2) {
            status = static_cast<int>(a);
            break;
        } else {
            Say("unknown %s", word);
        }
    }
    for (auto& alarm : alarms)
        if (alarm->IsArmed()) alarm->Destroy();
    for (auto& task : tasks) StopTask(task.get());
    StopTask(&demo);
    Say("main returns %d", status);
    return status;
}
