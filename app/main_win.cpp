#include "app/dispatcher.h"

int wmain(int argc, wchar_t** argv) { return DispatchCommandLine(argc, argv); }
