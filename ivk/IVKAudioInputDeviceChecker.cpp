#include "IVKAudioInputDeviceChecker.h"

#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "IVKLog.h"

int IVKAudioInputDeviceChecker::t_CheckDevice(_IVKDetailDevInfo* record) {
    if (!record) {
        IVK_LOG(IVK_LOG_ERROR, "IVKDetailDevinfo is NULL~!.\n");
        return IVK_ERR_FAIL;
    }
    IVK_LOG(IVK_LOG_DEBUG, "[VendorID:%s, ProductID:%s, strlen_vid: %d]\n", record->vendorId,
            record->productId, static_cast<int>(strnlen(record->vendorId, sizeof record->vendorId)));
    if (strcasecmp(record->vendorId, m_settings.vendorId.c_str()) != 0) return IVK_OK;
    char* end = nullptr;
    const long product = strtol(record->productId, &end, 16);
    IVK_LOG(IVK_LOG_DEBUG, "[Integer value of ProductID:%ld]\n", product);
    if (end != record->productId && product >= 0 &&
        static_cast<unsigned long>(product) >= m_settings.firstCameraProduct &&
        static_cast<unsigned long>(product) <= m_settings.lastCameraProduct)
        return IVK_ERR_EXCLUDED_DEVICE;
    return IVK_OK;
}
