"""Opening, releasing and the commands, as a Python host sees them."""

import pytest

import sensordata_quillmere as sdq
from helpers import sdq_json


def test_the_queries_answer_as_they_do_for_the_sdq_tool(emulator, tmp_path):
    emulator()
    status = sdq_json("status")
    blobs = {}
    for flag in ("--sdk", "--calibration"):
        path = tmp_path / flag.strip("-")
        assert sdq_json("config", flag, "-o", str(path))["bytes"] == path.stat().st_size
        blobs[flag] = path.read_bytes()

    with sdq.Device(protocol="1.2") as device:
        assert device.vr_mode() == status["vr_mode"]
        assert device.tracking_mode.name.lower() == status["tracking_mode"]
        assert sorted(mode.name.lower() for mode in device.supported_tracking_modes) == sorted(
            status["supported_modes"]
        )
        assert device.sdk_config() == blobs["--sdk"]
        assert device.camera_calibration() == blobs["--calibration"]
    assert len(blobs["--sdk"]) > 0 and len(blobs["--calibration"]) > 0


def test_vr_mode_follows_start_and_stop(emulator):
    emulator()
    with sdq.Device() as device:
        assert device.vr_mode() == 0
        device.start()
        assert device.vr_mode() > 0
        device.stop()
        assert device.vr_mode() == 0


@pytest.mark.parametrize(
    "value, expected",
    [
        (sdq.TrackingMode.ROTATIONAL, sdq.TrackingMode.ROTATIONAL),
        ("rotational_mag", sdq.TrackingMode.ROTATIONAL_MAG),
        (2, sdq.TrackingMode.POSITIONAL),
    ],
    ids=["enum", "name", "value"],
)
def test_the_tracking_mode_set_is_the_one_read_back(emulator, value, expected):
    emulator()
    with sdq.Device() as device:
        device.tracking_mode = value
        assert device.tracking_mode is expected


@pytest.mark.parametrize("value", [3, 0, "sideways"])
def test_a_value_that_is_no_tracking_mode_is_refused_before_anything_is_sent(emulator, value):
    emulator()
    with sdq.Device() as device:
        with pytest.raises(
            ValueError,
            match="tracking mode must be one of rotational, positional, " "rotational_mag",
        ):
            device.tracking_mode = value
        assert "SetParam" not in device.log_path.read_text()
        assert device.tracking_mode is sdq.TrackingMode.POSITIONAL


@pytest.mark.parametrize("protocol", ["1.3", 3, None])
def test_an_unknown_protocol_is_refused(protocol):
    with pytest.raises(ValueError, match="protocol must be one of 1.0, 1.1, 1.2"):
        sdq.Device(protocol=protocol)


def test_opening_without_a_device_says_what_the_library_logged():
    with pytest.raises(sdq.OpenError) as raised:
        sdq.Device(protocol="1.2").open()
    message = str(raised.value)
    assert "initial() failed: no tracking device could be opened with protocol 1.2" in message
    assert (
        "the library's log (%s) says:\n  E: [WinUSB] USB bulk device not found" % (sdq.log_path())
        in message
    )
    assert raised.value.log_lines == ["E: [WinUSB] USB bulk device not found"]


def test_opening_without_a_device_and_without_a_log_points_at_the_log():
    with pytest.raises(
        sdq.OpenError, match=r"the log is off: Device\(log=True\) tells more"
    ) as raised:
        sdq.Device(log=False).open()
    assert raised.value.log_lines == []


def test_a_failed_command_names_the_export_its_result_and_the_log(emulator):
    device_emulator = emulator()
    with sdq.Device() as device:
        device_emulator.stop()  # the device is unplugged
        with pytest.raises(sdq.CommandError) as raised:
            device.start()
    assert raised.value.function == "start"
    assert raised.value.result == 1
    assert str(raised.value).startswith(
        "start() failed (returned 1): the device did not start VR mode"
    )
    assert any(line.startswith("E: ") for line in raised.value.log_lines), raised.value.log_lines


def test_one_device_per_process_and_none_after_close(emulator):
    emulator()
    first = sdq.Device()
    with first:
        with pytest.raises(sdq.BusyError, match="a Device is open already"):
            sdq.Device().open()
    assert first.log_path.read_text().splitlines()[-1].endswith("I: Exit from release")
    with pytest.raises(sdq.NotOpenError, match="the Device is not open"):
        first.vr_mode()
    # Released: the next one opens.
    with sdq.Device() as second:
        assert second.vr_mode() == 0
