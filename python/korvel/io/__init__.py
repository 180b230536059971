"""Files: mesh files and their formats, series of time steps, the files solvers write beyond
single mesh files (composite VTK data, Exodus II, XDMF), and meshes taken from other libraries
(korvel.io.interop). Importing this package imports nothing heavy: each module imports what it
converts from only when asked to."""
