// Schedule request bodies and UPnP device descriptions as the guide
// plug-in reads them: checks and readers end on any bytes, never read past
// the text, and agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "EpgScheduleService.h"
#include "FuzzQuietLogs.h"
#include "QuilbDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const int valid = t_validateSchedData(body.c_str());
    if (valid != 0 && valid != -1) __builtin_trap();
    ws_epg_schedule* record = t_prase_schedule_data(body.c_str(), static_cast<int>(size));
    if (record) {
        if (record->force < 0 || record->force > 2) __builtin_trap();
        if (record->status && std::strlen(record->status) > size) __builtin_trap();
    }
    t_delete_schedule(record);

    std::vector<char> description(body.begin(), body.end());
    description.push_back('\0');
    QUILB_rdoc* document = QUILB_rdoc_create_root();
    t_UPnP_Info_parse_and_output(document, description.data());
    char* text = nullptr;
    if (QUILB_rdoc_print_opt(document, QUILB_RDOC_JSON, &text, nullptr, 1) != 0) __builtin_trap();
    std::free(text);
    QUILB_rdoc_destroy(document);
    return 0;
}
