#!/usr/bin/python3
"""The module through GNU Radio's soapy source, against the simulator, headless.

Each flowgraph source -> blocks.head (one second) -> blocks.file_sink (fc32) runs to its end;
the file then holds the simulator's carriers at their offsets. The source is soapy.source with
the whole device string; the block "Soapy Custom Source" compiled by GRC's compiler (grcc), set
as the README says; and, when gr-osmosdr is there, osmosdr.source with the string GQRX takes.
QUORVAN_SOAPY_DEVICE: the device string (driver, link with its token, pin, serial).
Run by soapy_tools_test.sh; exits 1 when a check fails.
"""
import importlib
import json
import os
import runpy
import subprocess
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
GRCC_BOUND_S = 60
DRIVER = "quorvan"
# The Debian package of each optional Python module.
PACKAGE_OF = {"osmosdr": "gr-osmosdr"}


def grc_block(name, kind, parameters):
    """A block of a .grc file; the options block goes without name and kind."""
    block = {"name": name, "id": kind} if name else {}
    block.update(parameters=parameters, states={"state": "enabled", "coordinate": [0, 0]})
    return block


def grc_flowgraph_text(device_arguments):
    """What GRC's "Soapy Custom Source" needs besides its defaults (automatic DC removal on
    among them): the driver without "driver=", the rest as its device arguments. JSON is
    YAML: grcc reads it as a .grc file."""
    source = {"driver": DRIVER, "dev_args": device_arguments, "type": "fc32", "samp_rate": repr(RATE),
              "center_freq0": repr(CENTRE)}
    sink = {"type": "complex", "file": "path", "append": "False", "unbuffered": "False", "vlen": "1"}
    return json.dumps({
        "options": grc_block(None, None, {"id": "quorvan_grc", "generate_options": "no_gui",
                                          "output_language": "python"}),
        "blocks": [
            grc_block("path", "parameter", {"type": "str", "value": "''"}),
            grc_block("src", "soapy_custom_source", source),
            grc_block("head", "blocks_head", {"type": "complex", "num_items": str(SECOND), "vlen": "1"}),
            grc_block("sink", "blocks_file_sink", sink),
        ],
        "connections": [["src", "0", "head", "0"], ["head", "0", "sink", "0"]],
        "metadata": {"file_format": 1},
    })


def set_gains(source):
    source.set_gain_mode(0, False)
    for name in source.list_gains(0):
        rng = source.get_gain_range(0, name)
        want = IFGR_DB if name == "IFGR" else rng.minimum()
        source.set_gain(0, name, min(max(want, rng.minimum()), rng.maximum()))
        print(f"gain {name}: {source.get_gain(0, name)}")


def device_string_flowgraph(device, path, _work):
    tb = gr.top_block("quorvan soapy source")
    source = soapy.source(device, "fc32", 1, "", "", [""], [""])
    source.set_sample_rate(0, RATE)
    source.set_frequency(0, CENTRE)
    set_gains(source)
    check(source.get_sample_rate(0) == RATE, f"rate {source.get_sample_rate(0)}")
    check(abs(source.get_frequency(0) - CENTRE) < 1, f"frequency {source.get_frequency(0)}")
    tb.connect(source, blocks.head(gr.sizeof_gr_complex, SECOND), blocks.file_sink(gr.sizeof_gr_complex, path))
    return tb


def grc_flowgraph(device, path, work):
    """GRC's own code for its block (all its settings applied), compiled headless."""
    prefix = f"driver={DRIVER},"
    check(device.startswith(prefix), f"the device string starts with {prefix}")
    grc = os.path.join(work, "quorvan_grc.grc")
    with open(grc, "w") as out:
        out.write(grc_flowgraph_text(device[len(prefix):]))
    compiled = subprocess.run(["grcc", grc, "-o", work], timeout=GRCC_BOUND_S,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(compiled.returncode == 0, f"grcc compiles the flowgraph (exit {compiled.returncode})")
    if compiled.returncode != 0:
        print(compiled.stdout)
        return None
    generated = runpy.run_path(os.path.join(work, "quorvan_grc.py"))  # not as __main__: no run of its own
    return generated["quorvan_grc"](path=path)


def osmosdr_flowgraph(device, path, _work):
    import osmosdr  # optional: the case is left out without it
    tb = gr.top_block("quorvan osmosdr source")
    source = osmosdr.source("soapy=0," + device)
    source.set_sample_rate(RATE)
    source.set_center_freq(CENTRE)
    check(source.get_sample_rate() == RATE, f"rate {source.get_sample_rate()}")
    check(abs(source.get_center_freq() - CENTRE) < 1, f"frequency {source.get_center_freq()}")
    tb.connect(source, blocks.head(gr.sizeof_gr_complex, SECOND), blocks.file_sink(gr.sizeof_gr_complex, path))
    return tb


# name | builds the flowgraph from (device string, file, work folder) | optional Python module
FLOWGRAPHS = [
    ("device string", device_string_flowgraph, None),
    ("GRC's Soapy Custom Source", grc_flowgraph, None),
    ("gr-osmosdr as GQRX", osmosdr_flowgraph, "osmosdr"),
]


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


def check_second(name, path):
    samples = numpy.fromfile(path, numpy.complex64) if os.path.exists(path) else numpy.zeros(0)
    check(len(samples) == SECOND, f"{name}: the file holds one second ({len(samples)} samples)")
    check(bool(numpy.all(numpy.isfinite(samples))) and bool(numpy.any(samples != 0)),
          f"{name}: the samples are finite and not all zero")
    if len(samples) == SECOND:
        check_carriers(samples)


def importable(name):
    try:
        importlib.import_module(name)
        return True
    except ImportError:
        return False


def main():
    device = os.environ["QUORVAN_SOAPY_DEVICE"]
    for name, build, optional in FLOWGRAPHS:
        if optional and not importable(optional):
            print(f"SKIP flowgraph {name}: no {optional} (Debian package {PACKAGE_OF[optional]})")
            continue
        print(f"flowgraph: {name}")
        with tempfile.TemporaryDirectory(prefix="quorvan-gnuradio.") as work:
            path = os.path.join(work, "second.fc32")
            try:
                tb = build(device, path, work)
            except (RuntimeError, ValueError) as error:  # what gr-soapy raises on a device's refusal
                check(False, f"{name}: {error}")
                continue
            if tb is None:
                continue
            check(run_bounded(tb), f"{name}: the flowgraph ends after one second (bound {RUN_BOUND_S:.0f} s)")
            del tb  # closes the file and the device before the next one opens it
            check_second(name, path)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
