#ifndef QUORVEX_TEST_CACHEFOLDERENVIRONMENT_H
#define QUORVEX_TEST_CACHEFOLDERENVIRONMENT_H

#include <gtest/gtest.h>

#include <memory>

#include "Configuration.h"
#include "TempDir.h"

namespace quorvex {
namespace test {

// Puts the disk store's folder in a temporary folder of the test program's
// own for the whole program, instead of the device's default. Header only.
class CacheFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_folder = std::make_unique<TempDir>();
        base::Configuration::cachePath = m_folder->path() + "/cache";
    }
    void TearDown() override { m_folder.reset(); }

private:
    std::unique_ptr<TempDir> m_folder;
};

}  // namespace test
}  // namespace quorvex

#endif
