/* Symbol visibility and linkage for the public surface of libkelodevice. */
#ifndef KELO_EXPORT_H
#define KELO_EXPORT_H

#if defined(_WIN32)
#  if defined(KELO_BUILDING_LIBRARY)
/* The DLL's export table is its module-definition file alone (made from the
   library's list of exported names): nothing is marked in the sources. */
#    define KELO_API
#  else
#    define KELO_API __declspec(dllimport)
#  endif
#else
#  define KELO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define KELO_EXTERN_C_BEGIN extern "C" {
#  define KELO_EXTERN_C_END }
/* Member default values exist only for C++ clients; C sees the same layout. */
#  define KELO_ZERO {}
#else
#  define KELO_EXTERN_C_BEGIN
#  define KELO_EXTERN_C_END
#  define KELO_ZERO
#endif

#endif
