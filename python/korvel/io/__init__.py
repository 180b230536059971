"""Files: mesh files and their formats, series of time steps, and the files solvers write beyond
single mesh files (composite VTK data). Importing this package loads nothing heavy."""
