// Driving a TAP-Windows adapter is beyond this example: on Windows it is a home or transit node only.
#include "adapter.h"

#include <stdio.h>

bool AdapterOpen(const char* name) {
    fprintf(stderr, "Cannot open %s: on Windows this example has no adapter.\n", name);
    return false;
}

size_t AdapterRead(void* packet, size_t capacity) {
    (void)packet, (void)capacity;
    return 0;
}

void AdapterWrite(const void* packet, size_t length) { (void)packet, (void)length; }
