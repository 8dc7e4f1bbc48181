#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "CRF.h"
#include "CrfModelFile.h"
#include "KoreanTestPaths.h"
#include "TempDir.h"

namespace {

using kofront_test::CrfModelFile;

class Crf : public testing::Test {
protected:
    Crf() { InitCRF(&m_model); }
    ~Crf() override {
        ClearCRF(&m_model);
        ClearMyVector_kr(&m_labels);
    }

    int load(const std::string& bytes) { return LoadCRF(&m_model, m_dir.write("model.crf", bytes).c_str()); }

    // Labels the positions (each a list of feature texts).
    std::vector<std::string> eval(const std::vector<std::vector<std::string>>& positions,
                                  std::vector<float> factors = {}, float syllableFactor = 1.0f,
                                  float* score = nullptr) {
        factors.resize(static_cast<size_t>(m_model.labelCount > 0 ? m_model.labelCount : 1), 1.0f);
        MyVectorAddr list;
        InitMyVectorAddr(&list);
        for (const auto& texts : positions) {
            MyVector* v = static_cast<MyVector*>(malloc(sizeof(MyVector)));
            InitMyVector_kr(v, 256);
            for (const std::string& t : texts) {
                char element[256] = {};
                strncpy(element, t.c_str(), 255);
                PushBackMyVector_kr(v, element);
            }
            PushBackMyVectorAddr(&list, v);
        }
        const float s = EvalCRF(&m_model, &list, &m_labels, factors.data(), syllableFactor);
        if (score != nullptr) *score = s;
        ClearMyVectorAddr(&list);
        std::vector<std::string> out;
        for (int i = 0; i < GetSizeMyVector_kr(&m_labels); ++i)
            out.push_back(static_cast<const char*>(GetValueMyVector_kr(&m_labels, i)));
        return out;
    }

    // Labels a and b tie on f; c is behind.
    static CrfModelFile tie() {
        CrfModelFile file;
        file.labels = {"a", "b", "c"};
        file.features = {{"f", {{0, 0.5f}, {1, 0.5f}, {2, -1.0f}}}, {"@@@edge=O", {{0, 0.2f}, {1, 0.2f}}}};
        return file;
    }

    CRFModel m_model;
    MyVector m_labels{0, nullptr, 256, 0};
    quorvex::test::TempDir m_dir;
};

TEST_F(Crf, TheStartLabelIsAddedWhenTheFileLacksIt) {
    ASSERT_EQ(0, load(tie().bytes()));
    EXPECT_EQ(4, m_model.labelCount);
    EXPECT_EQ(3, m_model.startLabelIndex);
    EXPECT_STREQ("O", static_cast<const char*>(GetValueMyVector_kr(&m_model.labelTexts, 3)));
    CrfModelFile withO = tie();
    withO.labels = {"a", "O", "b"};
    ClearCRF(&m_model);
    ASSERT_EQ(0, load(withO.bytes()));
    EXPECT_EQ(3, m_model.labelCount);
    EXPECT_EQ(1, m_model.startLabelIndex);
    // The edge feature of O is found; the other labels have none.
    EXPECT_EQ(-1, *static_cast<int32_t*>(GetValueMyVector_kr(&m_model.edgeFeatureIds, 0)));
    EXPECT_EQ(1, *static_cast<int32_t*>(GetValueMyVector_kr(&m_model.edgeFeatureIds, 1)));
}

TEST_F(Crf, PairsAreNumberedAcrossLists) {
    CrfModelFile file;
    file.labels = {"a", "b", "c"};
    file.features = {{"x", {{0, 1}, {1, 2}}}, {"y", {{2, 3}, {0, 4}, {1, 5}}}};
    ASSERT_EQ(0, load(file.bytes()));
    const int32_t* first =
        static_cast<int32_t*>(GetValueMyVector_kr(GetValueMyVectorAddr(&m_model.featureLabels, 1), 0));
    EXPECT_EQ(2, first[0]);
    EXPECT_EQ(2, first[1]);
    EXPECT_FLOAT_EQ(3.0f, m_model.weights[first[1]]);
}

TEST_F(Crf, OnePositionWithTheCallersFactors) {
    ASSERT_EQ(0, load(tie().bytes()));
    struct Case {
        std::vector<float> factors;
        float syllable;
        const char* label;
    } cases[] = {
        {{1, 1, 1, 1}, 1.0f, "a"},  // a tie goes to the lowest index
        {{1, 2, 1, 1}, 0.5f, "a"},  // label 1's factor is the product
        {{1, 1, 1, 1}, 3.0f, "b"},
        {{1, 1, 50, 1}, 1.0f, "c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::vector<std::string>{c.label}, eval({{"f"}}, c.factors, c.syllable));
    // A position without a known feature has neutral state factors.
    EXPECT_EQ(std::vector<std::string>{"a"}, eval({{"unknown"}}));
}

TEST_F(Crf, SequencesComeBackInPositionOrder) {
    CrfModelFile file;
    file.labels = {"a", "b"};
    file.features = {{"A", {{0, 3}}}, {"B", {{1, 3}}}};
    ASSERT_EQ(0, load(file.bytes()));
    float first = 0, second = 0;
    const std::vector<std::vector<std::string>> positions = {{"A"}, {"B"}, {"B"}, {"A"}};
    EXPECT_EQ((std::vector<std::string>{"a", "b", "b", "a"}), eval(positions, {}, 1.0f, &first));
    // The earlier labels are gone; the same sequence scores the same.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "b", "a"}), eval(positions, {}, 1.0f, &second));
    EXPECT_EQ(first, second);
    EXPECT_GT(first, 0.0f);
    EXPECT_LE(first, 1.0f);
    EXPECT_EQ(std::vector<std::string>{"b"}, eval({{"B"}}));
}

// Every way a file can be malformed is refused with a message; the model is
// then unusable and labels nothing.
TEST_F(Crf, MalformedFilesAreRefused) {
    const std::string good = tie().bytes();
    std::vector<std::pair<std::string, std::string>> cases;
    for (size_t n = 0; n < good.size(); ++n)
        cases.push_back({"truncated at " + std::to_string(n), good.substr(0, n)});
    CrfModelFile noLists = tie();
    noLists.features.clear();
    cases.push_back({"N = 0", noLists.bytes()});
    std::string fewerLists = good;
    // N sits after F's records and B's: patch it from 2 to 1.
    const size_t nAt = 11 + 4 + (1 + 1) + (1 + 9) + 4 + 3 * 2;
    fewerLists[nAt] = 1;
    cases.push_back({"N != F", fewerLists});
    CrfModelFile badLabel = tie();
    badLabel.features[0].second[2].first = 3;
    cases.push_back({"label byte = B", badLabel.bytes()});
    std::string fewWeights = good;
    fewWeights.resize(fewWeights.size() - 4);
    fewWeights[fewWeights.size() - 5 * 4] = 4;  // W = 4 for five pairs
    cases.push_back({"too few weights", fewWeights});
    cases.push_back({"wrong magic", "#binary,crg" + good.substr(11)});
    for (const auto& c : cases) {
        ClearCRF(&m_model);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, load(c.second)) << c.first;
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, message.find("refused")) << c.first;
        EXPECT_EQ(0, m_model.usable) << c.first;
        EXPECT_EQ(0, m_model.labelCount) << c.first;
        EXPECT_TRUE(eval({{"f"}}).empty()) << c.first;
    }
    ClearCRF(&m_model);
    EXPECT_EQ(-1, LoadCRF(&m_model, "/nonexistent/model.crf"));
}

TEST_F(Crf, TextsThatFindNoPlaceAreCountedAndWarnedAbout) {
    // Twelve features in twelve buckets; six of them hash to the last
    // bucket, which has no neighbour to spill into.
    MyMap probe;
    InitMyMap(&probe);
    AllocateMyMap(&probe, 12);
    CrfModelFile file;
    file.labels = {"a"};
    int last = 0, other = 0;
    for (int i = 0; last + other < 12; ++i) {
        const std::string text = "t" + std::to_string(i);
        const bool inLast = HashFuncMyMap(&probe, text.c_str()) == 11;
        if (inLast ? last == 6 : other == 6) continue;
        (inLast ? last : other)++;
        file.features.push_back({text, {{0, 1.0f}}});
    }
    ClearMyMap(&probe);
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, load(file.bytes()));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("no place"));
    EXPECT_EQ(1, m_model.refusedInserts);
}

TEST_F(Crf, TheShippedPhraseBreakModelLosesNoText) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, LoadCRF(&m_model, KOFRONT_GENERATED "/phrase_break.crf"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, m_model.refusedInserts);
    EXPECT_EQ(4, m_model.labelCount);
    for (int f = 0; f < GetSizeMyVector_kr(&m_model.featureTexts); ++f)
        EXPECT_EQ(f, SearchMyMap(&m_model.featureMap,
                                 static_cast<const char*>(GetValueMyVector_kr(&m_model.featureTexts, f))));
}

}  // namespace
