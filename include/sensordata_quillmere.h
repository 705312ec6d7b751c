/*
 * SensorDataQuillmere: the host's interface to the head-mounted 6-DoF
 * tracking device. Twelve plain C functions; every result is an int and 0
 * always means success.
 *
 * What a host must know:
 *  - Open with initial(), close with release(). Call release() before the
 *    library is unloaded.
 *  - Callbacks run on the library's reader thread, one at a time, never on a
 *    host thread. No frame is read while a callback runs: return quickly.
 *  - Pointers handed to a callback are valid only during the call; copy what
 *    you need to keep.
 *  - Inside a callback, the functions that would wait for the reader thread
 *    (initial, release, and those that send a command: start, stop,
 *    get_vr_mode, set_tracking_mode, get_tracking_mode, get_sdk_config,
 *    get_tracking_camera_calibration) return at once and do nothing, with an
 *    E line in the log: release returns 0 and closes nothing, the others
 *    return 1 (get_vr_mode stores -1). set_prediction and the registrations
 *    work there as anywhere.
 *  - A pose callback with a negative count is an error notification: count
 *    is the negated Windows error code, vectors and userData are null, both
 *    times are 0.0, and pose points at the last pose of this opening (null
 *    before the first).
 */
#ifndef SENSORDATA_QUILLMERE_H
#define SENSORDATA_QUILLMERE_H

#include <stdint.h>

#if defined(_WIN32)
#define SDQ_CALL __stdcall
#if defined(SDQ_BUILDING_LIBRARY)
#define SDQ_API __declspec(dllexport)
#else
#define SDQ_API __declspec(dllimport)
#endif
#else
#define SDQ_CALL
#define SDQ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol versions for initial(). Any other value selects 1.0. */
#define SDQ_PROTOCOL_1_0 0
#define SDQ_PROTOCOL_1_1 1
#define SDQ_PROTOCOL_1_2 2

/* Tracking modes, also their bits in the supported-modes mask. */
#define SDQ_TRACKING_ROTATIONAL 1
#define SDQ_TRACKING_POSITIONAL 2
#define SDQ_TRACKING_ROTATIONAL_MAG 4

/*
 * count: pose number since the library was loaded (0 first), or the negated
 *        error code in an error notification.
 * pose: orientation quaternion (4 floats, x y z w as the device sends them),
 *       the start of the device's pose record.
 * position: 3 floats. vectors: 4 rows of 3 floats.
 * deviceTime: device time stamp in ns. hostTime: performance counter in ns.
 */
typedef void(SDQ_CALL* PoseCallback)(int32_t count, const float* pose, const float* position,
                                     const float (*vectors)[3], double deviceTime, double hostTime,
                                     void* userData);

/*
 * count: IMU sample number since load. data1, data2: the device's IMU data
 * blocks. data3 is always null and scalar always 0.0.
 */
typedef void(SDQ_CALL* ImuCallback)(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                                    const void* data3, double scalar, double deviceTime,
                                    double hostTime, void* userData);

SDQ_API int SDQ_CALL initial(int version, int enableLog);
SDQ_API int SDQ_CALL release(void);
SDQ_API int SDQ_CALL start(void);
SDQ_API int SDQ_CALL stop(void);
SDQ_API int SDQ_CALL get_vr_mode(int* mode);
SDQ_API int SDQ_CALL set_prediction(float prediction);
SDQ_API int SDQ_CALL register_imu_callback(ImuCallback callback, void* userData);
SDQ_API int SDQ_CALL register_pose_callback(PoseCallback callback, void* userData);
SDQ_API int SDQ_CALL set_tracking_mode(int mode);
SDQ_API int SDQ_CALL get_tracking_mode(int* mode, int* supportedModes);
/* size in: bytes to read into buffer; buffer null: size out is the total. */
SDQ_API int SDQ_CALL get_sdk_config(int32_t* size, uint8_t* buffer);
SDQ_API int SDQ_CALL get_tracking_camera_calibration(int32_t* size, uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#endif /* SENSORDATA_QUILLMERE_H */
