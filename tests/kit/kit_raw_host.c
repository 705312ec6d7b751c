/*
 * A host of the kit's winusb.dll and cfgmgr32.dll alone, driving them as the
 * library does, for what the library's exports cannot reach: transfers of any
 * size against an emulator that was stopped after the opening, until its
 * socket buffers are full. It prints one result per line.
 *
 *   kit_raw_host stopped   open, print "opened 0", wait for a line (the
 *                          emulator is stopped), then: a pipe policy
 *                          ("policy 121"), a write and a read ("write 121",
 *                          "read 121"), writes of 64 KiB until the buffers are
 *                          full ("flood 121", every one of them ended by its
 *                          time-out), and a write without a time-out that
 *                          aborts end ("aborted 995")
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>
/* After windows.h, which they build on. */
#include <cfgmgr32.h>
#include <winusb.h>

#define OUT_PIPE 0x03
#define IN_PIPE 0x83
#define FLOOD_WRITES 128
#define FLOOD_SIZE (64 * 1024)
#define WAIT_MS 60000

static const GUID kDeviceClass = {
    0x951EBE09, 0xD2F6, 0x4218, {0x8D, 0x81, 0x90, 0x92, 0xE0, 0x7F, 0x66, 0x8C}};

static WINUSB_INTERFACE_HANDLE g_usb;
static unsigned char g_frame[FLOOD_SIZE];
static volatile LONG g_writeResult = -1;

static void Say(const char* what, long result) {
  printf("%s %ld\n", what, result);
  fflush(stdout);
}

static void WaitForLine(void) {
  char line[64];
  if (fgets(line, sizeof line, stdin) == NULL) printf("no line on standard input\n");
}

static int Open(void) {
  WCHAR list[1024];
  ULONG size = 0;
  HANDLE file;
  if (CM_Get_Device_Interface_List_SizeW(&size, (LPGUID)&kDeviceClass, NULL,
                                         CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
      size > sizeof list / sizeof list[0] ||
      CM_Get_Device_Interface_ListW((LPGUID)&kDeviceClass, NULL, list, size,
                                    CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
      list[0] == 0) {
    return 0;
  }
  file = CreateFileW(list, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  return file != INVALID_HANDLE_VALUE && WinUsb_Initialize(file, &g_usb);
}

static long Result(BOOL done) { return done ? 0 : (long)GetLastError(); }

static long SetTimeout(UCHAR pipe, ULONG milliseconds) {
  return Result(
      WinUsb_SetPipePolicy(g_usb, pipe, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds, &milliseconds));
}

static long Write(ULONG length) {
  ULONG written = 0;
  return Result(WinUsb_WritePipe(g_usb, OUT_PIPE, g_frame, length, &written, NULL));
}

static DWORD WINAPI WriteInBackground(LPVOID unused) {
  (void)unused;
  InterlockedExchange(&g_writeResult, Write(FLOOD_SIZE));
  return 0;
}

/* Every write of the flood must end by its time-out: the first result that
   is not 121, or 121. */
static long Flood(void) {
  int i;
  for (i = 0; i < FLOOD_WRITES; ++i) {
    long result = Write(FLOOD_SIZE);
    if (result != ERROR_SEM_TIMEOUT) return result;
  }
  return ERROR_SEM_TIMEOUT;
}

/* Aborts the pipe until the write ends, as the library's closing does. */
static long AbortedWrite(void) {
  HANDLE thread = CreateThread(NULL, 0, WriteInBackground, NULL, 0, NULL);
  DWORD start = GetTickCount();
  if (thread == NULL) return -1;
  while (WaitForSingleObject(thread, 100) == WAIT_TIMEOUT) {
    if (GetTickCount() - start > WAIT_MS) return -2;
    WinUsb_AbortPipe(g_usb, OUT_PIPE);
  }
  CloseHandle(thread);
  return g_writeResult;
}

int main(int argc, char** argv) {
  UCHAR buffer[272];
  ULONG read = 0;
  (void)argc, (void)argv;
  memset(g_frame, 0xA5, sizeof g_frame);
  if (!Open()) {
    Say("opened", (long)GetLastError());
    return 1;
  }
  SetTimeout(OUT_PIPE, 200);
  SetTimeout(IN_PIPE, 200);
  Say("opened", 0);
  WaitForLine();
  Say("policy", SetTimeout(OUT_PIPE, 200));
  Say("write", Write(272));
  Say("read", Result(WinUsb_ReadPipe(g_usb, IN_PIPE, buffer, sizeof buffer, &read, NULL)));
  Say("flood", Flood());
  /* The silent device does not answer it: the time-out, none, holds all the same. */
  SetTimeout(OUT_PIPE, 0);
  Say("aborted", AbortedWrite());
  WinUsb_Free(g_usb);
  return 0;
}
