/*
 * A Windows host as a host developer writes one: the public header and the
 * DLL's import library, nothing else. The kit's tests run it under Wine
 * against sdq-emulator and read what it prints, one result per line.
 *
 *   kit_host session     open, stream poses, read both blobs, set the
 *                        tracking mode, stop and close
 *   kit_host hold        open, print "opened", wait for a line on standard
 *                        input, then close
 *   kit_host stalled     open, wait for a line (the emulator is stalled),
 *                        set the tracking mode, wait for a line (it runs
 *                        again), read the tracking mode, close
 *   kit_host unplugged   open, stream, wait for a line (the emulator is
 *                        gone), wait for an error notification, close
 *   kit_host open        open and close
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "sensordata_quillmere.h"

#define WAIT_MS 20000

static volatile LONG g_poses;
static volatile LONG g_errors;
static volatile LONG g_lastError;

static void SDQ_CALL OnPose(int32_t count, const float* pose, const float* position,
                            const float (*vectors)[3], double deviceTime, double hostTime,
                            void* userData) {
  (void)pose, (void)position, (void)vectors, (void)deviceTime, (void)hostTime, (void)userData;
  if (count < 0) {
    InterlockedExchange(&g_lastError, count);
    InterlockedIncrement(&g_errors);
  } else {
    InterlockedIncrement(&g_poses);
  }
}

static int WaitFor(volatile LONG* counter, LONG count) {
  DWORD start = GetTickCount();
  while (*counter < count) {
    if (GetTickCount() - start > WAIT_MS) return 0;
    Sleep(5);
  }
  return 1;
}

static void WaitForLine(void) {
  char line[64];
  if (fgets(line, sizeof line, stdin) == NULL) printf("no line on standard input\n");
}

static void Say(const char* what, int result) {
  printf("%s %d\n", what, result);
  fflush(stdout);
}

/* A blob's size, then the blob; prints the size read and a checksum. */
static void ReadBlob(const char* name, int(SDQ_CALL* read)(int32_t*, uint8_t*)) {
  static uint8_t buffer[1 << 20];
  int32_t size = 0;
  int result = read(&size, NULL);
  unsigned sum = 0;
  int32_t i;
  if (result == 0 && size > 0 && size <= (int32_t)sizeof buffer) result = read(&size, buffer);
  for (i = 0; result == 0 && i < size; ++i) sum = sum * 31u + buffer[i];
  printf("%s %d size %d sum %08x\n", name, result, (int)size, sum);
  fflush(stdout);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "session";
  int mode1 = 0;
  int supported = 0;
  Say("initial", initial(SDQ_PROTOCOL_1_2, 1));
  register_pose_callback(OnPose, NULL);
  if (strcmp(mode, "session") == 0) {
    Say("start", start());
    Say("poses", WaitFor(&g_poses, 100) ? 100 : (int)g_poses);
    ReadBlob("sdk_config", get_sdk_config);
    ReadBlob("calibration", get_tracking_camera_calibration);
    Say("set_tracking_mode", set_tracking_mode(SDQ_TRACKING_ROTATIONAL));
    Say("get_tracking_mode", get_tracking_mode(&mode1, &supported));
    printf("tracking mode %d supported %d\n", mode1, supported);
    Say("stop", stop());
  } else if (strcmp(mode, "hold") == 0) {
    Say("opened", 0);
    WaitForLine();
  } else if (strcmp(mode, "stalled") == 0) {
    Say("opened", 0);
    WaitForLine();
    Say("set_tracking_mode", set_tracking_mode(SDQ_TRACKING_ROTATIONAL));
    WaitForLine();
    Say("get_tracking_mode", get_tracking_mode(&mode1, &supported));
    printf("tracking mode %d supported %d\n", mode1, supported);
  } else if (strcmp(mode, "unplugged") == 0) {
    Say("start", start());
    Say("poses", WaitFor(&g_poses, 100) ? 100 : (int)g_poses);
    WaitForLine();
    Say("error", WaitFor(&g_errors, 1) ? (int)g_lastError : 0);
  }
  fflush(stdout);
  Say("release", release());
  return 0;
}
