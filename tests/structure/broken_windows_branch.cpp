// A Windows branch that cannot compile: scripts/check-windows-branches.sh must
// refuse it (run-tests.sh checks that it does). Never built for Linux.
#ifdef _WIN32
#include <windows.h>

int broken_branch() { return GetTickCount(nothing_declared_here); }
#endif
