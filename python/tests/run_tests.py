"""Runs the package's tests with pytest for CTest: skipped (exit status 77) with a message when
pytest is missing."""
import sys

try:
    import pytest
except ImportError:
    print("pytest is missing: the Python package is not tested (sudo apt-get install python3-pytest)")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
