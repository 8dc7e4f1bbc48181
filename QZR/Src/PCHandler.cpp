#include "PCHandler.h"

#include <new>

#include "PCTask.h"

const unsigned int PCHandler::CREATED_MARKER;

namespace QZR0400 {

int PCHandlerNative::Create(PCTask* task) {
    m_pTask = task;
    m_created = PCHandler::CREATED_MARKER;
    return 1;
}

bool PCHandlerNative::FlagCreate() {
    return m_created.load() == PCHandler::CREATED_MARKER;
}

void PCHandlerNative::Destroy() {
    m_created = 0;
    PCTask* task = m_pTask.load();
    if (!task) return;
    unsigned int removed;
    task->PCQueue::Delete(m_pOwner, &removed);
}

}  // namespace QZR0400

PCHandler::PCHandler() : m_created(0), m_pImpl(new (std::nothrow) QZR0400::PCHandlerNative(this)) {}

PCHandler::~PCHandler() {
    delete m_pImpl;
}

QZR0400::PCBinder_SP<QZR0400::PCBinder> PCHandler::AsBinder() {
    return m_pImpl ? m_pImpl->AsBinder() : QZR0400::PCBinder_SP<QZR0400::PCBinder>();
}

int PCHandler::t_OnEvent(const PTEvent*) {
    return 1;
}

void PCHandler::Destroy() {
    m_created = 0;
    if (m_pImpl) m_pImpl->Destroy();
}

PCTask* PCHandler::Task() {
    return m_pImpl ? m_pImpl->Task() : nullptr;
}

int PCHandler::Create(PCTask* task) {
    m_created = CREATED_MARKER;
    return m_pImpl ? m_pImpl->Create(task) : 0;
}

bool PCHandler::FlagCreate() {
    return m_created.load() == CREATED_MARKER && m_pImpl && m_pImpl->FlagCreate();
}
