#include "IVKConnector.h"

#include <cstring>

#include "IVKLog.h"

IVKConnector::IVKConnector(const _IVKDetailDevInfo* record)
    : m_kind(-1), m_connected(true), m_occupied(false), m_handler(), m_devInfo(), m_extra(nullptr) {
    if (!record) return;
    memcpy(m_handler, record->handler, sizeof m_handler);
    m_handler[sizeof m_handler - 1] = '\0';
    m_devInfo = IVKPublicPart(*record);
    m_devInfo.uid[sizeof m_devInfo.uid - 1] = '\0';
    m_devInfo.name[sizeof m_devInfo.name - 1] = '\0';
    m_extra = record->extra;
}

IVKConnector::~IVKConnector() {}

int IVKConnector::Create() {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: Not Implemented!");
    return IVK_ERR_NOT_IMPLEMENTED;
}

void IVKConnector::Destroy() {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: Not Implemented!");
}

int IVKConnector::Open() {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: Not Implemented!");
    return IVK_ERR_NOT_IMPLEMENTED;
}

int IVKConnector::Read(void*, unsigned int) {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: Not Implemented!");
    return IVK_ERR_NOT_IMPLEMENTED;
}

int IVKConnector::Write(void*, unsigned int) {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: Not Implemented!");
    return IVK_ERR_NOT_IMPLEMENTED;
}

int IVKConnector::Control(int, void*, int&) {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: Not Implemented!");
    return IVK_ERR_NOT_IMPLEMENTED;
}

void IVKConnector::Close() {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: Not Implemented!");
}

int IVKConnector::IsRegistered() {
    // Asked at every departure of a device whose connector keeps no
    // registration: an answer, not a fault.
    IVK_TRACE("ERROR: Not Implemented!");
    return 0;
}
