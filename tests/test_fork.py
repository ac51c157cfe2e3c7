"""A child of fork() can use the caches whatever the other threads were doing."""

from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest

FORKS = 2000

# Threads keep the cache lock busy while the main thread forks; each child
# takes the lock at once, and a child still running after 10 s is hung.
CODE = """
import os, sys, threading, time, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads
from vantrel.horavik import Horavik

keys = ["Europe/Paris", "America/New_York", "Asia/Tokyo", "UTC"]
stop = threading.Event()

def churn(n):
    while not stop.is_set():
        key = keys[n % len(keys)]
        Horavik.no_cache(key)
        Horavik(key)
        Horavik.clear_cache(only_keys=[key])
        n += 1

threads = [threading.Thread(target=churn, args=(n,)) for n in range(4)]
for thread in threads:
    thread.start()
hung = 0
for _ in range({forks}):
    pid = os.fork()
    if pid == 0:
        Horavik("Europe/Paris")
        Horavik.clear_cache(only_keys=["Europe/Paris"])
        os._exit(0)
    deadline = time.monotonic() + 10
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            if os.waitstatus_to_exitcode(status) != 0:
                hung += 1
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            hung += 1
            break
        time.sleep(0.0005)
stop.set()
for thread in threads:
    thread.join()
print("hung", hung)
"""


@pytest.mark.skipif(not hasattr(__import__("os"), "fork"), reason="needs fork()")
def test_children_of_fork_never_wait_on_the_cache_lock() -> None:
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(CODE.format(forks=FORKS))],
        capture_output=True,
        text=True,
        timeout=900,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["hung", "0"]
