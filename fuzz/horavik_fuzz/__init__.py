"""The pieces of the from_file fuzz harness, ``fuzz/fuzz_from_file.py``.

* ``exercise``: loads one input and runs every query on the zone, telling
  allowed rejections from findings;
* ``tzif_layout``: where the fields of a TZif input lie, and the input read
  back as the writer's ``Zone``;
* ``mutator``, with ``interesting``, ``random_zones`` and ``tz_strings``:
  the seeded, structure-aware mutations;
* ``line_coverage``: the lines of the Python reader an input reaches.

The modules import the TZif writer of ``fuzz/make_tzif_corpus.py``, so
``fuzz/`` must be on ``sys.path``, as it is for a script in it.
"""
