/* SDL 1.2 as the Windows program sees it. Forced ahead of every source that sees SDL, so that the host's
   SDL_config.h (the Linux library's settings, which the SDL headers include by a quoted name and so find
   before any include path) is skipped by its guard. Only what the public headers test is set: the C library
   headers mingw-w64 has, and a 64-bit integer type. */
#ifndef _SDL_config_h
#define _SDL_config_h

#include "SDL/SDL_platform.h"

#define SDL_HAS_64BIT_TYPE 1

#define HAVE_STDIO_H 1
#define STDC_HEADERS 1
#define HAVE_STRING_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDINT_H 1
#define HAVE_CTYPE_H 1
#define HAVE_MALLOC 1
#define HAVE_CALLOC 1
#define HAVE_REALLOC 1
#define HAVE_FREE 1
#define HAVE_MEMSET 1
#define HAVE_MEMCPY 1
#define HAVE_MEMMOVE 1
#define HAVE_MEMCMP 1
#define HAVE_STRLEN 1
#define HAVE_STRCHR 1
#define HAVE_STRRCHR 1
#define HAVE_STRSTR 1
#define HAVE_STRTOL 1
#define HAVE_STRTOD 1
#define HAVE_ATOI 1
#define HAVE_STRCMP 1
#define HAVE_STRNCMP 1
#define HAVE_SNPRINTF 1
#define HAVE_VSNPRINTF 1

#endif
