#ifndef QZR_PCTASKLIST_H
#define QZR_PCTASKLIST_H

#include "PCList.h"

// The process-wide list of live tasks (PCTask pointers), made by
// QZR_Initialize and deleted by QZR_Finalize. Other programs read the
// pointer; its own recursive lock guards it.
class PCTaskList {
public:
    static PCList* m_pTaskList;

    // True when the list exists and was created.
    static bool FlagInitialize();
    // Under the list's lock, puts the cursor on the first task whose name is
    // exactly name (read it with Data()); 1, or 0 at the end of the list.
    static int Find(const char* name);
};

#endif
