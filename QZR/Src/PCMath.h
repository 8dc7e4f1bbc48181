#ifndef QZR_PCMATH_H
#define QZR_PCMATH_H

#include "PCMutex.h"

// Random numbers and the usual mathematical functions. Random is rand_r on
// a tick seed, shared by the process: predictable, never for keys, tokens
// or anything else secret.
class PCMath {
public:
    // Creates the lock and seeds the generator with PCTime::Tick(); the seed.
    static unsigned int Initialize();
    static void Finalize();
    // The next value of the shared sequence, 0..RAND_MAX; the argument is
    // not used (callers reduce the value themselves).
    static int Random(unsigned long range);

    static double Sin(double x);
    static float Sinf(float x);
    static double Cos(double x);
    static float Cosf(float x);
    static double Tan(double x);
    static float Tanf(float x);
    static double Asin(double x);
    static float Asinf(float x);
    static double Acos(double x);
    static float Acosf(float x);
    static double Atan(double x);
    static float Atanf(float x);
    static double Atan2(double y, double x);
    static float Atan2f(float y, float x);
    static double Fmod(double a, double b);
    static float Fmodf(float a, float b);
    static double Log(double x);
    static float Logf(float x);
    static double Log10(double x);
    static float Log10f(float x);
    static double Pow(double base, double power);
    static float Powf(float base, float power);
    static double Exp(double x);
    static float Expf(float x);
    static double Sqrt(double x);
    static float Sqrtf(float x);

    static unsigned int m_seed;
    static PCMutex* m_pRandProtect;
};

#endif
