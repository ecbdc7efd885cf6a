/* lwIP's compiler and C library settings for MinGW-w64. */
#ifndef TALLOX_LWIP_ARCH_CC_H
#define TALLOX_LWIP_ARCH_CC_H

#include <stdlib.h>

#define LWIP_ERRNO_STDINCLUDE 1
/* 64-bit pointers do not fit the fragment header: copy it aside */
#define IPV6_FRAG_COPYHEADER 1
#define LWIP_RAND() ((u32_t)rand())

#endif
