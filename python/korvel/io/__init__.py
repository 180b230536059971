"""Files: mesh files and their formats, and series of time steps; and meshes taken from other
libraries (korvel.io.interop). Importing this package imports nothing heavy: each module
imports what it converts from only when asked to."""
