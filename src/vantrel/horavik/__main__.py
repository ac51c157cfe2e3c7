"""``python -m vantrel.horavik``: the horavik command."""

from ._cli import main

if __name__ == "__main__":
    raise SystemExit(main())
