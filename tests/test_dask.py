"""Zones in worker processes: a dask array of datetime64 chunks converted with
``map_blocks(zone.to_local)`` on a dask.distributed LocalCluster of two worker
processes on loopback.  A zone pickles by its key, so each worker opens its
own; the result must equal the conversion in this process and the scalar
queries.  Skips without dask, distributed or numpy (as under the sanitizers), or
with the reason when one of them is installed but cannot be imported.
"""

from __future__ import annotations

import logging
import os
from datetime import UTC, datetime, timedelta

import pytest
from optional_imports import import_or_skip
from oracle_support import SYSTEM_ZONEINFO

from vantrel.horavik import Horavik

np = import_or_skip("numpy")
da = import_or_skip("dask.array")
distributed = import_or_skip("distributed")

pytestmark = pytest.mark.skipif(
    not SYSTEM_ZONEINFO.is_dir(), reason="no system zone database"
)

KEY = "America/New_York"
SIZE = 200_000
CHUNK = 30_000
SEED = 20240310
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
SECOND = timedelta(seconds=1)
# Long enough for two interpreters to start on a slow, shared machine.
TIMEOUT = 120


def test_local_cluster_converts_as_one_process_does() -> None:
    zone = Horavik(KEY)
    rng = np.random.default_rng(SEED)
    low, high = (
        (datetime(y, 1, 1, tzinfo=UTC) - EPOCH) // SECOND for y in (1900, 2100)
    )
    instants = rng.integers(low, high, SIZE).astype("M8[s]")
    instants[::1000] = np.datetime64("NaT", "s")
    with (
        distributed.LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address=":0",
            silence_logs=logging.ERROR,
        ) as cluster,
        distributed.Client(cluster, timeout=TIMEOUT) as client,
    ):
        workers = client.run(os.getpid)
        assert len(workers) == 2 and os.getpid() not in workers.values()
        darr = da.from_array(instants, chunks=CHUNK)
        assert darr.numblocks[0] > 1
        local = darr.map_blocks(zone.to_local, dtype=instants.dtype)
        back = local.map_blocks(zone.to_utc, ambiguous="earlier", dtype=instants.dtype)
        got_local, got_back = client.compute([local, back], sync=False)
        got_local = got_local.result(timeout=TIMEOUT)
        got_back = got_back.result(timeout=TIMEOUT)
    expected = zone.to_local(instants)
    assert got_local.dtype == expected.dtype
    assert got_local.view(np.int64).tolist() == expected.view(np.int64).tolist()
    assert got_back.view(np.int64).tolist() == (
        zone.to_utc(expected, ambiguous="earlier").view(np.int64).tolist()
    )
    # And the scalar queries, on every 97th element.
    for instant, wall in zip(
        instants[::97].view(np.int64).tolist(),
        got_local[::97].view(np.int64).tolist(),
        strict=True,
    ):
        if instant == np.iinfo(np.int64).min:
            assert wall == instant
            continue
        moment = (EPOCH + instant * SECOND).astimezone(zone)
        assert wall == instant + moment.utcoffset() // SECOND
