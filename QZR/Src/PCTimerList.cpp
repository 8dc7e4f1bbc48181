#include "PCTimerList.h"

#include <cstdio>
#include <cstring>

#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCLog.h"
#include "PCTask.h"

const unsigned int PTTimerData::INFINITE_INTERVAL;

long PTTimerData::Remaining(unsigned long now) const {
    return static_cast<long>(interval) - static_cast<long>(now - start);
}

void PCTimerList::AddAtBeg(PTTimerNode* node) {
    node->next = m_first;
    m_first = node;
    if (!m_last) m_last = node;
    ++m_count;
}

int PCTimerList::FindId(unsigned int id) const {
    for (PTTimerNode* node = m_first; node; node = node->next)
        if (node->data->id == id) return 1;
    return 0;
}

PTTimerNode* PCTimerList::FindAndRemove(unsigned int id) {
    PTTimerNode* previous = nullptr;
    for (PTTimerNode* node = m_first; node; previous = node, node = node->next) {
        if (node->data->id != id) continue;
        Remove(previous, node);
        return node;
    }
    return nullptr;
}

void PCTimerList::Remove(PTTimerNode* previous, PTTimerNode* node) {
    if (previous)
        previous->next = node->next;
    else
        m_first = node->next;
    if (m_last == node) m_last = previous;
    node->next = nullptr;
    --m_count;
}

void PCTimerList::DeleteAll() {
    for (PTTimerNode* node = m_first; node;) {
        PTTimerNode* next = node->next;
        delete node;
        node = next;
    }
    m_first = m_last = nullptr;
    m_count = 0;
}

void PCTimerList::PrintTimer(unsigned long now) const {
    if (!m_first) {
        PCLog::Print(" -- Empty --\n");
        return;
    }
    PCLog::Print("## INFINITY - %lu ##\n", static_cast<unsigned long>(PTTimerData::INFINITE_INTERVAL));
    char rule[106];
    std::memset(rule, '-', 104);
    rule[104] = '\n';
    rule[105] = 0;
    std::fputs(rule, stdout);
    std::fputs(
        "[S.No]   [        ID:      Interval :   Progress/Base-Count  :   Time-Left ]  [Parents Name] -> "
        "[PCTask]\n",
        stdout);
    std::fputs(rule, stdout);
    std::fflush(stdout);
    int position = 0;
    for (PTTimerNode* node = m_first; node; node = node->next, ++position) {
        const PTTimerData& timer = *node->data;
        const bool finished =
            timer.interval == PTTimerData::INFINITE_INTERVAL || timer.progressCount == timer.baseCount;
        const long left = finished ? 0 : timer.Remaining(now);
        PCTask* task = timer.handler ? timer.handler->Task() : nullptr;
        PCLog::Print(
            "[%3d]::  [%10u: %10lums  : %10lu/%-10lu  : %10ldms]  [%s] -> [%s]\n", position, timer.id,
            static_cast<unsigned long>(timer.interval), static_cast<unsigned long>(timer.progressCount),
            static_cast<unsigned long>(timer.baseCount), left, timer.creatorName, task ? task->m_name : "");
    }
}

void PCOrderedTimerList::AddOrdered(PTTimerNode* node) {
    const unsigned long start = node->data->start;
    const long interval = static_cast<long>(node->data->interval);
    PTTimerNode* previous = nullptr;
    PTTimerNode* at = m_first;
    // Remaining time of each node measured from the new node's start.
    while (at &&
           static_cast<long>(at->data->interval) + static_cast<long>(at->data->start - start) <= interval) {
        previous = at;
        at = at->next;
    }
    node->next = at;
    if (previous)
        previous->next = node;
    else
        m_first = node;
    if (!at) m_last = node;
    ++m_count;
}

unsigned int PCOrderedTimerList::FireTimers(PTTimerNode** nodes, unsigned int maximum, unsigned long now,
                                            unsigned int* deferred) {
    unsigned int taken = 0, kept = 0;
    PTTimerNode* previous = nullptr;
    PTTimerNode* node = m_first;
    while (node && taken < maximum && node->data->Remaining(now) <= 0) {
        PTTimerData& timer = *node->data;
        PTEvent event{};
        event.handler = timer.handler;
        event.type = 0;
        event.param1 = timer.baseCount;
        event.param2 = static_cast<long>(timer.progressCount);
        PCError::Set(0, 0);
        const bool sent = PCTask::Send(&event, false, false) != 0;
        PTTimerNode* next = node->next;
        if (!sent && PCError::Num() == PCErrorNumber::ERROR_NORMAL_QUEUE_FULL) {
            // Tried again on a later pass; the firing is not lost.
            ++kept;
            previous = node;
        } else {
            // A task that is gone takes no events: that firing is over.
            ++timer.progressCount;
            Remove(previous, node);
            nodes[taken++] = node;
        }
        node = next;
    }
    if (deferred) *deferred = kept;
    return taken;
}
