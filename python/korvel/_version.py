"""The installed package's version, for the package and for the files it writes."""
try:  # written into the installed package by its build
    from ._installed_version import version as __version__
except ImportError:  # run from a source tree: ask the installed distribution, if any
    from importlib.metadata import PackageNotFoundError, version

    try:
        __version__ = version("korvel")
    except PackageNotFoundError:  # run from a source tree that was not installed
        __version__ = "unknown"
