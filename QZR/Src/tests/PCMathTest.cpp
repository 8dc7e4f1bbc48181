#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "PCMath.h"

namespace {

TEST(PCMath, RandomIsTheSharedRandRSequence) {
    PCMath::Initialize();
    PCMath::m_seed = 1234;
    unsigned int reference = 1234;
    // The argument does not choose a range: both draw from one sequence.
    EXPECT_EQ(PCMath::Random(10), rand_r(&reference));
    EXPECT_EQ(PCMath::Random(1000), rand_r(&reference));
    EXPECT_EQ(PCMath::Random(0), rand_r(&reference));
    PCMath::Finalize();
    EXPECT_EQ(PCMath::m_pRandProtect, nullptr);
}

TEST(PCMath, FunctionsAreTheSystemLibrarys) {
    EXPECT_DOUBLE_EQ(PCMath::Atan2(1.0, 1.0), std::atan2(1.0, 1.0));
    EXPECT_FLOAT_EQ(PCMath::Powf(2.0f, 10.0f), 1024.0f);
    EXPECT_DOUBLE_EQ(PCMath::Fmod(7.5, 2.0), 1.5);
    EXPECT_DOUBLE_EQ(PCMath::Log10(1000.0), 3.0);
    EXPECT_DOUBLE_EQ(PCMath::Sqrt(2.0), std::sqrt(2.0));
    EXPECT_TRUE(std::isnan(PCMath::Sqrtf(-1.0f)));
    EXPECT_DOUBLE_EQ(PCMath::Exp(0.0), 1.0);
    EXPECT_FLOAT_EQ(PCMath::Cosf(0.0f), 1.0f);
}

}  // namespace
