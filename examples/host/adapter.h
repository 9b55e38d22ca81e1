// The virtual adapter of a device. The library finds it by its description and gives it its address and routes.
#pragma once

#include <stdbool.h>
#include <stddef.h>

// Creates the adapter, which lasts as long as the process. Says why when it cannot.
bool AdapterOpen(const char* name);

// Returns the length of the next IP packet, or 0 when none has come for a moment.
size_t AdapterRead(void* packet, size_t capacity);

// Never blocks: a packet that the system does not take is lost, as on a wire.
void AdapterWrite(const void* packet, size_t length);
