/* How the SDK's functions are exported from the shared library and imported by its users. A
 * program that links the static library defines QEN_STATIC (its CMake target and pkg-config
 * file do so). */
#ifndef QEN_EXPORT_H
#define QEN_EXPORT_H

#if defined(QEN_STATIC)
#define QEN_API
#elif defined(_WIN32)
#if defined(QEN_BUILDING)
#define QEN_API __declspec(dllexport)
#else
#define QEN_API __declspec(dllimport)
#endif
#else
#define QEN_API __attribute__((visibility("default")))
#endif

/* The C++ API's classes and functions. The shared library exports them on systems whose shared
 * libraries share one C++ runtime; on Windows a DLL brings its own, so C++ programs link the
 * static library there and the DLL carries the C API alone. */
#if defined(_WIN32)
#define QEN_CXX_API
#else
#define QEN_CXX_API __attribute__((visibility("default")))
#endif

#endif /* QEN_EXPORT_H */
