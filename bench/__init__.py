"""The benchmark: the library beside other user-space tunnels. Run it with scripts/bench."""
