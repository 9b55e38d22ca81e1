// The example host, with the DLL loaded by its first call and unloaded after its last.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

// The example's main, renamed by the build.
int RunExampleHost(int argc, char** argv);

enum { kAfterlifeMs = 500 };

static LONG WINAPI Resume(EXCEPTION_POINTERS* exception) {
    (void)exception;
    return EXCEPTION_CONTINUE_EXECUTION;
}

static DWORD WINAPI RaiseAndEnd(void* unused) {
    (void)unused;
    SetUnhandledExceptionFilter(Resume);
    RaiseException(1, 0, 0, NULL);
    SetUnhandledExceptionFilter(NULL);
    return 0;
}

// A timer, thread, thread callback or exception handler that the DLL left behind now runs into unmapped code.
static void LiveOn(void) {
    WaitForSingleObject(CreateThread(NULL, 0, RaiseAndEnd, NULL, 0, NULL), INFINITE);
    Sleep(kAfterlifeMs);
}

int main(int argc, char** argv) {
    const int status = RunExampleHost(argc, argv);
    if (!FreeLibrary(GetModuleHandleA("liborx.dll")) || GetModuleHandleA("liborx.dll")) {
        fputs("The DLL is still loaded.\n", stderr);
        return EXIT_FAILURE;
    }
    LiveOn();
    return status;
}
