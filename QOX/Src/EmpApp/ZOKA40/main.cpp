#include "CEmpAppZOKA40.h"
#include "EmpMain.h"

int main(int argc, char** argv) {
    return qox::EmpMain(argc, argv, new qox::CEmpAppZOKA40());
}
