#ifndef IVK_IVKCONNECTOR_H
#define IVK_IVKCONNECTOR_H

#include "IVKTypes.h"

// One announced device as its module reaches it: the node to open and the
// public record. The connection manager owns it; a device object occupies
// it while it exists.
class IVKConnector {
public:
    // Copies the node path, the public record and the extra pointer (not
    // owned); connected and free.
    explicit IVKConnector(const _IVKDetailDevInfo* record);
    virtual ~IVKConnector();
    // The base implements none of these: IVK_ERR_NOT_IMPLEMENTED.
    virtual int Create();
    virtual void Destroy();
    virtual int Open();
    virtual int Read(void* buffer, unsigned int size);
    virtual int Write(void* buffer, unsigned int size);
    virtual int Control(int command, void* data, int& size);
    virtual void Close();
    // Nonzero keeps the connector when its device goes away.
    virtual int IsRegistered();

    // Printed as "type": -1 here, each module's connector its own.
    int m_kind;
    bool m_connected;
    bool m_occupied;
    char m_handler[IVK_TEXT_SIZE];
    _IVKDevInfo m_devInfo;
    void* m_extra;
};

#endif
