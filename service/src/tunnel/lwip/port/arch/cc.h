/* What lwIP needs to know of the compiler. Its defaults serve for the rest, the report of a failed assertion too. */
#pragma once

#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS
#define lwip_htons(value) __builtin_bswap16(value)
#define lwip_htonl(value) __builtin_bswap32(value)
