// The matrix functions against hand-computed matrices.
#include "EsMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

ESMatrix identity() {
    ESMatrix m;
    esMatrixLoadIdentity(&m);
    return m;
}

ESMatrix sequence() {
    ESMatrix m;
    for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = static_cast<float>(i + 1);
    return m;
}

void expectNear(const ESMatrix& expected, const ESMatrix& got, const char* name) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.m[r][c], got.m[r][c], 1e-5) << name << " [" << r << "][" << c << "]";
}

ESMatrix rows(std::initializer_list<float> values) {
    ESMatrix m{};
    int i = 0;
    for (float v : values) {
        m.m[i / 4][i % 4] = v;
        ++i;
    }
    return m;
}

TEST(EsMatrixTest, Transforms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        ESMatrix start;
        std::function<void(ESMatrix*)> apply;
        ESMatrix expected;
    } cases[] = {
        {"translate", identity(), [](ESMatrix* m) { esTranslate(m, 2, 3, 4); },
         rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1})},
        {"scale", sequence(), [](ESMatrix* m) { esScale(m, 2, 0, -1); },
         rows({2, 4, 6, 8, 0, 0, 0, 0, -9, -10, -11, -12, 13, 14, 15, 16})},
        {"rotate 90 about z", identity(), [](ESMatrix* m) { esRotate(m, 90, 0, 0, 1); },
         rows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"rotate about a long axis", identity(), [](ESMatrix* m) { esRotate(m, 90, 0, 0, 5); },
         rows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"rotate zero axis", sequence(), [](ESMatrix* m) { esRotate(m, 45, 0, 0, 0); }, sequence()},
        {"rotate NaN axis", sequence(), [nan](ESMatrix* m) { esRotate(m, 45, nan, 0, 0); }, sequence()},
        {"ortho", identity(), [](ESMatrix* m) { esOrtho(m, 0, 1280, 720, 0, -1, 1); },
         rows({2.0f / 1280, 0, 0, 0, 0, -2.0f / 720, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1})},
        {"ortho mirrored", identity(), [](ESMatrix* m) { esOrtho(m, 1, -1, -1, 1, -1, 1); },
         rows({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1})},
        {"ortho empty", sequence(), [](ESMatrix* m) { esOrtho(m, 1, 1, 0, 1, 0, 1); }, sequence()},
        {"frustum", identity(), [](ESMatrix* m) { esFrustum(m, -1, 1, -1, 1, 1, 3); },
         rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0})},
        {"frustum near 0", sequence(), [](ESMatrix* m) { esFrustum(m, -1, 1, -1, 1, 0, 3); }, sequence()},
        {"frustum flat", sequence(), [](ESMatrix* m) { esFrustum(m, 1, 1, -1, 1, 1, 3); }, sequence()},
        {"perspective 90", identity(), [](ESMatrix* m) { esPerspective(m, 90, 2, 1, 3); },
         rows({0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0})},
        {"perspective fovy 0", sequence(), [](ESMatrix* m) { esPerspective(m, 0, 1, 1, 3); }, sequence()},
    };
    for (const auto& c : cases) {
        ESMatrix m = c.start;
        c.apply(&m);
        expectNear(c.expected, m, c.name);
    }
}

TEST(EsMatrixTest, MultiplyMayWriteIntoAnOperand) {
    const ESMatrix a = sequence();
    ESMatrix b = identity();
    esTranslate(&b, 1, 2, 3);
    esScale(&b, 2, 2, 2);
    ESMatrix separate;
    esMatrixMultiply(&separate, &a, &b);
    // Row 0 of a times b, by hand: (1,2,3,4) . b.
    EXPECT_FLOAT_EQ(1 * 2 + 4 * 1, separate.m[0][0]);
    EXPECT_FLOAT_EQ(2 * 2 + 4 * 2, separate.m[0][1]);
    ESMatrix left = a;
    esMatrixMultiply(&left, &left, &b);
    expectNear(separate, left, "(m, m, b)");
    ESMatrix right = b;
    esMatrixMultiply(&right, &a, &right);
    expectNear(separate, right, "(m, a, m)");
}

TEST(EsMatrixTest, AffineInverse) {
    ESMatrix out = sequence();
    const ESMatrix unit = identity();
    EXPECT_EQ(1, esInverse(&unit, &out));
    expectNear(identity(), out, "identity");

    ESMatrix zero{};
    out = sequence();
    EXPECT_EQ(0, esInverse(&zero, &out));
    expectNear(sequence(), out, "singular leaves out");

    // Scale 2,4,5 with translation (3,6,10) in column 3: B = diag(1/2,1/4,1/5),
    // out is B transposed with -(B t) in row 3.
    const ESMatrix affine = rows({2, 0, 0, 3, 0, 4, 0, 6, 0, 0, 5, 10, 0, 0, 0, 1});
    EXPECT_EQ(1, esInverse(&affine, &out));
    expectNear(rows({0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.2f, 0, -1.5f, -1.5f, -2, 1}), out, "affine");

    // A rotation inverts to its transpose, which is written transposed back.
    ESMatrix rotation = identity();
    esRotate(&rotation, 30, 1, 2, 3);
    EXPECT_EQ(1, esInverse(&rotation, &out));
    expectNear(rotation, out, "rotation");

    const ESMatrix nearlySingular = rows({1, 2, 3, 0, 2, 4, 6, 0, 1, 1, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(0, esInverse(&nearlySingular, &out));
}

}  // namespace
