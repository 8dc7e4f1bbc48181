#include "IVKManagerTask.h"

#include "IVKTypes.h"

namespace IVKManagerTask {

void Subscribe(IVKEventHandler& publisher, PCHandler* handler, bool subscribe) {
    for (unsigned long type : {IVK_EVENT_CONNECTED, IVK_EVENT_DISCONNECTED, IVK_EVENT_NOTIFY}) {
        PTEvent subscription{};
        subscription.handler = handler;
        subscription.type = type;
        if (subscribe)
            publisher.SubscribeEvent(&subscription);
        else
            publisher.UnsubscribeEvent(&subscription);
    }
}

void End(PCTask& task) {
    PTEvent exit{};
    exit.handler = &task;
    exit.type = PCTask::EVENT_EXIT;
    PCTask::Send(&exit, false, false);
    task.PCTask::Destroy();
}

}  // namespace IVKManagerTask
