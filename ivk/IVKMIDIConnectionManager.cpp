#include "IVKMIDIConnectionManager.h"

#include "IVKLog.h"
#include "IVKMIDIConnector.h"
#include "IVKMIDIWatcher.h"

IVKConnector* IVKMIDIConnectionManager::t_NewConnector(_IVKDetailDevInfo* record) {
    return new IVKMIDIConnector(record, static_cast<IVKMIDIWatcher*>(m_watcher));
}

int IVKMIDIDeviceChecker::t_CheckDevice(_IVKDetailDevInfo*) {
    IVK_TRACE("INFO: NOT IMPLEMENTED!");
    return IVK_ERR_NOT_IMPLEMENTED;
}
