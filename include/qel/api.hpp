// What every public header starts from: the export macro and the library's namespaces. Headers of the plain
// functions include it from C as well.
#pragma once

// Marks a function, class or variable that the DLL exports. Nothing else is exported.
#if !defined(_WIN32)
#define VANTREL_API
#elif defined(VANTREL_BUILDING_DLL)
#define VANTREL_API __declspec(dllexport)
#else
#define VANTREL_API __declspec(dllimport)
#endif

// Has the compiler check a function's printf format, in the Windows dialect ("%I64u", "%Iu"). The
// parameters count from 1, and `firstArgument` is 0 for a va_list.
#if defined(__GNUC__) && !defined(__clang__) && defined(__cplusplus)
#define VANTREL_PRINTF(formatIndex, firstArgument) [[gnu::format(ms_printf, formatIndex, firstArgument)]]
#elif defined(__GNUC__) && !defined(__clang__)
#define VANTREL_PRINTF(formatIndex, firstArgument) \
    __attribute__((format(ms_printf, formatIndex, firstArgument)))
#else
#define VANTREL_PRINTF(formatIndex, firstArgument)
#endif

// Link names carry the major version, so a host cannot bind to a DLL of another one. After these
// declarations a plain `namespace qel {` reopens the versioned namespace; so for the other four.
#if defined(__cplusplus)
// clang-format off
inline namespace qel_v18 { namespace qel {} }
inline namespace auf_v18 { namespace auf {} }
inline namespace vtnet_v18 { namespace vtnet {} }
inline namespace hints_v18 { namespace hints {} }
inline namespace apal_v18 { namespace apal {} }
// clang-format on
#endif
