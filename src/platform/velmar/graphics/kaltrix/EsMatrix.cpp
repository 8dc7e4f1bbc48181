#include "EsMatrix.h"

#include <cmath>
#include <cstring>

namespace {
constexpr float kPi = 3.1415927f;
}

void esMatrixLoadIdentity(ESMatrix* result) {
    std::memset(result, 0, sizeof *result);
    for (int i = 0; i < 4; ++i) result->m[i][i] = 1.0f;
}

void esMatrixMultiply(ESMatrix* result, const ESMatrix* a, const ESMatrix* b) {
    ESMatrix product;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            product.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                              a->m[i][3] * b->m[3][j];
    *result = product;
}

void esTranslate(ESMatrix* result, float tx, float ty, float tz) {
    for (int j = 0; j < 4; ++j)
        result->m[3][j] += tx * result->m[0][j] + ty * result->m[1][j] + tz * result->m[2][j];
}

void esScale(ESMatrix* result, float sx, float sy, float sz) {
    for (int j = 0; j < 4; ++j) {
        result->m[0][j] *= sx;
        result->m[1][j] *= sy;
        result->m[2][j] *= sz;
    }
}

void esRotate(ESMatrix* result, float angle, float x, float y, float z) {
    const float mag = std::sqrt(x * x + y * y + z * z);
    const float radians = angle * kPi / 180.0f;
    const float sinA = std::sin(radians);
    const float cosA = std::cos(radians);
    if (!(mag > 0.0f)) return;
    x /= mag;
    y /= mag;
    z /= mag;
    const float k = 1.0f - cosA;
    ESMatrix r{};
    r.m[0][0] = k * x * x + cosA;
    r.m[0][1] = k * x * y + z * sinA;
    r.m[0][2] = k * z * x - y * sinA;
    r.m[1][0] = k * x * y - z * sinA;
    r.m[1][1] = k * y * y + cosA;
    r.m[1][2] = k * y * z + x * sinA;
    r.m[2][0] = k * z * x + y * sinA;
    r.m[2][1] = k * y * z - x * sinA;
    r.m[2][2] = k * z * z + cosA;
    r.m[3][3] = 1.0f;
    esMatrixMultiply(result, &r, result);
}

void esFrustum(ESMatrix* result, float left, float right, float bottom, float top, float nearZ, float farZ) {
    const float dx = right - left;
    const float dy = top - bottom;
    const float dz = farZ - nearZ;
    if (nearZ <= 0.0f || farZ <= 0.0f || dx <= 0.0f || dy <= 0.0f || dz <= 0.0f) return;
    ESMatrix f{};
    f.m[0][0] = 2.0f * nearZ / dx;
    f.m[1][1] = 2.0f * nearZ / dy;
    f.m[2][0] = (right + left) / dx;
    f.m[2][1] = (top + bottom) / dy;
    f.m[2][2] = -(nearZ + farZ) / dz;
    f.m[2][3] = -1.0f;
    f.m[3][2] = -2.0f * nearZ * farZ / dz;
    esMatrixMultiply(result, &f, result);
}

void esPerspective(ESMatrix* result, float fovy, float aspect, float nearZ, float farZ) {
    const float half = fovy * 0.5f * kPi / 180.0f;
    const float sinA = std::sin(half);
    const float cosA = std::cos(half);
    const float dz = farZ - nearZ;
    if (dz == 0.0f || sinA == 0.0f || aspect == 0.0f) return;
    const float t = cosA / sinA;
    ESMatrix p{};
    p.m[0][0] = t / aspect;
    p.m[1][1] = t;
    p.m[2][2] = -(farZ + nearZ) / dz;
    p.m[2][3] = -1.0f;
    p.m[3][2] = -2.0f * nearZ * farZ / dz;
    esMatrixMultiply(result, &p, result);
}

void esOrtho(ESMatrix* result, float left, float right, float bottom, float top, float nearZ, float farZ) {
    const float dx = right - left;
    const float dy = top - bottom;
    const float dz = farZ - nearZ;
    if (dx == 0.0f || dy == 0.0f || dz == 0.0f) return;
    ESMatrix o;
    esMatrixLoadIdentity(&o);
    o.m[0][0] = 2.0f / dx;
    o.m[1][1] = 2.0f / dy;
    o.m[2][2] = -2.0f / dz;
    o.m[3][0] = -(right + left) / dx;
    o.m[3][1] = -(top + bottom) / dy;
    o.m[3][2] = -(nearZ + farZ) / dz;
    esMatrixMultiply(result, &o, result);
}

int esInverse(const ESMatrix* in, ESMatrix* out) {
    const float(*a)[4] = in->m;
    const double products[6] = {
        double(a[0][0]) * a[1][1] * a[2][2],  double(a[1][0]) * a[2][1] * a[0][2],
        double(a[2][0]) * a[0][1] * a[1][2],  -double(a[0][2]) * a[1][1] * a[2][0],
        -double(a[2][2]) * a[1][0] * a[0][1], -double(a[1][2]) * a[0][0] * a[2][1],
    };
    double det = 0.0;
    double magnitude = 0.0;
    for (double p : products) {
        det += p;
        magnitude += std::fabs(p);
    }
    if (det == 0.0 || std::fabs(det / magnitude) < 1e-15) return 0;
    // B = adjugate(A) / det.
    double b[3][3];
    b[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    b[0][1] = -(a[0][1] * a[2][2] - a[0][2] * a[2][1]) / det;
    b[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    b[1][0] = -(a[1][0] * a[2][2] - a[1][2] * a[2][0]) / det;
    b[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    b[1][2] = -(a[0][0] * a[1][2] - a[0][2] * a[1][0]) / det;
    b[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    b[2][1] = -(a[0][0] * a[2][1] - a[0][1] * a[2][0]) / det;
    b[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    const double t[3] = {a[0][3], a[1][3], a[2][3]};
    ESMatrix result;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) result.m[i][j] = static_cast<float>(b[j][i]);
        result.m[i][3] = 0.0f;
    }
    for (int j = 0; j < 3; ++j)
        result.m[3][j] = static_cast<float>(-(b[j][0] * t[0] + b[j][1] * t[1] + b[j][2] * t[2]));
    result.m[3][3] = 1.0f;
    *out = result;
    return 1;
}
