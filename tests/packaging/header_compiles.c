/* The public header as a strict C compiler sees it: every type and export
 * used, no extension needed. Built as C90 and C99 with warnings as errors. */
#include <stddef.h>

#include "sensordata_quillmere.h"

/* Binds two empty callbacks to the header's callback types, then calls the API in its order of
   use: registration, initial, start, queries, stop, release. What matters is that this compiles,
   since a missing prototype, constant or changed signature stops the build. The void casts keep
   unused parameters from raising warnings. */
static void SDQ_CALL OnPose(int32_t count, const float* pose, const float* position,
                            const float (*vectors)[3], double deviceTime, double hostTime,
                            void* userData) {
  (void)count;
  (void)pose;
  (void)position;
  (void)vectors;
  (void)deviceTime;
  (void)hostTime;
  (void)userData;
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
  (void)userData;
}

/* A separate prototype precedes the definition because the function has external linkage, which
   strict warning settings otherwise report. */
int sdq_header_uses_every_export(void);

int sdq_header_uses_every_export(void) {
  /* Plain assignment without a cast makes the compiler compare the parameter list and calling
     convention. */
  PoseCallback pose = OnPose;
  ImuCallback imu = OnImu;
  int mode = 0;
  int supported = 0;
  int32_t size = 0;
  int failures = 0;
  failures += register_pose_callback(pose, NULL);
  failures += register_imu_callback(imu, NULL);
  failures += set_prediction(0.5f);
  failures += initial(SDQ_PROTOCOL_1_2, 1);
  failures += start();
  failures += get_vr_mode(&mode);
  failures += set_tracking_mode(SDQ_TRACKING_POSITIONAL);
  failures += get_tracking_mode(&mode, &supported);
  failures += get_sdk_config(&size, NULL);
  failures += get_tracking_camera_calibration(&size, NULL);
  failures += stop();
  failures += release();
  /* The constants are added so that they are used; the sum is not a count of failures. */
  return failures + (mode & (SDQ_TRACKING_ROTATIONAL | SDQ_TRACKING_ROTATIONAL_MAG)) +
         SDQ_PROTOCOL_1_0 + SDQ_PROTOCOL_1_1;
}
