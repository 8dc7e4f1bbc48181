#include "PTEvent.h"

#include <new>

#include "PCArchive.h"
#include "PCErrorNumber.h"

int PTEvent::WriteSerializable(QZR0400::PISerializable* object, long p2, long p3, long p4) {
    QZR0400::PCArchive* archive = new (std::nothrow) QZR0400::PCArchive(object);
    if (!archive) return PCErrorNumber::NO_MEMORY;
    FreeArchive();
    param1 = reinterpret_cast<unsigned long>(archive);
    param2 = p2;
    param3 = p3;
    param4 = p4;
    paramForm = 1;
    return 0;
}

int PTEvent::ReadSerializable(QZR0400::PISerializable* object, long* p2, long* p3, long* p4) {
    if (paramForm != 1) return PCErrorNumber::INVALID_OPERATION;
    if (!param1) return PCErrorNumber::DEAD_OBJECT;
    QZR0400::PCArchive* archive = reinterpret_cast<QZR0400::PCArchive*>(param1);
    param1 = 0;
    if (p2) *p2 = param2;
    if (p3) *p3 = param3;
    if (p4) *p4 = param4;
    if (object) archive->LoadObject(object);
    delete archive;
    return 0;
}

void PTEvent::FreeArchive() {
    if (paramForm != 1) return;
    delete reinterpret_cast<QZR0400::PCArchive*>(param1);
    param1 = 0;
}
