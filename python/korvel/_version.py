"""The installed package's version, for the package and for the files it writes."""
from importlib.metadata import PackageNotFoundError, version

try:
    __version__ = version("korvel")
except PackageNotFoundError:  # run from a source tree that was not installed
    __version__ = "unknown"
