// What the application sets up before any control-protocol exchange, done
// once for this test program: OpenSSL, seeded; and the disk store's folder
// in a temporary folder of the program's own, not the device's default.
#include <memory>

#include "Configuration.h"
#include "SeededOpenSSL.h"
#include "TempDir.h"

namespace {

class CacheFolder : public ::testing::Environment {
public:
    void SetUp() override {
        m_folder = std::make_unique<quorvex::test::TempDir>();
        quorvex::base::Configuration::cachePath = m_folder->path() + "/cache";
    }
    void TearDown() override { m_folder.reset(); }

private:
    std::unique_ptr<quorvex::test::TempDir> m_folder;
};

::testing::Environment* const seededOpenSSL =
    ::testing::AddGlobalTestEnvironment(new quorvex::test::SeededOpenSSL);
::testing::Environment* const cacheFolder = ::testing::AddGlobalTestEnvironment(new CacheFolder);

}  // namespace
