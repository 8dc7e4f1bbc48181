#include "PCMath.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "PCTime.h"

unsigned int PCMath::m_seed = 0;
PCMutex* PCMath::m_pRandProtect = nullptr;

unsigned int PCMath::Initialize() {
    if (!m_pRandProtect) {
        m_pRandProtect = new (std::nothrow) PCMutex;
        if (m_pRandProtect) m_pRandProtect->Create();
    }
    m_seed = static_cast<unsigned int>(PCTime::Tick());
    return m_seed;
}

void PCMath::Finalize() {
    if (!m_pRandProtect) return;
    m_pRandProtect->Destroy();
    delete m_pRandProtect;
    m_pRandProtect = nullptr;
}

int PCMath::Random(unsigned long) {
    if (!m_pRandProtect) return rand_r(&m_seed);
    PCMutexLock hold(*m_pRandProtect);
    return rand_r(&m_seed);
}

double PCMath::Sin(double x) {
    return std::sin(x);
}
float PCMath::Sinf(float x) {
    return std::sin(x);
}
double PCMath::Cos(double x) {
    return std::cos(x);
}
float PCMath::Cosf(float x) {
    return std::cos(x);
}
double PCMath::Tan(double x) {
    return std::tan(x);
}
float PCMath::Tanf(float x) {
    return std::tan(x);
}
double PCMath::Asin(double x) {
    return std::asin(x);
}
float PCMath::Asinf(float x) {
    return std::asin(x);
}
double PCMath::Acos(double x) {
    return std::acos(x);
}
float PCMath::Acosf(float x) {
    return std::acos(x);
}
double PCMath::Atan(double x) {
    return std::atan(x);
}
float PCMath::Atanf(float x) {
    return std::atan(x);
}
double PCMath::Atan2(double y, double x) {
    return std::atan2(y, x);
}
float PCMath::Atan2f(float y, float x) {
    return std::atan2(y, x);
}
double PCMath::Fmod(double a, double b) {
    return std::fmod(a, b);
}
float PCMath::Fmodf(float a, float b) {
    return std::fmod(a, b);
}
double PCMath::Log(double x) {
    return std::log(x);
}
float PCMath::Logf(float x) {
    return std::log(x);
}
double PCMath::Log10(double x) {
    return std::log10(x);
}
float PCMath::Log10f(float x) {
    return std::log10(x);
}
double PCMath::Pow(double base, double power) {
    return std::pow(base, power);
}
float PCMath::Powf(float base, float power) {
    return std::pow(base, power);
}
double PCMath::Exp(double x) {
    return std::exp(x);
}
float PCMath::Expf(float x) {
    return std::exp(x);
}
double PCMath::Sqrt(double x) {
    return std::sqrt(x);
}
float PCMath::Sqrtf(float x) {
    return std::sqrt(x);
}
