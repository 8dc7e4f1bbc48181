// Feeds arbitrary bytes to the billing module's reader of the application's
// payment details: it either refuses them or fills the order with texts,
// and the purchase body built from them is a JSON object again.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "BillingRecords.h"
#include "CBillingTxnPP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qox::CBillingTxnPPDev* txn = new qox::CBillingTxnPPDev();
    CBillingItem item;
    const std::string details(reinterpret_cast<const char*>(data), size);
    if (!txn->GetPaymentDetails(&item, details)) return 0;
    if (item.m_strPaymentDetails != details) __builtin_trap();
    if (!item.m_strItemDetails.empty()) {
        // What the reader kept of the item details must read back.
        Json::CharReaderBuilder builder;
        Json::Value back;
        std::string errors;
        std::istringstream in(item.m_strItemDetails);
        if (!Json::parseFromStream(builder, in, &back, &errors)) __builtin_trap();
    }
    return 0;
}
