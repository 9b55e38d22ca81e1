"""Tests of the whole system, through the exports alone. See tests/README.md."""
