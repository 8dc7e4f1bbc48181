#ifndef QUORVEX_KALTRIX_ESMATRIX_H
#define QUORVEX_KALTRIX_ESMATRIX_H

// 4x4 float matrices for the GL drawing code: row-major m[row][column],
// translation in row 3, points as row vectors (p' = p * M), handed to GL
// untransposed. No function allocates; the result may alias an operand.
typedef struct {
    float m[4][4];
} ESMatrix;

extern "C" {
void esMatrixLoadIdentity(ESMatrix* result);
void esMatrixMultiply(ESMatrix* result, const ESMatrix* a, const ESMatrix* b);
void esTranslate(ESMatrix* result, float tx, float ty, float tz);
void esScale(ESMatrix* result, float sx, float sy, float sz);
// result = R * result, R a rotation of angle degrees about (x, y, z); a
// zero axis changes nothing.
void esRotate(ESMatrix* result, float angle, float x, float y, float z);
void esFrustum(ESMatrix* result, float left, float right, float bottom, float top, float nearZ, float farZ);
void esPerspective(ESMatrix* result, float fovy, float aspect, float nearZ, float farZ);
void esOrtho(ESMatrix* result, float left, float right, float bottom, float top, float nearZ, float farZ);
// The affine inverse of in (translation in column 3), written transposed;
// 0 and out untouched when in is singular.
int esInverse(const ESMatrix* in, ESMatrix* out);
}

#endif
