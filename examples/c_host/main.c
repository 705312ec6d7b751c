/*
 * A C host of SensorDataQuillmere: opens the device, prints its tracking
 * mode, streams for a few seconds, reads both configuration blobs and closes.
 *
 *   sdq_c_host [PROTOCOL [SECONDS]]     PROTOCOL 1.0, 1.1 or 1.2 (default)
 *
 * Exits 0 when every step worked and poses arrived, 1 otherwise.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L
#endif

#include <sensordata_quillmere.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

/* Written only by the library's reader thread, inside the callbacks, and
 * read only after release(), which ends that thread: no lock is needed. */
struct Stream {
  long poses;
  long imuSamples;
  long errors;
  int32_t lastError;
  float position[3];
  float orientation[4];
};

static struct Stream g_stream;

static void SDQ_CALL OnPose(int32_t count, const float* pose, const float* position,
                            const float (*vectors)[3], double deviceTime, double hostTime,
                            void* userData) {
  struct Stream* stream = (struct Stream*)userData;
  (void)deviceTime;
  (void)hostTime;
  if (count < 0 || vectors == NULL) {
    /* An error notification: it carries no user pointer. */
    g_stream.errors++;
    g_stream.lastError = -count;
    return;
  }
  stream->poses++;
  memcpy(stream->orientation, pose, sizeof stream->orientation);
  memcpy(stream->position, position, sizeof stream->position);
}

static void SDQ_CALL OnImu(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                           const void* data3, double scalar, double deviceTime, double hostTime,
                           void* userData) {
  (void)count;
  (void)data1;
  (void)data2;
  (void)data3;
  (void)scalar;
  (void)deviceTime;
  (void)hostTime;
  ((struct Stream*)userData)->imuSamples++;
}

static void SleepSeconds(double seconds) {
#if defined(_WIN32)
  Sleep((DWORD)(seconds * 1000));
#else
  struct timespec pause;
  pause.tv_sec = (time_t)seconds;
  pause.tv_nsec = (long)((seconds - (double)pause.tv_sec) * 1e9);
  nanosleep(&pause, NULL);
#endif
}

static const char* ModeName(int mode) {
  switch (mode) {
    case SDQ_TRACKING_ROTATIONAL:
      return "rotational";
    case SDQ_TRACKING_POSITIONAL:
      return "positional";
    case SDQ_TRACKING_ROTATIONAL_MAG:
      return "rotational_mag";
    default:
      return "unknown";
  }
}

typedef int(SDQ_CALL* BlobRead)(int32_t* size, uint8_t* buffer);

/* Asks for the blob's size, then reads exactly that many bytes. */
static int ReadBlob(const char* name, BlobRead read) {
  int32_t size = 0;
  uint8_t* bytes;
  if (read(&size, NULL) != 0 || size < 0) {
    fprintf(stderr, "could not read the size of the %s\n", name);
    return 1;
  }
  bytes = (uint8_t*)malloc(size > 0 ? (size_t)size : 1);
  if (bytes == NULL || read(&size, bytes) != 0) {
    fprintf(stderr, "could not read the %s\n", name);
    free(bytes);
    return 1;
  }
  printf("%s: %ld bytes\n", name, (long)size);
  free(bytes);
  return 0;
}

int main(int argc, char** argv) {
  const char* protocolName = argc > 1 ? argv[1] : "1.2";
  const double seconds = argc > 2 ? atof(argv[2]) : 3.0;
  int protocol = SDQ_PROTOCOL_1_2;
  int mode = 0;
  int supported = 0;
  int failed = 0;

  if (strcmp(protocolName, "1.0") == 0) {
    protocol = SDQ_PROTOCOL_1_0;
  } else if (strcmp(protocolName, "1.1") == 0) {
    protocol = SDQ_PROTOCOL_1_1;
  } else if (strcmp(protocolName, "1.2") != 0 || seconds <= 0) {
    fprintf(stderr, "usage: %s [1.0|1.1|1.2 [SECONDS]]\n", argv[0]);
    return 2;
  }

  /* Registered before initial(), so the first pose is not missed. */
  register_pose_callback(OnPose, &g_stream);
  register_imu_callback(OnImu, &g_stream);
  if (initial(protocol, 1) != 0) {
    fprintf(stderr, "no device could be opened; log_SensorData.txt beside this program says why\n");
    release(); /* a failed initial may leave part of the device open */
    return 1;
  }
  printf("opened the device (protocol %s)\n", protocolName);

  if (get_tracking_mode(&mode, &supported) != 0) {
    fprintf(stderr, "could not read the tracking mode\n");
    failed = 1;
  } else {
    printf("tracking mode: %s (%d), supported mask %d\n", ModeName(mode), mode, supported);
  }

  if (start() != 0) {
    fprintf(stderr, "could not start VR mode\n");
    failed = 1;
  } else {
    printf("streaming for %g s\n", seconds);
    fflush(stdout);
    SleepSeconds(seconds);
    /* VR mode outlives release(): stopping it is the host's job. */
    if (stop() != 0) {
      fprintf(stderr, "could not stop VR mode\n");
      failed = 1;
    }
  }

  failed |= ReadBlob("SDK configuration", get_sdk_config);
  failed |= ReadBlob("tracking-camera calibration", get_tracking_camera_calibration);

  release();
  register_pose_callback(NULL, NULL);
  register_imu_callback(NULL, NULL);

  printf("poses: %ld, IMU samples: %ld, error notifications: %ld\n", g_stream.poses,
         g_stream.imuSamples, g_stream.errors);
  if (g_stream.errors > 0) printf("last error: %ld\n", (long)g_stream.lastError);
  if (g_stream.poses > 0) {
    printf("last pose: position %+.3f %+.3f %+.3f, orientation %+.3f %+.3f %+.3f %+.3f\n",
           g_stream.position[0], g_stream.position[1], g_stream.position[2],
           g_stream.orientation[0], g_stream.orientation[1], g_stream.orientation[2],
           g_stream.orientation[3]);
  } else {
    fprintf(stderr, "no pose arrived\n");
    failed = 1;
  }
  printf("closed\n");
  return failed;
}
