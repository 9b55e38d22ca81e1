"""Test equipment: private networks, a stand-in cloud, nodes and traffic. See tests/README.md."""
