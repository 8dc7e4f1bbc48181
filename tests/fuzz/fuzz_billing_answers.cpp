// Feeds arbitrary bytes to the billing module's readers of gateway answers:
// the first byte picks the reader and the status (200 or another), the rest
// is the body. Whatever the body, a reader ends, and an answer it cannot
// read must be the try-again failure (the gateway's own texts, empty ones
// too, pass through).
// The readers log every answer: run with -close_fd_mask=2.
#include <cstddef>
#include <cstdint>
#include <string>

#include "BillingEvents.h"
#include "BillingRecords.h"
#include "CBillingTxnPP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static qox::CBillingTxnPPDev* txn = new qox::CBillingTxnPPDev();
    typedef int (qox::CBillingTxnPP::*Reader)(CBillingRsp*, int, const char*);
    static const Reader readers[] = {&qox::CBillingTxnPP::GetAgreementRsp, &qox::CBillingTxnPP::GetAuthRsp,
                                     &qox::CBillingTxnPP::PurchaseRsp, &qox::CBillingTxnPP::CancelBARsp,
                                     &qox::CBillingTxnPP::CheckAuthRsp};
    const Reader read = readers[(data[0] & 0x7f) % 5];
    const int status = data[0] & 0x80 ? 500 : 200;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    CBillingRsp rsp;
    const int result = (txn->*read)(&rsp, status, body.c_str());
    if (result == 0 && read != &qox::CBillingTxnPP::CheckAuthRsp &&
        rsp.m_strStatus != qox::BILLING_TRY_AGAIN_STATUS)
        __builtin_trap();
    return 0;
}
