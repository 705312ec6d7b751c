/*
 * SensorDataQuillmere: the host's interface to the head-mounted 6-DoF
 * tracking device. Twelve plain C functions over one device; this header is
 * all a host needs (C89 or later, or C++). Examples: examples/ in the
 * source tree.
 *
 * RESULTS
 *  Every function returns an int, and 0 means success. initial, start, stop,
 *  set_tracking_mode, get_tracking_mode, get_sdk_config and
 *  get_tracking_camera_calibration return 1 on failure; release,
 *  set_prediction and the two registrations always return 0. get_vr_mode is
 *  the exception to read with care: it returns 0 only when VR mode is on (the
 *  device reports a mode above 0) and 1 when it is off (mode 0) as well as
 *  when the query failed (mode -1); look at the mode it stores, not only at
 *  the result. The cause of every failure is written to the log (LOG FILE).
 *
 * LIFE CYCLE
 *  - initial(version, enableLog) opens the device and starts the library's
 *    reader thread. After a failed initial, call release(): the attempt may
 *    have left part of the device open. An initial while the device is open
 *    closes it first (logged as a warning), then opens it again.
 *  - release() closes the device and ends the reader thread; it does not
 *    stop VR mode. Stopping is the host's job: call stop() before release().
 *    VR mode survives release() inside the library and on the device, so a
 *    later initial, in this process or in another host, receives poses
 *    without calling start().
 *  - Call release() before unloading the library. After release() the
 *    library can be unloaded (dlclose, FreeLibrary) and loaded again; a new
 *    load starts afresh: counters at 0, no callbacks, a new log.
 *  - exit() (or a return from main) while other host threads are inside
 *    the library is safe: an initial or release still running finishes
 *    first, the library then closes the device, a command still waiting
 *    ends, and any call made after that returns its failure result at once.
 *  - Functions that send a command to the device (start, stop, get_vr_mode,
 *    set_tracking_mode, get_tracking_mode, get_sdk_config,
 *    get_tracking_camera_calibration) need an open device; before initial
 *    and after release they return 1. A command waits up to 12 s for the
 *    device's answer. set_prediction and the registrations work at any time,
 *    and what they store survives release().
 *  - The watchdog: while VR mode is on, when nothing at all arrives from the
 *    device for about 2.2 s, the library restarts VR mode by itself on a
 *    thread of its own. The restart first sets the tracking mode to
 *    positional, without telling the host (it is only logged), then tries
 *    start up to ten times, 500 ms apart. A host that uses another tracking
 *    mode sets it again when poses resume.
 *
 * THREADS AND CALLBACKS
 *  - Any host thread may call the functions; commands from several threads
 *    go to the device one at a time.
 *  - Both callbacks run on the library's reader thread, one at a time, never
 *    on a host thread. While a callback runs nothing is read from the device
 *    (no pose, no IMU sample, no command answer): return quickly.
 *  - Pointers handed to a callback are valid only during the call; copy what
 *    you need to keep.
 *  - No function blocks when called from a callback. start, stop,
 *    get_vr_mode, set_tracking_mode, get_tracking_mode, get_sdk_config,
 *    get_tracking_camera_calibration and initial return 1 at once there
 *    (get_vr_mode stores -1), send nothing and write an E line to the log;
 *    release returns 0 at once, closes nothing and writes an E line.
 *    set_prediction, register_pose_callback and register_imu_callback work
 *    there as anywhere. So a command from a callback costs a log line and
 *    achieves nothing: run commands on a host thread.
 *  - A registration takes effect with the next sample; a callback and its
 *    user pointer are always delivered as the pair registered together. To
 *    free what a callback uses, register null (or call release(), which ends
 *    the reader thread) first.
 *
 * POSE CALLBACK: A POSE OR AN ERROR NOTIFICATION
 *  - A pose: count >= 0, the number of poses received since the library was
 *    loaded (0 first). It counts every pose, with or without a callback, is
 *    never reset by release or initial, stays within 0 .. 2^31-1 and wraps
 *    back to 0 after 2^31-1: it never turns negative for a pose.
 *  - An error notification: count < 0 and vectors null (always both). -count
 *    is the error code of a failed read from the device (a Windows error
 *    code on every system; 1167 means the device is gone, e.g. unplugged;
 *    codes of 2^31 and above arrive clamped to 2^31-1). deviceTime and
 *    hostTime are 0.0 and userData is null; pose and position point at the
 *    last pose of this opening, or are null before the first. Read time-outs
 *    are not notified. The IMU callback never receives errors.
 *  - pose: the start of the device's pose record, its orientation quaternion
 *    first: 4 floats x, y, z, w. The rest of the record may be read through
 *    it up to the end of the frame's body: 264 bytes in protocol 1.2, 1000
 *    in 1.1, 255 in 1.0. The record lies on an 8-byte boundary, so its
 *    floats and its 64-bit time stamp (at offset 32) may be read in place.
 *  - position: 3 floats x, y, z (pose + 16 bytes).
 *  - vectors: a 4 x 3 array of floats, row after row (48 bytes): the first
 *    three floats of each of the record's four vector slots. The library
 *    does not interpret them.
 *  - Floats are IEEE 754 single precision as the device reports them; the
 *    library applies no prediction (set_prediction only records its value)
 *    and no unit conversion. The emulator uses metres for position.
 *  - deviceTime: the device's time stamp of the pose in nanoseconds (an
 *    unsigned 64-bit value as a double).
 *  - hostTime: the host's clock in nanoseconds, read just before the call:
 *    QueryPerformanceCounter on Windows, CLOCK_MONOTONIC (steady_clock) on
 *    Linux. Compare it with your own reads of that clock.
 *
 * IMU CALLBACK
 *  - count: IMU samples received since load (unsigned, wraps at 2^32).
 *  - data2: 96 bytes (record offset 24). data1: from record offset 128 to
 *    the end of the frame's body: 136 bytes in protocol 1.2, 872 in 1.1, 127
 *    in 1.0. Their contents are the device's; the library interprets
 *    neither. data3 is always null, scalar always 0.0.
 *  - deviceTime: the device's time stamp (a signed 64-bit value as a
 *    double). hostTime: as for poses.
 *
 * WHERE THE LIBRARY LOOKS FOR THE DEVICE
 *  - Windows: the first present interface of the device-interface class
 *    {951EBE09-D2F6-4218-8D81-9092E07F668C}, listed by the configuration
 *    manager, opened through the WinUSB driver. One host at a time: a second
 *    opening fails ("[WinUSB] Failed to open device, last error 5").
 *  - Linux: two backends. The device emulator's sockets (sdq-emulator) in
 *    the first of: SDQ_DEVICE_DIR; $XDG_RUNTIME_DIR/sensordata-quillmere/
 *    {GUID}; /tmp/sensordata-quillmere-<uid>/{GUID} (GUID the class above),
 *    the first entry in name order. A directory another user owns, or that
 *    group or others may write to (or, for the two default places, that is
 *    a symbolic link), and a socket another user owns, are passed over with
 *    a warning in the log ("[WinUSB] Device directory not used: ..."): a
 *    device published there could be anyone's. Where that directory holds
 *    no device,
 *    libusb: the first USB device, in bus and port order, with a vendor
 *    interface holding bulk endpoints 0x03 and 0x83 that announces the class
 *    above in its Microsoft OS descriptors (SDQ_USB_ID=vvvv:pppp names one
 *    by its ids instead); its node must be open to the user (the udev rule
 *    70-sensordata-quillmere.rules). SDQ_BACKEND=emulator or =libusb picks
 *    one backend. SDQ_DEVICE_INDEX=N (decimal, up to four digits) takes the
 *    N-th device of that list instead of the first (0 the first); any other
 *    value finds none. One host at a time, as on Windows. The log names the
 *    device opened: "[WinUSB] Got device path of USB bulk device: " and
 *    "emulator:" or "libusb:" with its path.
 *
 * FILES AND STANDARD OUTPUT
 *  - LOG FILE: "log_SensorData.txt" in the directory of the host's
 *    executable (not the library's, not the current directory unless that
 *    directory cannot be found). On Linux the environment variable
 *    SDQ_EXE_DIR, when set, names that directory instead (relative: to the
 *    current directory at each write), for hosts whose own directory is not
 *    theirs to write. The log is deleted each time the library loads; one
 *    line per event: "MM-DD hh:mm:ss.mmm L: message", L one of I, W, E.
 *    initial(version, 0) switches it off until the next initial.
 *  - Raw pose recording: with the environment variable ZORVIK_6DOF_DEBUG
 *    set to 1 when initial runs, every pose of that opening is appended to
 *    "rawdata_MMDD-hhmmss.mmm.csv" (the time of the opening) in the same
 *    directory as the log: device seconds, position x y z, orientation x y z w, six
 *    decimals each.
 *  - The library writes two texts to the process's standard output, not to
 *    the log: "failed to create log file" (each time a log line cannot be
 *    written) and "[Eye Pose] received" (each eye-pose packet). A host whose
 *    standard output carries data points descriptor 1 elsewhere.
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
#if defined(__GNUC__)
#define SDQ_API __attribute__((visibility("default")))
#else
#define SDQ_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol versions for initial(): the one the device speaks. Any other
 * value selects 1.0. */
#define SDQ_PROTOCOL_1_0 0
#define SDQ_PROTOCOL_1_1 1
#define SDQ_PROTOCOL_1_2 2

/* Tracking modes, also their bits in the supported-modes mask. */
#define SDQ_TRACKING_ROTATIONAL 1
#define SDQ_TRACKING_POSITIONAL 2
#define SDQ_TRACKING_ROTATIONAL_MAG 4

/* See POSE CALLBACK above: count < 0 with vectors null is an error
 * notification, anything else a pose. */
typedef void(SDQ_CALL* PoseCallback)(int32_t count, const float* pose, const float* position,
                                     const float (*vectors)[3], double deviceTime, double hostTime,
                                     void* userData);

/* See IMU CALLBACK above. */
typedef void(SDQ_CALL* ImuCallback)(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                                    const void* data3, double scalar, double deviceTime,
                                    double hostTime, void* userData);

/* Opens the device in protocol `version` (SDQ_PROTOCOL_*), the log on when
 * enableLog is not 0. 0 opened; 1 failed (call release() then). */
SDQ_API int SDQ_CALL initial(int version, int enableLog);
/* Closes the device; VR mode stays as it is. Always 0. */
SDQ_API int SDQ_CALL release(void);
/* Starts VR mode: poses and IMU samples flow. 0 started, 1 failed. */
SDQ_API int SDQ_CALL start(void);
/* Stops VR mode. 1 when it failed or VR mode was not started by start() or
 * the watchdog. */
SDQ_API int SDQ_CALL stop(void);
/* Stores the device's VR mode in *mode (-1 when the query failed; mode must
 * not be null). 0 when the mode is above 0 (on), else 1: off gives 1. */
SDQ_API int SDQ_CALL get_vr_mode(int* mode);
/* Records a prediction value; nothing uses it. Always 0. */
SDQ_API int SDQ_CALL set_prediction(float prediction);
/* Registers the IMU callback and its user pointer (null switches IMU
 * delivery off). Always 0. */
SDQ_API int SDQ_CALL register_imu_callback(ImuCallback callback, void* userData);
/* Registers the pose callback and its user pointer (null switches pose and
 * error delivery off). Always 0. */
SDQ_API int SDQ_CALL register_pose_callback(PoseCallback callback, void* userData);
/* Sets the tracking mode: SDQ_TRACKING_ROTATIONAL, _POSITIONAL or
 * _ROTATIONAL_MAG. Any other value fails without sending. 0 set, 1 failed. */
SDQ_API int SDQ_CALL set_tracking_mode(int mode);
/* Stores the current tracking mode (0 when the device names none of the
 * three) and the mask of supported modes; either pointer may be null. */
SDQ_API int SDQ_CALL get_tracking_mode(int* mode, int* supportedModes);
/* The two configuration blobs, read the same way:
 *  - size query: buffer null; *size receives the blob's total size in
 *    bytes (-1 when the device has no such blob);
 *  - read: *size bytes into buffer, from the blob's start, in chunks of up
 *    to 240 bytes; *size is not changed. Ask for the size first and read
 *    exactly that many: a read larger than the blob fails (1) although the
 *    buffer then holds the whole blob, followed by zeros. After any failure
 *    the buffer holds the chunks read so far and zeros. */
SDQ_API int SDQ_CALL get_sdk_config(int32_t* size, uint8_t* buffer);
SDQ_API int SDQ_CALL get_tracking_camera_calibration(int32_t* size, uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#endif /* SENSORDATA_QUILLMERE_H */
