#!/usr/bin/python3
"""The module through SoapySDR's Python bindings, against the simulator.

QUORVAN_SOAPY_DEVICE: the device arguments (driver, link with its token, pin, serial).
QUORVAN_SOAPY_LISTENER: the same without the token; QUORVAN_SOAPY_TOKEN: the token.
QUORVAN_SIM_CONTROL: the simulator's command input (a FIFO), for its "stall".
Run by soapy_tools_test.sh; exits 1 when a check fails.
"""
import os
import subprocess
import sys
import time

import numpy
import SoapySDR
from SoapySDR import SOAPY_SDR_RX, SOAPY_SDR_CF32, SOAPY_SDR_CS16, SOAPY_SDR_OVERFLOW, SOAPY_SDR_TIMEOUT
from SoapySDR import SOAPY_SDR_HAS_TIME

from soapy_checks import RATE, CENTRE, check, check_carriers, failures

STALL_MS = 400
# Two reads in a row are one read apart in the server's time, within this rounding.
TIME_ROUNDING_NS = 2
# Bounds for waits on the stream (a busy machine is slow, never this slow).
READ_TIMEOUT_US = 2_000_000
WAIT_BOUND_S = 30.0
LISTENER_BOUND_S = 90


def as_dict(kwargs):
    return {k: kwargs[k] for k in kwargs.keys()}


def set_gains(dev):
    """Each element to the simulator's nominal level (no gain reduction beyond 40 dB)."""
    dev.setGainMode(SOAPY_SDR_RX, 0, False)
    for name in dev.listGains(SOAPY_SDR_RX, 0):
        rng = dev.getGainRange(SOAPY_SDR_RX, 0, name)
        want = 40.0 if name == "IFGR" else rng.minimum()
        want = min(max(want, rng.minimum()), rng.maximum())
        dev.setGain(SOAPY_SDR_RX, 0, name, want)
        got = dev.getGain(SOAPY_SDR_RX, 0, name)
        tolerance = max(rng.step(), 1.0)
        check(abs(got - want) <= tolerance, f"gain {name}: set {want}, reads {got}")


class Reader:
    """readStream into a numpy buffer, keeping what came and the overflows seen."""

    def __init__(self, dev, stream, cs16=False):
        self.dev, self.stream = dev, stream
        mtu = dev.getStreamMTU(stream)
        # CS16 comes as interleaved int16 pairs: two numbers a sample.
        self.buf = numpy.zeros(2 * mtu, numpy.int16) if cs16 else numpy.zeros(mtu, numpy.complex64)
        self.width = 2 if cs16 else 1
        self.overflows = 0
        self.first_time_ns = None
        self.untimed_reads = 0
        self.time_jumps = []  # (expected, got) where a read did not start where the last ended
        self.last = None      # (time, frames) of the last read, None after a break

    def note_time(self, sr):
        if not sr.flags & SOAPY_SDR_HAS_TIME:
            self.untimed_reads += 1
            self.last = None
            return
        if self.first_time_ns is None:
            self.first_time_ns = sr.timeNs
        if self.last is not None:
            expected = self.last[0] + round(self.last[1] * 1e9 / RATE)  # in integers: a double rounds ns since 1970 to 256
            if abs(sr.timeNs - expected) > TIME_ROUNDING_NS:
                self.time_jumps.append((expected, sr.timeNs))
        self.last = (sr.timeNs, sr.ret)

    def read(self, count, stop_on_overflow=False):
        parts, have = [], 0
        deadline = time.monotonic() + WAIT_BOUND_S
        while have < count and time.monotonic() < deadline:
            sr = self.dev.readStream(self.stream, [self.buf], len(self.buf) // self.width,
                                     timeoutUs=READ_TIMEOUT_US)
            if sr.ret == SOAPY_SDR_OVERFLOW:
                self.overflows += 1
                self.last = None
                if stop_on_overflow:
                    break
                continue
            if sr.ret == SOAPY_SDR_TIMEOUT:
                continue
            if sr.ret < 0:
                check(False, f"readStream error {SoapySDR.errToStr(sr.ret)}")
                break
            self.note_time(sr)
            parts.append(self.buf[: sr.ret * self.width].copy())
            have += sr.ret
        return numpy.concatenate(parts) if parts else numpy.zeros(0, self.buf.dtype)


def stall_simulator():
    with open(os.environ["QUORVAN_SIM_CONTROL"], "w") as control:
        control.write(f"stall {STALL_MS}\n")


def listen(args):
    """As a second user (its own process): join the running receiver in CS16, report its info."""
    listener = SoapySDR.Device(args)
    stream = listener.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, [0])
    listener.activateStream(stream)
    got = Reader(listener, stream, cs16=True).read(int(RATE // 10))
    check(len(got) >= 2 * (RATE // 10), f"the listener reads CS16 samples ({len(got) // 2})")
    check(numpy.any(got != 0), "the CS16 samples are not all zero")
    info = as_dict(listener.getHardwareInfo())
    print("listener's hardware info:", info)
    check(info.get("in_control") == "false", "the listener reports it is not in control")
    listener.deactivateStream(stream)
    listener.closeStream(stream)
    return 1 if failures else 0


def check_listener(args, controller):
    """A second user of the running receiver listens and says so. SoapySDR hands out one
    device per receiver within a process, so the second user is another process."""
    child = subprocess.run([sys.executable, __file__, "--listen"], timeout=LISTENER_BOUND_S,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(child.stdout, end="")
    check(child.returncode == 0, f"the second user's checks (exit {child.returncode})")
    info = as_dict(controller.getHardwareInfo())
    print("controller's hardware info:", info)
    check(info.get("in_control") == "true", "the first user reports it is in control")
    token = os.environ["QUORVAN_SOAPY_TOKEN"]
    check(all(token not in v for v in info.values()), "the token is not in the hardware info")


def main():
    args = os.environ["QUORVAN_SOAPY_DEVICE"]
    dev = SoapySDR.Device(args)
    check(dev.getDriverKey() == "quorvan", f"driver key {dev.getDriverKey()}")
    dev.setSampleRate(SOAPY_SDR_RX, 0, RATE)
    check(dev.getSampleRate(SOAPY_SDR_RX, 0) == RATE, f"rate {dev.getSampleRate(SOAPY_SDR_RX, 0)}")
    dev.setFrequency(SOAPY_SDR_RX, 0, CENTRE)
    check(abs(dev.getFrequency(SOAPY_SDR_RX, 0) - CENTRE) < 1, f"frequency {dev.getFrequency(SOAPY_SDR_RX, 0)}")
    set_gains(dev)
    check(dev.hasDCOffsetMode(SOAPY_SDR_RX, 0) and dev.getDCOffsetMode(SOAPY_SDR_RX, 0),
          "DC removal is offered and on")

    stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, [0])
    dev.activateStream(stream)
    reader = Reader(dev, stream)
    second = reader.read(int(RATE))
    check(len(second) >= RATE, f"one second read ({len(second)} samples)")
    check(reader.overflows == 0, f"no overflow in the first second ({reader.overflows})")
    check(dev.hasHardwareTime(), "the device has hardware time")
    check(reader.first_time_ns is not None and reader.first_time_ns > 0,
          f"samples carry the server's time ({reader.first_time_ns})")
    check(reader.untimed_reads == 0, f"every read has SOAPY_SDR_HAS_TIME ({reader.untimed_reads} without)")
    check(not reader.time_jumps, f"each read starts where the last ended in time {reader.time_jumps[:3]}")
    check(dev.getHardwareTime() >= reader.last[0] if reader.last else False,
          "the hardware time is at least the last read's")
    if len(second) >= RATE:
        check_carriers(second)

    stall_simulator()
    reader.read(int(RATE) * 10, stop_on_overflow=True)
    check(reader.overflows == 1, f"the simulator's stall gives one overflow ({reader.overflows})")
    after = reader.read(int(RATE))
    check(len(after) >= RATE and reader.overflows == 1,
          f"then a second of samples without another ({reader.overflows} overflows)")
    check(not reader.time_jumps, f"the times go on where they should after the stall {reader.time_jumps[:3]}")

    check_listener(args, dev)
    dev.deactivateStream(stream)
    dev.closeStream(stream)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--listen"]:
        sys.exit(listen(os.environ["QUORVAN_SOAPY_LISTENER"]))
    sys.exit(main())
