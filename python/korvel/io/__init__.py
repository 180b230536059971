"""Readers of the files solvers write beyond single mesh files: composite VTK data (multiblocks,
pieces), Exodus II. Importing this package loads nothing heavy; each reader imports its own
libraries when a file of its kind is read."""
