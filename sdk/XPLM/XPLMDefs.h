/* Stoplume's own declarations of the X-Plane plug-in interface types it uses.
   Written from the documented signatures; building against the vendor's SDK only
   needs its include folder in place of this one. */
#pragma once

#ifdef __cplusplus
#define XPLM_EXTERN_C extern "C"
#else
#define XPLM_EXTERN_C
#endif

#if defined(_WIN32) && defined(XPSIM_BUILD)
/* the stand-in simulator's XPLM_64.dll defines them */
#define XPLM_API XPLM_EXTERN_C __declspec(dllexport)
#define PLUGIN_API XPLM_EXTERN_C __declspec(dllexport)
#elif defined(_WIN32)
#define XPLM_API XPLM_EXTERN_C __declspec(dllimport)
#define PLUGIN_API XPLM_EXTERN_C __declspec(dllexport)
#else
#define XPLM_API XPLM_EXTERN_C __attribute__((visibility("default")))
#define PLUGIN_API XPLM_EXTERN_C __attribute__((visibility("default")))
#endif

typedef int XPLMPluginID;
#define XPLM_NO_PLUGIN_ID (-1)

typedef int XPLMKeyFlags;
enum {
    xplm_ShiftFlag = 1,
    xplm_OptionAltFlag = 2,
    xplm_ControlFlag = 4,
    xplm_DownFlag = 8,
    xplm_UpFlag = 16
};

#define XPLM_VK_BACK 0x08
#define XPLM_VK_TAB 0x09
#define XPLM_VK_RETURN 0x0D
#define XPLM_VK_ESCAPE 0x1B
#define XPLM_VK_SPACE 0x20
#define XPLM_VK_PRIOR 0x21
#define XPLM_VK_NEXT 0x22
#define XPLM_VK_END 0x23
#define XPLM_VK_HOME 0x24
#define XPLM_VK_LEFT 0x25
#define XPLM_VK_UP 0x26
#define XPLM_VK_RIGHT 0x27
#define XPLM_VK_DOWN 0x28
#define XPLM_VK_INSERT 0x2D
#define XPLM_VK_DELETE 0x2E
#define XPLM_VK_A 0x41
#define XPLM_VK_D 0x44
#define XPLM_VK_E 0x45
#define XPLM_VK_F 0x46
#define XPLM_VK_Q 0x51
#define XPLM_VK_R 0x52
#define XPLM_VK_S 0x53
#define XPLM_VK_W 0x57
