"""The tests that only the Windows builds have."""
