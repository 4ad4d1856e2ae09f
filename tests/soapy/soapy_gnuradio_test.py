#!/usr/bin/python3
"""The module through GNU Radio's soapy source, against the simulator, headless.

A flowgraph soapy.source -> blocks.head (one second) -> blocks.file_sink (fc32) runs to its
end; the file then holds the simulator's carriers at their offsets.
QUORVAN_SOAPY_DEVICE: the device string (driver, link with its token, pin, serial).
Run by soapy_tools_test.sh; exits 1 when a check fails.
"""
import os
import sys
import tempfile
import threading

import numpy
from gnuradio import blocks, gr, soapy

from soapy_checks import RATE, CENTRE, check, check_carriers, failures

SECOND = int(RATE)
# The simulator's nominal level: no gain reduction beyond this (as soapy_python_test.py).
IFGR_DB = 40.0
# A flowgraph that has not ended by then hangs (a busy machine is slow, never this slow).
RUN_BOUND_S = 60.0


def set_gains(source):
    source.set_gain_mode(0, False)
    for name in source.list_gains(0):
        rng = source.get_gain_range(0, name)
        want = IFGR_DB if name == "IFGR" else rng.minimum()
        source.set_gain(0, name, min(max(want, rng.minimum()), rng.maximum()))
        print(f"gain {name}: {source.get_gain(0, name)}")


def flowgraph(device, path):
    tb = gr.top_block("quorvan soapy source")
    source = soapy.source(device, "fc32", 1, "", "", [""], [""])
    source.set_sample_rate(0, RATE)
    source.set_frequency(0, CENTRE)
    set_gains(source)
    check(source.get_sample_rate(0) == RATE, f"rate {source.get_sample_rate(0)}")
    check(abs(source.get_frequency(0) - CENTRE) < 1, f"frequency {source.get_frequency(0)}")
    head = blocks.head(gr.sizeof_gr_complex, SECOND)
    sink = blocks.file_sink(gr.sizeof_gr_complex, path, False)
    sink.set_unbuffered(False)
    tb.connect(source, head, sink)
    return tb


def run_bounded(tb):
    """Runs the flowgraph to its end (the head's count); False when it did not end in time."""
    tb.start()
    waiter = threading.Thread(target=tb.wait)
    waiter.start()
    waiter.join(RUN_BOUND_S)
    ended = not waiter.is_alive()
    if not ended:
        tb.stop()
        waiter.join()
    return ended


def main():
    device = os.environ["QUORVAN_SOAPY_DEVICE"]
    with tempfile.TemporaryDirectory(prefix="quorvan-gnuradio.") as work:
        path = os.path.join(work, "second.fc32")
        tb = flowgraph(device, path)
        check(run_bounded(tb), f"the flowgraph ends after one second of samples (bound {RUN_BOUND_S:.0f} s)")
        del tb  # closes the file and the device
        samples = numpy.fromfile(path, numpy.complex64)
    check(len(samples) == SECOND, f"the file holds one second ({len(samples)} samples)")
    check(bool(numpy.all(numpy.isfinite(samples))) and bool(numpy.any(samples != 0)),
          "the samples are finite and not all zero")
    if len(samples) == SECOND:
        check_carriers(samples)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
