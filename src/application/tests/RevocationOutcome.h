#ifndef QUORVEX_APPLICATION_TESTS_REVOCATIONOUTCOME_H
#define QUORVEX_APPLICATION_TESTS_REVOCATIONOUTCOME_H

#include <gtest/gtest.h>

#include <utility>

#include "AppCertStatus.h"
#include "RevocationPki.h"

namespace quorvex {
namespace test {

// How the revocation peer's responder behaves in a case, and whether the
// checks then complete: a responder that is down or stalls fails softly.
struct ResponderCase {
    const char* mode;
    bool checked;
};
constexpr ResponderCase kResponderCases[] = {{"normal", true}, {"down", false}, {"stall", false}};

// After one handshake to a leaf of the revocation peer's PKI, under a fresh
// pair of the application's caches: the responder was asked (before: its
// counts until then), and the leaf and its intermediate are known good when
// the checks completed, or noted as failed.
inline void expectRevocationOutcome(RevocationPki& pki, const std::pair<int, int>& before, bool checked) {
    const std::pair<int, int> after = pki.counts();
    EXPECT_GT(after.first + after.second, before.first + before.second) << "nobody was asked";
    const auto valid = appCertStatusValidCache();
    const auto errors = appCertStatusErrorCache();
    ASSERT_TRUE(valid && errors);
    EXPECT_EQ(checked ? 2u : 0u, valid->size());
    EXPECT_EQ(checked ? 0u : 2u, errors->size());
}

}  // namespace test
}  // namespace quorvex

#endif
