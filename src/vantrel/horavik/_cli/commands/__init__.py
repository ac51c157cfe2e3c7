"""One module a command. Each gives its ``NAME``, the ``SUMMARY`` of the
command list and the ``DESCRIPTION`` of its own help, ``add_arguments`` to
declare what it takes, and ``run`` to do it."""
