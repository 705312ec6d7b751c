/*
 * A Windows host that calls the configuration manager and WinUSB itself, as a
 * VR runtime that enumerates devices does, beside the library. The kit's tests
 * run it with the kit beside it and without, and compare the lines that begin
 * with "system": what the system's own DLLs answered.
 *
 *   system_host session       the host's own queries of the configuration
 *                             manager and a WinUSB handle of its own, before,
 *                             while and after the library has the device open
 *   system_host winusb-file   WinUsb_Initialize on a file of the host's own
 *   system_host winusb-query  WinUsb_QueryDeviceInformation, which the kit
 *                             does not implement
 *   system_host WinUsb_SetPipePolicy (or WinUsb_WritePipe, WinUsb_ReadPipe,
 *               WinUsb_AbortPipe)  that call of the kit's on a handle the kit
 *                             did not make
 *   system_host hid-list      CM_Get_Device_Interface_ListW for another class
 *                             than the library's
 *   system_host missing       CM_MapCrToWin32Err, which Wine's cfgmgr32.dll
 *                             does not have
 *
 * Wine's WinUSB functions are stubs that raise an exception naming themselves;
 * a handler here prints which DLL's stub it was, and how a delay-loaded import
 * failed, and ends the program with status 3.
 */
#include <stdio.h>
#include <string.h>
/* windows.h comes before the SDK headers that build on it. */
/* clang-format off */
#include <windows.h>
#include <cfgmgr32.h>
#include <delayimp.h>
#include <winusb.h>
/* clang-format on */

#include "sensordata_quillmere.h"

#define EXCEPTION_WINE_STUB 0x80000100u

/* Not in every SDK's header; the system's DLL has it. */
DWORD WINAPI CM_MapCrToWin32Err(CONFIGRET result, DWORD fallback);

/* The library's device class, and another that a machine may have. */
static GUID g_deviceClass = {
    0x951ebe09, 0xd2f6, 0x4218, {0x8d, 0x81, 0x90, 0x92, 0xe0, 0x7f, 0x66, 0x8c}};
static GUID g_hidClass = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

/* The file of the module that holds `address` in lower case (as the loader
 * names it depends on who asked for it), or "no module". */
static void ModuleOf(const void* address, char* path, DWORD size) {
  HMODULE module = NULL;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          (LPCSTR)address, &module) ||
      GetModuleFileNameA(module, path, size) == 0) {
    strcpy(path, "no module");
  }
  CharLowerA(path);
}

static LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  char path[MAX_PATH];
  if (code == EXCEPTION_WINE_STUB && record->NumberParameters >= 2) {
    /* A stub of a Wine DLL names itself with strings of that DLL. */
    ModuleOf((const void*)record->ExceptionInformation[0], path, sizeof path);
    printf("system stub %s of %s\n", (const char*)record->ExceptionInformation[1], path);
  } else if ((code == VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND) ||
              code == VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND)) &&
             record->NumberParameters >= 1) {
    const DelayLoadInfo* info = (const DelayLoadInfo*)record->ExceptionInformation[0];
    printf("delay-load failure %08lx %s %s error %lu\n", code, info->szDll,
           info->dlp.fImportByName ? info->dlp.szProcName : "#", info->dwLastError);
  } else {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  fflush(stdout);
  ExitProcess(3);
  return EXCEPTION_CONTINUE_SEARCH;
}

/* Where the module of a system DLL's name that the host uses came from. */
static void SayWhere(const wchar_t* name) {
  wchar_t module[MAX_PATH];
  wchar_t host[MAX_PATH];
  wchar_t* slash;
  GetModuleFileNameW(GetModuleHandleW(name), module, MAX_PATH);
  GetModuleFileNameW(NULL, host, MAX_PATH);
  slash = wcsrchr(host, L'\\');
  if (slash != NULL) slash[1] = L'\0';
  printf("%ls from %s\n", name,
         _wcsnicmp(module, host, wcslen(host)) == 0 ? "the host's directory" : "elsewhere");
}

static void SystemQueries(const char* when) {
  DEVINST root = 0;
  ULONG length = 0;
  ULONG size = 0;
  CONFIGRET result = CM_Locate_DevNodeW(&root, NULL, CM_LOCATE_DEVNODE_NORMAL);
  printf("system %s CM_Locate_DevNodeW %lu root %s\n", when, result, root != 0 ? "found" : "none");
  result = CM_Get_Device_ID_Size(&length, root, 0);
  printf("system %s CM_Get_Device_ID_Size %lu length %lu\n", when, result, length);
  printf("system %s CM_Get_Version %04x\n", when, CM_Get_Version());
  /* The kit's own functions, for another class: the system's to answer. */
  result = CM_Get_Device_Interface_List_SizeW(&size, &g_hidClass, NULL,
                                              CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  printf("system %s HID interface list size %lu size %lu\n", when, result,
         result == CR_SUCCESS ? size : 0);
  fflush(stdout);
}

/* The library's class, as the host itself asks for it: the kit's answer. */
static void DeviceClassQuery(void) {
  ULONG size = 0;
  wchar_t list[1024];
  CONFIGRET result = CM_Get_Device_Interface_List_SizeW(&size, &g_deviceClass, NULL,
                                                        CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  if (result == CR_SUCCESS && size <= 1024) {
    result = CM_Get_Device_Interface_ListW(&g_deviceClass, NULL, list, size,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  }
  printf("device class %lu first %ls\n", result, result == CR_SUCCESS ? list : L"none");
}

static void Session(void) {
  int mode = 0;
  int supported = 0;
  BOOL freed;
  SayWhere(L"cfgmgr32.dll");
  SayWhere(L"winusb.dll");
  SystemQueries("before");
  printf("initial %d\n", initial(SDQ_PROTOCOL_1_2, 1));
  fflush(stdout);
  SystemQueries("open");
  DeviceClassQuery();
  /* A handle the kit did not make goes to the system's WinUSB. */
  SetLastError(0);
  freed = WinUsb_Free((WINUSB_INTERFACE_HANDLE)&mode);
  printf("system open WinUsb_Free %d error %lu\n", freed, GetLastError());
  printf("get_tracking_mode %d\n", get_tracking_mode(&mode, &supported));
  printf("tracking mode %d supported %d\n", mode, supported);
  printf("release %d\n", release());
  SystemQueries("after");
}

/* A file the host opened as WinUSB wants it, which is no device of the kit's. */
static void WinUsbOnOwnFile(void) {
  wchar_t directory[MAX_PATH];
  wchar_t path[MAX_PATH];
  WINUSB_INTERFACE_HANDLE usb = NULL;
  HANDLE file;
  GetTempPathW(MAX_PATH, directory);
  GetTempFileNameW(directory, L"sdq", 0, path);
  file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE, NULL);
  printf("own file %s\n", file != INVALID_HANDLE_VALUE ? "opened" : "not opened");
  fflush(stdout);
  printf("system WinUsb_Initialize %d error %lu\n", WinUsb_Initialize(file, &usb), GetLastError());
}

/* One of the kit's own WinUSB calls, on a handle of the host's WinUSB. */
static void OnOtherHandle(const char* function) {
  WINUSB_INTERFACE_HANDLE usb = (WINUSB_INTERFACE_HANDLE)&function;
  ULONG timeout = 200;
  UCHAR bytes[16] = {0};
  ULONG transferred = 0;
  BOOL result = FALSE;
  if (strcmp(function, "WinUsb_SetPipePolicy") == 0) {
    result = WinUsb_SetPipePolicy(usb, 0x83, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout);
  } else if (strcmp(function, "WinUsb_WritePipe") == 0) {
    result = WinUsb_WritePipe(usb, 0x03, bytes, sizeof bytes, &transferred, NULL);
  } else if (strcmp(function, "WinUsb_ReadPipe") == 0) {
    result = WinUsb_ReadPipe(usb, 0x83, bytes, sizeof bytes, &transferred, NULL);
  } else if (strcmp(function, "WinUsb_AbortPipe") == 0) {
    result = WinUsb_AbortPipe(usb, 0x83);
  }
  printf("system %s %d error %lu\n", function, result, GetLastError());
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "session";
  AddVectoredExceptionHandler(1, OnException);
  if (strcmp(mode, "session") == 0) {
    Session();
  } else if (strcmp(mode, "winusb-file") == 0) {
    WinUsbOnOwnFile();
  } else if (strcmp(mode, "winusb-query") == 0) {
    UCHAR value = 0;
    ULONG length = sizeof value;
    printf("system WinUsb_QueryDeviceInformation %d\n",
           WinUsb_QueryDeviceInformation(NULL, DEVICE_SPEED, &length, &value));
  } else if (strncmp(mode, "WinUsb_", 7) == 0) {
    OnOtherHandle(mode);
  } else if (strcmp(mode, "hid-list") == 0) {
    wchar_t list[512];
    printf("system HID interface list %lu\n",
           CM_Get_Device_Interface_ListW(&g_hidClass, NULL, list, 512,
                                         CM_GET_DEVICE_INTERFACE_LIST_PRESENT));
  } else if (strcmp(mode, "missing") == 0) {
    printf("system CM_MapCrToWin32Err %lu\n", CM_MapCrToWin32Err(CR_NO_SUCH_DEVNODE, 7));
  }
  fflush(stdout);
  return 0;
}
