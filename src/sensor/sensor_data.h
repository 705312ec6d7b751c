// The one sensor object that holds all device state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "diagnostics/logging.h"
#include "platform/platform.h"
#include "protocol/command_message.h"
#include "protocol/frame_layout.h"
#include "sensor/callback_pair.h"
#include "sensor/command_gate.h"
#include "sensor/response_event.h"
#include "sensordata_quillmere.h"

class CSensorData {
 public:
  CSensorData() = default;
  virtual ~CSensorData();
  CSensorData(const CSensorData&) = delete;
  CSensorData& operator=(const CSensorData&) = delete;

  // Opening and closing the device.
  int OpenDevice(int32_t version);
  void CloseDevice();
  bool IsOpen() const;

  // Bulk transfers: 0 or a Windows error code, the pipe time-out as 1460.
  uint32_t WinUSBBulkWrite(const uint8_t* frame, uint32_t length);
  uint32_t WinUSBBulkRead(uint8_t* buffer, uint32_t capacity);

  // Command transactions; the Locked forms expect g_commandMutex held.
  int SendCommand(const CommandRequest& request, CommandResponse& response);
  int SendCommandLocked(const CommandRequest& request, CommandResponse& response);
  int32_t SendEmptyCommandWithIntReturn(uint8_t command);
  int32_t SendEmptyCommandWithIntReturnLocked(uint8_t command);

  // VR mode.
  int32_t StartVRMode();
  int32_t StartVRModeLocked();
  int StopVRMode();
  int GetVRMode(int* mode);

  // Parameters.
  int GetParam(const char* name, uint32_t* length, char* buffer);
  int32_t SetParam(const char* name, const char* value);
  int SetTrackingMode(int mode);

  // Configuration blobs.
  int ReadBlob(uint16_t blobType, const char* failureMessage, int32_t* size, uint8_t* buffer);
  int GetSDKConfig(int32_t* size, uint8_t* buffer);
  int GetTrackingCameraCalibration(int32_t* size, uint8_t* buffer);

  // Raw pose recording.
  void SetUpRawRecording();
  void WriteRawPoseLine(const uint8_t* poseRecord);

  // The watchdog's restart.
  void RunRestart(uint32_t armEpoch);
  bool RestartMayGoOn(uint32_t armEpoch) const;
  void StartRestartThread();
  void WakeRestart();
  void CancelRestart();
  void JoinRestart();

  // The closing's first step: no new transaction, the one in flight ended.
  void EndTransactions();

  platform::UsbHandle loadWinUsb() const { return m_hWinUsb.load(std::memory_order_acquire); }

  std::atomic<platform::UsbHandle> m_hWinUsb{nullptr};
  platform::DeviceHandle m_hDevice = nullptr;  // null: no device
  std::atomic<uint8_t> m_bStop{1};
  std::atomic<ResponseEvent*> m_hResponseEvent{nullptr};
  CommandResponse m_Response;
  CallbackPair<ImuCallback> m_pfnImuCallback;    // with m_pImuUserData
  CallbackPair<PoseCallback> m_pfnPoseCallback;  // with m_pPoseUserData
  std::atomic<float> m_fPrediction{0.0f};
  std::atomic<int32_t> m_nTimeoutLimit{-1};
  std::atomic<int32_t> m_nProtocolVersion{USB_PROTOCOL_1_0};
  wchar_t m_szRawDataPath[kPathCapacity] = {};
  std::atomic<uint8_t> m_bRawDataEnabled{0};
  std::atomic<uint8_t> m_bVRModeStarted{0};
  platform::ThreadHandle m_hReaderThread = nullptr;

  // A late response may be stored while a transaction copies the previous
  // one out: the slot is copied in and out whole under this lock.
  std::mutex m_responseSlotMutex;
  ResponseEvent m_responseEvent;

  CommandGate m_commandGate;

  // Restart coordination. A stop counts in m_nStopEpoch; an arming remembers
  // the epoch it happened in, and a restart whose arming predates the last
  // stop makes no attempt. All three change under g_commandMutex.
  std::atomic<uint32_t> m_nStopEpoch{0};
  std::atomic<uint32_t> m_nArmEpoch{0};
  std::mutex m_restartMutex;  // guards the two fields below and the pause
  std::condition_variable m_restartWake;
  platform::ThreadHandle m_hRestartThread = nullptr;
  uint32_t m_nRestartArmEpoch = 0;
  std::atomic<bool> m_bRestartCancelled{false};  // set by the closing, cleared by the opening
};

extern CSensorData g_sensorData;
