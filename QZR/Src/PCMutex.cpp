#include "PCMutex.h"

void PCMutex::Destroy() {
    m_sem.Destroy();
}
