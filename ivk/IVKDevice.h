#ifndef IVK_IVKDEVICE_H
#define IVK_IVKDEVICE_H

#include "IVKCallbackHandler.h"
#include "IVKConnector.h"

// The base of every device object: it occupies one connector and keeps the
// callbacks of applications that listen to its input. Module devices derive
// from their interface first and from this second.
class IVKDevice : public IVKCallbackHandler {
public:
    IVKDevice(IVKConnector* connector, int id, int profileType)
        : m_id(id), m_profileType(profileType), m_connector(connector), m_refCount(0) {}
    ~IVKDevice() override {}
    // IVK_OK, or IVK_ERR_CREATE_SEMAPHORE.
    virtual int Create() { return IVKCallbackHandler::Create(); }
    virtual void Destroy() { IVKCallbackHandler::Destroy(); }

    int m_id;
    int m_profileType;
    IVKConnector* m_connector;
    // Applications sharing the object; changed only by the device manager.
    int m_refCount;
};

#endif
